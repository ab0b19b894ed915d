#pragma once
// The statistics of --stats as columns: one row per statistic with its name and how its value
// is taken, and which of them a --fields list chose.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "FieldSelection.h"
#include "VoxelStats.h"

// One statistic. Its value is a count, always an exact integer; a raw value as stored, exact
// whatever its type; or a value that no voxel may give (the minimum of an image of NaNs has
// none). A statistic with both Raw and Value shows the raw value when the image is not scaled,
// since it is then the same value, and exact.
struct TStatsColumn {
    // As --fields and the table name it; JSON's key drops StatsPrefix.
    std::string_view Name;
    std::int64_t TVoxelStats::*Count = nullptr;
    const TRawValue TVoxelStats::*Raw = nullptr;
    std::optional<double> (*Value)(const TVoxelStats&) = nullptr;
    // A quality measure, which the read gathers only when a column asks for one.
    bool Quality = false;
};

inline constexpr std::string_view StatsPrefix = "stats.";
inline constexpr std::string_view QualityPrefix = "qc.";

// Over the finite values once scaled, which an image may lack.
constexpr std::optional<double> OverFinite(const TVoxelStats& stats, double value) {
    return stats.Finite > 0 ? std::optional(value) : std::nullopt;
}

// A quality measure, where it was gathered and applies.
template <std::optional<double> TQualityMeasures::*Measure>
constexpr std::optional<double> QualityOf(const TVoxelStats& stats) {
    return stats.Quality ? (*stats.Quality).*Measure : std::nullopt;
}

// The statistics in the order that every output shows them.
inline constexpr TStatsColumn StatsTable[] = {
    {.Name = "stats.voxels", .Count = &TVoxelStats::Voxels},
    {.Name = "stats.min",
     .Raw = &TVoxelStats::RawMin,
     .Value = [](const TVoxelStats& s) { return OverFinite(s, s.Min); }},
    {.Name = "stats.max",
     .Raw = &TVoxelStats::RawMax,
     .Value = [](const TVoxelStats& s) { return OverFinite(s, s.Max); }},
    {.Name = "stats.mean", .Value = [](const TVoxelStats& s) { return s.Mean(); }},
    {.Name = "stats.nan", .Count = &TVoxelStats::Nan},
    {.Name = "stats.inf", .Count = &TVoxelStats::Inf},
    {.Name = "stats.zero", .Count = &TVoxelStats::Zero},
    {.Name = "stats.raw_min", .Raw = &TVoxelStats::RawMin},
    {.Name = "stats.raw_max", .Raw = &TVoxelStats::RawMax},
    {.Name = "qc.efc", .Value = QualityOf<&TQualityMeasures::Efc>, .Quality = true},
    {.Name = "qc.fber", .Value = QualityOf<&TQualityMeasures::Fber>, .Quality = true},
    {.Name = "qc.snr", .Value = QualityOf<&TQualityMeasures::Snr>, .Quality = true},
    {.Name = "qc.tsnr", .Value = QualityOf<&TQualityMeasures::Tsnr>, .Quality = true},
    {.Name = "qc.dvars", .Value = QualityOf<&TQualityMeasures::Dvars>, .Quality = true},
    {.Name = "qc.dvars_std", .Value = QualityOf<&TQualityMeasures::DvarsStd>, .Quality = true},
    {.Name = "qc.nonsteady", .Value = QualityOf<&TQualityMeasures::NonSteady>, .Quality = true},
};

// Each row also has a value of one of the three kinds; a test holds that, since GCC's
// UndefinedBehaviorSanitizer makes a function pointer's test against null no constant expression.
static_assert(std::ranges::all_of(StatsTable,
                                  [](const TStatsColumn& row) {
                                      return row.Quality ? row.Name.starts_with(QualityPrefix)
                                                         : row.Name.starts_with(StatsPrefix);
                                  }),
              "every statistic is named stats.NAME and every measure qc.NAME");

// A statistic's key drops "stats."; a quality measure keeps its whole name beside them.
constexpr std::string_view StatsJsonKey(const TStatsColumn& row) {
    return row.Quality ? row.Name : row.Name.substr(StatsPrefix.size());
}

// Which statistics are shown: indexes into StatsTable, ascending.
using TStatsColumns = std::vector<std::int32_t>;
TStatsColumns AllStatsColumns();
// The statistics without the quality measures, which cost a pass of their own: the default.
TStatsColumns PlainStatsColumns();

const TStatsColumn& StatsColumnAt(std::int32_t column);

// Whether any of `columns` is a quality measure, which the read must then gather.
bool WantsQuality(const TStatsColumns& columns);

// `names` followed by the statistics' names, for a --fields list that may name either.
std::vector<std::string_view> FieldNamesWithStats(TFieldNames names);

// Moves the indexes past `fieldCount` (the stats names of FieldNamesWithStats) from `fields`
// into the statistics columns they name.
TStatsColumns SplitStatsColumns(TFieldIndexes& fields, std::size_t fieldCount);
