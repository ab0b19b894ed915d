#include <gtest/gtest.h>

#include <map>
#include <string>

#include "AnalyzeCatalogue.h"

namespace {

TEST(Catalogue, OffsetsOfLandmarkFields) {
    const std::map<std::string, int> expected{
        {"key.sizeof_hdr", 0},       {"key.data_type", 4},        {"key.extents", 32},
        {"dim.dim[0]", 40},          {"dim.datatype", 70},        {"dim.pixdim[0]", 76},
        {"dim.vox_offset", 108},     {"hist.descrip", 148},       {"hist.orient", 252},
        {"hist.originator[0]", 253}, {"hist.originator[4]", 261}, {"hist.views", 316},
        {"hist.smin", 344},
    };
    std::map<std::string, int> actual;
    for (const auto& row : AnalyzeMetaData)
        if (expected.count(std::string(row.Name))) actual[std::string(row.Name)] = row.Offset;
    EXPECT_EQ(actual, expected);
}

TEST(Catalogue, EndsAndPartsOfTheHeader) {
    EXPECT_EQ(AnalyzeMetaData.front().Name, "key.sizeof_hdr");
    EXPECT_EQ(AnalyzeMetaData.back().Name, "hist.smin");
    EXPECT_EQ(AnalyzeMetaData.back().Offset + FieldByteSize(AnalyzeMetaData.back()), 348);
    // The three parts start at 0, 40 and 148.
    EXPECT_EQ(AnalyzeMetaData[7].Name, "dim.dim[0]");
    EXPECT_EQ(AnalyzeMetaData[7].Offset, 40);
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
    EXPECT_EQ(AnalyzeDataTypes[9].Name.size(), 20u);
}

}  // namespace
