#pragma once
// The statistics of --stats as columns: their names, and which of them a --fields list chose.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "FieldSelection.h"

// The statistics by the names that --fields and the table use ("stats.min"); JSON keys drop
// the "stats." prefix.
inline constexpr std::array<std::string_view, 9> StatsNames{
    "stats.voxels", "stats.min",  "stats.max",     "stats.mean",    "stats.nan",
    "stats.inf",    "stats.zero", "stats.raw_min", "stats.raw_max",
};

// Which statistics are shown: indexes into StatsNames, ascending.
using TStatsColumns = std::vector<std::int32_t>;
TStatsColumns AllStatsColumns();

// `names` followed by StatsNames, for a --fields list that may name either; `names` is the
// Analyze catalogue's or NiftiColumnNames().
TFieldNames FieldNamesWithStats(TFieldNames names);

// Moves the indexes past `fieldCount` (the stats names of FieldNamesWithStats) from `fields`
// into the statistics columns they name.
TStatsColumns SplitStatsColumns(TFieldIndexes& fields, std::size_t fieldCount);
