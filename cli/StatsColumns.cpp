/*
 * Joins the statistics' names to a field name list so that one run of indexes covers both, then
 * splits chosen indexes back into fields and statistics.
 */
#include "StatsColumns.h"

#include "NiftiView.h"

namespace {

std::vector<std::string_view> Joined(TFieldNames names) {
    std::vector<std::string_view> joined(names.begin(), names.end());
    joined.insert(joined.end(), StatsNames.begin(), StatsNames.end());
    return joined;
}

}  // namespace

TStatsColumns AllStatsColumns() {
    TStatsColumns columns;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(StatsNames.size()); ++i)
        columns.push_back(i);
    return columns;
}

TFieldNames FieldNamesWithStats(TFieldNames names) {
    static const std::vector<std::string_view> analyze = Joined(AnalyzeFieldNames());
    static const std::vector<std::string_view> nifti = Joined(NiftiColumnNames());
    // The list is recognised by its address, not its contents, so names must refer to the original
    // list, not a copy.
    return names.data() == NiftiColumnNames().data() ? TFieldNames(nifti) : TFieldNames(analyze);
}

TStatsColumns SplitStatsColumns(TFieldIndexes& fields, std::size_t fieldCount) {
    TStatsColumns columns;
    const auto first = static_cast<std::int32_t>(fieldCount);
    std::erase_if(fields, [&](std::int32_t index) {
        if (index < first) return false;
        // With a fieldCount of 40, index 42 leaves fields and becomes column 2, stats.max.
        columns.push_back(index - first);
        return true;
    });
    return columns;
}
