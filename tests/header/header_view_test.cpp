#include <gtest/gtest.h>

#include <bit>

#include "FieldIds.h"
#include "HeaderLoader.h"
#include "NiftiView.h"

namespace {

// A NIfTI-2 header's fields are its own, read as its wider types; one it lacks reads as an empty
// text, as a blank field of no format.
TEST(FieldIds, ReadANifti2HeaderThroughItsOwnRows) {
    THeaderView view;
    view.Kind = TCatalogueKind::Nifti2;
    view.Layout = TMemoryLayout::LilEndian;
    WriteUnsigned(view.Bytes, 0, 4, view.Layout, 540);
    WriteUnsigned(view.Bytes, 16, 8, view.Layout, 3);
    WriteUnsigned(view.Bytes, 176, 8, view.Layout, std::bit_cast<std::uint64_t>(2.5));
    WriteUnsigned(view.Bytes, 344, 4, view.Layout, 2);
    EXPECT_EQ(view.Value(AnalyzeField("dim.dim[0]", "dim[0]")).Integer, 3);
    const TFieldValue slope = view.Value(AnalyzeField("dim.funused1", "scl_slope"));
    EXPECT_EQ(slope.Kind, TFieldValueKind::Double);
    EXPECT_EQ(slope.Real(), 2.5);
    EXPECT_EQ(view.Value(nifti_field::QformCode).Integer, 2);
    const TFieldValue orient = view.Value(AnalyzeField("hist.orient"));
    EXPECT_EQ(orient.Kind, TFieldValueKind::Chars);
    EXPECT_TRUE(orient.Bytes.empty());
    EXPECT_EQ(view.Row(AnalyzeField("hist.orient")), nullptr);
}

}  // namespace
