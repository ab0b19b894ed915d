#pragma once
// nimbo-hdr --stats: what each header's voxels hold, gathered where the header was read and
// written after its fields in the output's own form (text block, table columns, JSON object).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FieldSelection.h"
#include "HeaderLoader.h"
#include "HeaderWalk.h"
#include "ImageStream.h"
#include "StatsColumns.h"
#include "VoxelStats.h"

struct StatsOutcome {
    std::optional<TVoxelStats> stats;  // none when the voxels were not all read
    std::string problem;               // why not, for stderr; empty for a file that is no header
    // The problem is no fault of the file: its voxels are of a kind that is not read.
    bool unsupported = false;
    // A compressed single file's content size, which the read of its voxels measured.
    std::optional<std::int64_t> contentBytes;
};

// Reads the voxels of a file that was read and loaded as `loader`, counting values inside
// `window` when given, and showing them to `tap` (see TVoxelSource) when given. On the thread
// that read the header.
StatsOutcome GatherStats(const WalkItem& item, const TAnalyzeHeaderLoader& loader,
                         std::optional<TValueWindow> window = std::nullopt,
                         const TVoxelTap& tap = nullptr);

// The value of statistics column `column` as JSON ("null" where no value gives one).
std::string StatsJsonValue(const TVoxelStats& stats, std::int32_t column);

// The text report's block: an empty line, then "stats.min<TAB>value" per column; "none" where
// no voxel gives a value.
void AppendStatsLines(std::string& text, const std::optional<TVoxelStats>& stats,
                      const TStatsColumns& columns, const std::string& eol);
// Table cells, each after a TAB, empty where there is no value.
void AppendStatsCells(std::string& line, const std::optional<TVoxelStats>& stats,
                      const TStatsColumns& columns);
// `, "stats": {...}` or `, "stats": null`.
void AppendStatsJson(std::string& text, const std::optional<TVoxelStats>& stats,
                     const TStatsColumns& columns);
