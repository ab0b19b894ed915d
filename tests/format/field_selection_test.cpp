/*
 * Checks how a comma-separated list of field names and prefixes becomes indexes into
 * AnalyzeMetaData, and what is said when it can't. SelectFields gives either indexes with an empty
 * Error or an Error with no indexes, and both sides are checked for each list. ClosestFieldNames,
 * which proposes names for an item that matched nothing, is tested directly as well as through the
 * error texts.
 */
#include <gtest/gtest.h>

#include "AnalyzeCatalogue.h"
#include "FieldSelection.h"

namespace {

// Turns indexes back into names in the order given, without sorting or dropping repeats, so that a
// comparison also catches wrong order and duplicates.
std::vector<std::string> Names(const TFieldIndexes& indexes) {
    std::vector<std::string> names;
    for (std::int32_t i : indexes)
        names.emplace_back(AnalyzeMetaData[static_cast<std::size_t>(i)].Name);
    return names;
}

struct SelectionCase {
    std::string list;
    std::vector<std::string> names;
};

TEST(FieldSelection, NamesAndPrefixesInCatalogueOrderOnce) {
    const SelectionCase cases[] = {
        {"dim.pixdim[1]", {"dim.pixdim[1]"}},
        {"dim.pixdim[1]*", {"dim.pixdim[1]"}},
        {"hist.orient,dim.dim[2],dim.dim[1],dim.dim[2]",
         {"dim.dim[1]", "dim.dim[2]", "hist.orient"}},
        {" dim.datatype ,\tkey.regular", {"key.regular", "dim.datatype"}},
        {"hist.originator*",
         {"hist.originator[0]", "hist.originator[1]", "hist.originator[2]", "hist.originator[3]",
          "hist.originator[4]"}},
        // A prefix is a plain prefix: "dim.dim*" also takes dim.dim_un0, "dim.dim[*" does not.
        {"dim.dim*",
         {"dim.dim[0]", "dim.dim[1]", "dim.dim[2]", "dim.dim[3]", "dim.dim[4]", "dim.dim[5]",
          "dim.dim[6]", "dim.dim[7]", "dim.dim_un0"}},
        {"dim.dim[*,dim.dim[0]",
         {"dim.dim[0]", "dim.dim[1]", "dim.dim[2]", "dim.dim[3]", "dim.dim[4]", "dim.dim[5]",
          "dim.dim[6]", "dim.dim[7]"}},
        {"key.*",
         {"key.sizeof_hdr", "key.data_type", "key.db_name", "key.extents", "key.session_error",
          "key.regular", "key.hkey_un0"}},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.list);
        // The order of the list doesn't matter: "hist.orient,dim.dim[2],dim.dim[1],dim.dim[2]"
        // gives three indexes, the two dim rows first, and blanks or tabs around an item are
        // dropped.
        const TFieldSelection selection = SelectFields(c.list);
        EXPECT_EQ(selection.Error, "");
        EXPECT_EQ(Names(selection.Indexes), c.names);
    }
    EXPECT_EQ(SelectFields("*").Indexes, AllFieldIndexes());
    // The hist part runs from index 39 to 60, which makes 22 rows.
    EXPECT_EQ(SelectFields("hist.*").Indexes.size(), 22u);
}

TEST(FieldSelection, RefusesTheWholeListForOneBadItem) {
    const std::pair<std::string, std::string> cases[] = {
        {"dim.pixdm[1]", "unknown field 'dim.pixdm[1]'; did you mean 'dim.pixdim[1]'?"},
        {"dim.dim[1],bogus", "unknown field 'bogus'"},
        // '*' stands only at the end.
        {"dim.*[1]", "unknown field 'dim.*[1]'; did you mean 'dim.*'?"},
        {"", "empty field list"},
        {" ", "empty field list"},
        {"dim.dim[1],,hist.*", "empty item in field list 'dim.dim[1],,hist.*'"},
        {"dim.dim[1],", "empty item in field list 'dim.dim[1],'"},
    };
    for (const auto& [list, error] : cases) {
        const TFieldSelection selection = SelectFields(list);
        EXPECT_EQ(selection.Error, error) << list;
        // Valid items are given up too: "dim.dim[1],bogus" selects nothing, so a caller can't go
        // on with half a list.
        EXPECT_TRUE(selection.Indexes.empty()) << list;
    }
}

TEST(FieldSelection, SuggestsWhatATypingSlipMissed) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"dim.pixdm[1]", {"dim.pixdim[1]"}},  // a letter left out
        {"key.regualr", {"key.regular"}},     // two letters swapped
        {"DIM.DATATYPE", {"dim.datatype"}},   // case
        {"pixdim[1]", {"dim.pixdim[1]"}},     // the section left out
        {"datatype", {"dim.datatype"}},       //
        {"dim.pixdim", {"dim.pixdim*"}},      // the array without its '*'
        {"hist", {"hist.*"}},                 // the section, not every array within it
        {"dim.pix", {"dim.pixdim*"}},         // a prefix stopped short
        {"dim.pixdim[9]", {"dim.pixdim*"}},   // eight elements one slip away: their array
        {"hist.originatr*", {"hist.originator*"}},
        {"dim.cal_mi", {"dim.cal_min"}},
        {"foo", {}},
        {"dim.nothing_like_it", {}},
    };
    // Compares whole vectors, so an extra suggestion fails as a missing one does, and an item
    // unlike any field must give an empty vector.
    for (const auto& [item, closest] : cases) EXPECT_EQ(ClosestFieldNames(item), closest) << item;
}

}  // namespace
