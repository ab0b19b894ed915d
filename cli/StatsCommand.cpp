#include "StatsCommand.h"

#include "ImageStream.h"
#include "NiftiView.h"
#include "PathParts.h"
#include "ReportWriters.h"

namespace {

enum StatsColumn : std::int32_t { kVoxels, kMin, kMax, kMean, kNan, kInf, kZero, kRawMin, kRawMax };

// A statistic that no value gives (the minimum of an image of NaNs) is none.
std::optional<double> NumberOf(const TVoxelStats& stats, std::int32_t column) {
    const bool finite = stats.Finite > 0;
    const bool raw = stats.RawFinite > 0;
    switch (column) {
        case kVoxels:
            return static_cast<double>(stats.Voxels);
        case kMin:
            return finite ? std::optional(stats.Min) : std::nullopt;
        case kMax:
            return finite ? std::optional(stats.Max) : std::nullopt;
        case kMean:
            return stats.Mean();
        case kNan:
            return static_cast<double>(stats.Nan);
        case kInf:
            return static_cast<double>(stats.Inf);
        case kZero:
            return static_cast<double>(stats.Zero);
        case kRawMin:
            return raw ? std::optional(stats.RawMin) : std::nullopt;
        case kRawMax:
            return raw ? std::optional(stats.RawMax) : std::nullopt;
    }
    return std::nullopt;
}

bool IsCount(std::int32_t column) {
    return column == kVoxels || column == kNan || column == kInf || column == kZero;
}

std::string Text(const TVoxelStats& stats, std::int32_t column) {
    if (IsCount(column)) {
        switch (column) {
            case kVoxels:
                return std::to_string(stats.Voxels);
            case kNan:
                return std::to_string(stats.Nan);
            case kInf:
                return std::to_string(stats.Inf);
            default:
                return std::to_string(stats.Zero);
        }
    }
    const std::optional<double> number = NumberOf(stats, column);
    return number ? JsonDouble(*number) : std::string();
}

// What the voxels' problem is said of: the image file of a pair, by its name.
std::string OfImage(const std::string& imagePath, const std::string& problem) {
    return "the image file " + PathNamePart(imagePath, HostPathStyle) + ": " + problem;
}

}  // namespace

StatsOutcome GatherStats(const WalkItem& item, const TAnalyzeHeaderLoader& loader,
                         std::optional<TValueWindow> window) {
    StatsOutcome outcome;
    if (loader.Status != TLoadStatus::OK) return outcome;
    const TVoxelSource source = VoxelSourceOf(loader);
    if (!source.Problem.empty()) {
        outcome.problem = source.Problem;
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
            outcome.problem = OfImage(image.Path, "not found");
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
        text.append(StatsNames[static_cast<std::size_t>(column)]).append("\t");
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
        text += "\"" + std::string(StatsNames[static_cast<std::size_t>(column)].substr(6)) +
                "\": " + StatsJsonValue(*stats, column);
    }
    text += "}";
}
