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
#include "HeaderWalk.h"
#include "JsonEmitter.h"
#include "StatsColumns.h"
#include "VoxelFile.h"

// Where the walk found `item`, for the read of its voxels.
TVoxelPlace VoxelPlaceOf(const TWalkItem& item);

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
void AppendStatsJson(TJsonEmitter& json, const std::optional<TVoxelStats>& stats,
                     const TStatsColumns& columns);
