/*
 * Builds lists of indexes into StatsTable and splits them from field indexes. FieldNamesWithStats
 * puts the statistics' names after the field names, and SplitStatsColumns later undoes that shift,
 * so both must work from the same number of fields.
 */
#include "StatsColumns.h"

TStatsColumns AllStatsColumns() {
    TStatsColumns columns;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(StatsTable)); ++i)
        columns.push_back(i);
    return columns;
}

TStatsColumns PlainStatsColumns() {
    TStatsColumns columns = AllStatsColumns();
    std::erase_if(columns, [](std::int32_t column) { return StatsColumnAt(column).Quality; });
    return columns;
}

// No range check: `column` must be an index into StatsTable.
const TStatsColumn& StatsColumnAt(std::int32_t column) {
    return StatsTable[static_cast<std::size_t>(column)];
}

bool WantsQuality(const TStatsColumns& columns) {
    return std::ranges::any_of(columns,
                               [](std::int32_t column) { return StatsColumnAt(column).Quality; });
}

std::vector<std::string_view> FieldNamesWithStats(TFieldNames names) {
    std::vector<std::string_view> joined(names.begin(), names.end());
    for (const TStatsColumn& row : StatsTable) joined.push_back(row.Name);
    return joined;
}

// With 40 fields, {3, 40, 42} leaves {3} in `fields` and returns {0, 2}, in the order given.
TStatsColumns SplitStatsColumns(TFieldIndexes& fields, std::size_t fieldCount) {
    TStatsColumns columns;
    const auto first = static_cast<std::int32_t>(fieldCount);
    std::erase_if(fields, [&](std::int32_t index) {
        if (index < first) return false;
        columns.push_back(index - first);
        return true;
    });
    return columns;
}
