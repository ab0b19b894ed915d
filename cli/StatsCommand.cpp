#include "StatsCommand.h"

#include "ImageStream.h"
#include "NiftiView.h"
#include "PathParts.h"
#include "ReportWriters.h"

namespace {

std::string RawText(const TRawValue& value) {
    return value.IsInteger() ? value.IntegerText() : JsonDouble(value.Value());
}

// Empty for a value that no voxel gives.
std::string Text(const TVoxelStats& stats, std::int32_t column) {
    const TStatsColumn& row = StatsColumnAt(column);
    if (row.Count != nullptr) return std::to_string(stats.*row.Count);
    if (row.Raw != nullptr && (row.Value == nullptr || !stats.Scaled))
        return stats.RawFinite > 0 ? RawText(stats.*row.Raw) : std::string();
    const std::optional<double> value = row.Value(stats);
    return value ? JsonDouble(*value) : std::string();
}

// What the voxels' problem is said of: the image file of a pair, by its name.
std::string OfImage(const std::string& imagePath, const std::string& problem) {
    return "the image file " + PathNamePart(imagePath, HostPathStyle) + ": " + problem;
}

}  // namespace

StatsOutcome GatherStats(const WalkItem& item, const TAnalyzeHeaderLoader& loader,
                         std::optional<TValueWindow> window, const TVoxelTap& tap) {
    StatsOutcome outcome;
    if (loader.Status != TLoadStatus::OK) return outcome;
    TVoxelSource source = VoxelSourceOf(loader);
    source.Tap = tap;
    if (!source.Problem.empty()) {
        outcome.problem = source.Problem;
        outcome.unsupported = source.Unsupported;
        return outcome;
    }
    if (item.origin == WalkItem::Origin::StandardInput) {
        outcome.problem = "the voxels of standard input are not read";
        return outcome;
    }
    TVoxelRead read;
    if (source.InHeaderFile) {
        read = ReadVoxels(source, item.at ? item.at->Get() : -1, item.OpenName(), window);
        outcome.contentBytes = read.ContentBytes;
    } else {
        TImageFile image =
            item.image.LookedFor ? item.image : LocateImageFile(item.ReachablePath());
        if (!image.LookedFor) {
            outcome.problem = "no image file to read the voxels from (not a .hdr or .hdr.gz)";
            return outcome;
        }
        if (!image.Found) {
            outcome.problem = OfImage(image.Path, image.NotRegular.empty()
                                                      ? "not found"
                                                      : NotRegularFileText(image.NotRegular));
            return outcome;
        }
        read = ReadVoxels(source, -1, image.Path, window);
        if (!read.Done) read.Problem = OfImage(image.Path, read.Problem);
    }
    if (read.Done)
        outcome.stats = read.Stats;
    else
        outcome.problem = std::move(read.Problem);
    return outcome;
}

std::string StatsJsonValue(const TVoxelStats& stats, std::int32_t column) {
    const std::string text = Text(stats, column);
    return text.empty() ? "null" : text;
}

void AppendStatsLines(std::string& text, const std::optional<TVoxelStats>& stats,
                      const TStatsColumns& columns, const std::string& eol) {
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
        line.push_back('\t');
        if (stats) line.append(Text(*stats, column));
    }
}

void AppendStatsJson(std::string& text, const std::optional<TVoxelStats>& stats,
                     const TStatsColumns& columns) {
    text += ", \"stats\": ";
    if (!stats) {
        text += "null";
        return;
    }
    text += "{";
    for (const std::int32_t column : columns) {
        if (column != columns.front()) text += ", ";
        text.append("\"").append(StatsJsonKey(StatsColumnAt(column))).append("\": ");
        text += StatsJsonValue(*stats, column);
    }
    text += "}";
}
