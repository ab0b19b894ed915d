/*
 * Turns gathered voxel statistics into text lines, table cells or JSON. Each form gets a column's
 * value from Text, where an empty string means no value, and puts its own mark in that place:
 * "none", an empty cell or null.
 */
#include "StatsCommand.h"

#include "JsonEmitter.h"
#include "NiftiView.h"

namespace {

// An integer goes out by its own digits, since a double cannot hold each one beyond 2^53, such as
// 9007199254740993.
std::string RawText(const TRawValue& value) {
    return value.IsInteger() ? value.IntegerText() : JsonDouble(value.Value());
}

// Empty for a value that no voxel gives.
std::string Text(const TVoxelStats& stats, std::int32_t column) {
    const TStatsColumn& row = StatsColumnAt(column);
    if (row.Count != nullptr) return std::to_string(stats.*row.Count);
    // On a scaled image stats.min falls through to its Value, while stats.raw_min, which has none,
    // still shows the raw value.
    if (row.Raw != nullptr && (row.Value == nullptr || !stats.Scaled))
        return stats.RawFinite > 0 ? RawText(stats.*row.Raw) : std::string();
    // A row that gets here has no other source left, so its Value must be set.
    const std::optional<double> value = row.Value(stats);
    return value ? JsonDouble(*value) : std::string();
}

}  // namespace

TVoxelPlace VoxelPlaceOf(const TWalkItem& item) {
    if (item.Origin == TFoundOrigin::StandardInput) return {};
    return {item.Source != nullptr ? item.Source : &LocalSource(), item.Location, item.Image,
            item.Read.StoredLead};
}

std::string StatsJsonValue(const TVoxelStats& stats, std::int32_t column) {
    const std::string text = Text(stats, column);
    return text.empty() ? "null" : text;
}

void AppendStatsLines(std::string& text, const std::optional<TVoxelStats>& stats,
                      const TStatsColumns& columns, const std::string& eol) {
    // Without statistics not even the empty line is written.
    if (!stats) return;
    text.append(eol);
    for (const std::int32_t column : columns) {
        const std::string value = Text(*stats, column);
        text.append(StatsColumnAt(column).Name).append("\t");
        text.append(value.empty() ? "none" : value).append(eol);
    }
}

void AppendStatsCells(std::string& line, const std::optional<TVoxelStats>& stats,
                      const TStatsColumns& columns) {
    for (const std::int32_t column : columns) {
        // The TAB is written even without statistics, so that the row keeps its number of cells.
        line.push_back('\t');
        if (stats) line.append(Text(*stats, column));
    }
}

void AppendStatsJson(TJsonEmitter& json, const std::optional<TVoxelStats>& stats,
                     const TStatsColumns& columns) {
    json.Key("stats");
    if (!stats) {
        json.Null();
        return;
    }
    json.Object();
    for (const std::int32_t column : columns)
        json.Key(StatsJsonKey(StatsColumnAt(column))).Literal(StatsJsonValue(*stats, column));
    json.Close();
}
