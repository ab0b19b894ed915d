/*
 * Pins the tables that describe the 348-byte header: where rows lie, how many rows each value type
 * has and what some texts say. Rows are looked up by name and also by index, so a row inserted
 * ahead of a checked one fails even when offsets are right. The last test follows field ids to the
 * row that each of three catalogue kinds gives them, comparing name and offset.
 */
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <string>

#include "AnalyzeCatalogue.h"
#include "FieldIds.h"

namespace {

TEST(Catalogue, OffsetsOfLandmarkFields) {
    const std::map<std::string, int> expected{
        {"key.sizeof_hdr", 0},       {"key.data_type", 4},        {"key.extents", 32},
        {"dim.dim[0]", 40},          {"dim.datatype", 70},        {"dim.pixdim[0]", 76},
        {"dim.vox_offset", 108},     {"hist.descrip", 148},       {"hist.orient", 252},
        {"hist.originator[0]", 253}, {"hist.originator[4]", 261}, {"hist.views", 316},
        {"hist.smin", 344},
    };
    // Takes in just the expected names, so a name the table lacks leaves a gap and the comparison
    // fails, as it does for a wrong offset. Of two rows with one name, the later offset would be
    // kept.
    std::map<std::string, int> actual;
    for (const auto& row : AnalyzeMetaData)
        if (expected.count(std::string(row.Name))) actual[std::string(row.Name)] = row.Offset;
    EXPECT_EQ(actual, expected);
}

TEST(Catalogue, EndsAndPartsOfTheHeader) {
    EXPECT_EQ(AnalyzeMetaData.front().Name, "key.sizeof_hdr");
    EXPECT_EQ(AnalyzeMetaData.back().Name, "hist.smin");
    // The last row starts at 344, so it must take 4 bytes.
    EXPECT_EQ(AnalyzeMetaData.back().Offset + FieldByteSize(AnalyzeMetaData.back()), 348);
    // The three parts start at 0, 40 and 148.
    EXPECT_EQ(AnalyzeMetaData[7].Name, "dim.dim[0]");
    EXPECT_EQ(AnalyzeMetaData[7].Offset, 40);
    // The dim part fills indexes 7 to 38, 32 rows; one more row in an earlier part would shift
    // this index.
    EXPECT_EQ(AnalyzeMetaData[39].Name, "hist.descrip");
    EXPECT_EQ(AnalyzeMetaData[39].Offset, 148);
}

TEST(Catalogue, OnlyCharRowsHaveCountsAboveOne) {
    std::map<TAnalyzeValueType, int> rowsByType;
    int charArrays = 0;
    for (const auto& row : AnalyzeMetaData) {
        ++rowsByType[row.ValueType];
        if (row.Count > 1) {
            EXPECT_EQ(row.ValueType, TAnalyzeValueType::Char) << row.Name;
            ++charArrays;
        }
        EXPECT_GE(row.Count, 1) << row.Name;
    }
    EXPECT_EQ(charArrays, 12);
    // The counts add up to 61 rows, and map equality also refuses a value type that is not listed.
    const std::map<TAnalyzeValueType, int> expected{{TAnalyzeValueType::Char, 14},
                                                    {TAnalyzeValueType::Int8, 1},
                                                    {TAnalyzeValueType::Int16, 18},
                                                    {TAnalyzeValueType::Int32, 14},
                                                    {TAnalyzeValueType::Single, 14}};
    EXPECT_EQ(rowsByType, expected);
}

TEST(Catalogue, NotesWithUnusualText) {
    EXPECT_EQ(AnalyzeMetaData[5].Note, "Should be \"r\" to indicate all images/volumes same size");
    EXPECT_EQ(AnalyzeMetaData[31].Note, "(SPM2: image intensity zero intercept");
    EXPECT_EQ(AnalyzeDataTypes[9].Name, "\"ALL\" (Undocumented)");
    // The quotes belong to the name and count: 5 for the quoted word, 1 space, 14 for the
    // bracketed word.
    EXPECT_EQ(AnalyzeDataTypes[9].Name.size(), 20u);
}

// Each id reaches the bytes that each format keeps the field in: NIfTI-1's inside the 348 bytes
// that Analyze also names, NIfTI-2's where its wider header puts them.
TEST(FieldIds, ReachEachFormatsBytes) {
    struct IdCase {
        const char* label;
        TFieldId id;
        std::string_view name;  // as findings give it
        std::int32_t shortOffset;
        std::int32_t nifti2Offset;  // -1: NIfTI-2 has no such field
    };
    // Element offsets follow from index and width: dim.dim[7] is 40 + 7 * 2 = 54 in the short
    // header and 16 + 7 * 8 = 72 in the wide one.
    const IdCase cases[] = {
        {"sizeof_hdr", AnalyzeField("key.sizeof_hdr", "sizeof_hdr"), "key.sizeof_hdr", 0, 0},
        {"dim0", AnalyzeField("dim.dim[0]", "dim[0]"), "dim.dim[0]", 40, 16},
        {"dim7", AnalyzeElements<8>("dim.dim", true)[7], "dim.dim[7]", 54, 72},
        {"datatype", AnalyzeField("dim.datatype", "datatype"), "dim.datatype", 70, 12},
        {"pixdim3", AnalyzeElements<8>("dim.pixdim", true)[3], "dim.pixdim[3]", 88, 128},
        {"vox_offset", AnalyzeField("dim.vox_offset", "vox_offset"), "dim.vox_offset", 108, 168},
        {"funused1_is_scl_slope", AnalyzeField("dim.funused1", "scl_slope"), "dim.funused1", 112,
         176},
        {"orient", AnalyzeField("hist.orient"), "hist.orient", 252, -1},
        {"qform_code", nifti_field::QformCode, "qform_code", 252, 344},
        {"sform_code", nifti_field::SformCode, "sform_code", 254, 348},
        {"intent_code", nifti_field::IntentCode, "intent_code", 68, 504},
        {"slice_code", nifti_field::SliceCode, "slice_code", 122, 496},
        {"xyzt_units", nifti_field::XyztUnits, "xyzt_units", 123, 500},
        {"quatern_d", nifti_field::Quatern[2], "quatern_d", 264, 368},
        {"srow_z3", nifti_field::Srow[2][3], "srow_z[3]", 324, 488},
        {"magic", nifti_field::Magic, "magic", 344, 4},
    };
    for (const IdCase& c : cases) {
        EXPECT_EQ(c.id.Name(), c.name) << c.label;
        for (const TCatalogueKind kind : {TCatalogueKind::Analyze, TCatalogueKind::Nifti1}) {
            // Ends the test on a null row, which the next line would read through.
            ASSERT_NE(c.id.Row(kind), nullptr) << c.label;
            EXPECT_EQ(c.id.Row(kind)->Offset, c.shortOffset) << c.label;
        }
        const TAnalyzeMetaDataRec* wide = c.id.Row(TCatalogueKind::Nifti2);
        // Null is the right answer for hist.orient here, so it is compared as -1 instead of being
        // asserted against.
        EXPECT_EQ(wide ? wide->Offset : -1, c.nifti2Offset) << c.label;
    }
}

}  // namespace
