#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>

#include "CheckFixture.h"
#include "HeaderChecks.h"
#include "HeaderFixture.h"
#include "HeaderRepairs.h"

namespace {

using fixture::GoodHeader;
using fixture::HeaderImage;
using fixture::Nifti2Image;
using fixture::Order;

// The check table names a repair at compile time; this is how it can.
static_assert(RepairFor("bitpix") == &HeaderRepairs[0]);
static_assert(RepairFor("dim0") == nullptr);

THeaderCheckInput InputOf(const THeaderBytes& bytes) {
    THeaderCheckInput input;
    input.FileSize = AnalyzeHeaderSize;
    input.BytesRead = true;
    input.Bytes = bytes;
    input.Layout = DetectLayout(bytes);
    return input;
}

// A pair header with qform_code 1 over the identity quaternion, so that it records where the
// brain lies and nifti-no-xform has nothing to say.
void PairMagic(HeaderImage& image) {
    image.SetChars(344, std::string_view("ni1\0", 4)).SetInt16(252, 1);
}

// sform_code 1 over srow_x/y/z = diag(x, y, z) and no translation.
void Sform(HeaderImage& image, float x, float y, float z) {
    image.SetInt16(254, 1).SetSingle(280, x).SetSingle(300, y).SetSingle(320, z);
}

// The sform of the qform that a qfac of -1 gives GoodHeader's identity quaternion.
void LeftHandedSform(HeaderImage& image) {
    Sform(image, 2, 2, -3);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct RepairCase {
    const char* label;
    std::function<void(HeaderImage&)> plant;
    std::vector<TFieldChange> changes;
    std::vector<std::string_view> notFixed;  // rule ids, in the order found
};

const RepairCase kCases[] = {
    {"good", [](HeaderImage&) {}, {}, {}},
    {"bitpix", [](HeaderImage& h) { h.SetInt16(72, 16); }, {{"dim.bitpix", "16", "32"}}, {}},
    {"bitpix_of_a_nifti_code",
     [](HeaderImage& h) {
         PairMagic(h);
         h.SetInt16(70, 512).SetInt16(72, 8);
     },
     {{"dim.bitpix", "8", "16"}},
     {"nifti-pair"}},
    {"pixdim_negative",
     [](HeaderImage& h) { h.SetSingle(84, -2.5f); },
     {{"dim.pixdim[2]", "-2.5", "2.5"}},
     {}},
    {"pixdim_negative_and_zero",
     [](HeaderImage& h) { h.SetSingle(80, -2).SetSingle(88, 0); },
     {{"dim.pixdim[1]", "-2", "2"}},
     {"pixdim"}},
    {"pixdim_negative_zero", [](HeaderImage& h) { h.SetSingle(80, -0.0f); }, {}, {"pixdim"}},
    {"pixdim_not_finite",
     [](HeaderImage& h) { h.SetSingle(80, kNaN).SetSingle(84, -kInf); },
     {},
     {"pixdim", "pixdim"}},
    {"xform_codes",
     [](HeaderImage& h) {
         PairMagic(h);
         h.SetInt16(252, 7).SetInt16(254, 9);
     },
     {{"qform_code", "7", "0"}, {"sform_code", "9", "0"}},
     // Codes that no reader takes record no orientation, before the repair and after it.
     {"nifti-pair", "nifti-no-xform"}},
    {"sform_code_negative",
     [](HeaderImage& h) {
         PairMagic(h);
         h.SetInt16(254, -1);
     },
     {{"sform_code", "-1", "0"}},
     {"nifti-pair"}},
    {"qfac",
     [](HeaderImage& h) {
         PairMagic(h);
         h.SetInt16(252, 1).SetSingle(76, 0);
     },
     {{"dim.pixdim[0]", "0", "1"}},
     {"nifti-pair"}},
    // Both NIfTI-1 rules fire on one header, and both repairs are made.
    {"xform_code_and_qfac",
     [](HeaderImage& h) {
         PairMagic(h);
         h.SetInt16(252, 9).SetSingle(76, 0.5f);
     },
     {{"qform_code", "9", "0"}, {"dim.pixdim[0]", "0.5", "1"}},
     {"nifti-pair", "nifti-no-xform"}},
    {"datatype_unknown", [](HeaderImage& h) { h.SetInt16(70, 0); }, {}, {"datatype"}},
    // Readers take any negative qfac for -1: the repair writes -1, and the qform stays as they
    // read it. A NaN one they take for 1.
    {"qfac_a_rounding_from_minus_one",
     [](HeaderImage& h) {
         PairMagic(h);
         h.SetSingle(76, -0.99999994f);
     },
     {{"dim.pixdim[0]", "-0.99999994", "-1"}},
     {"nifti-pair"}},
    {"qfac_minus_half",
     [](HeaderImage& h) {
         PairMagic(h);
         h.SetSingle(76, -0.5f);
     },
     {{"dim.pixdim[0]", "-0.5", "-1"}},
     {"nifti-pair"}},
    {"qfac_minus_two",
     [](HeaderImage& h) {
         PairMagic(h);
         h.SetSingle(76, -2);
     },
     {{"dim.pixdim[0]", "-2", "-1"}},
     {"nifti-pair"}},
    {"qfac_nan",
     [](HeaderImage& h) {
         PairMagic(h);
         h.SetSingle(76, kNaN);
     },
     {{"dim.pixdim[0]", "NaN", "1"}},
     {"nifti-pair"}},
    // A left-handed qform (qfac -0.5) agreeing with a left-handed sform: a qfac of 1 would
    // mirror the qform against the sform.
    {"qfac_negative_beside_a_left_handed_sform",
     [](HeaderImage& h) {
         PairMagic(h);
         LeftHandedSform(h);
         h.SetSingle(76, -0.5f);
     },
     {{"dim.pixdim[0]", "-0.5", "-1"}},
     {"nifti-pair"}},
    // The sform's zooms disagree with a negative pixdim[1] only by its sign: once it is
    // repaired nothing is left of nifti-zooms, nor of a mirrored qform.
    {"pixdim_negative_beside_an_sform",
     [](HeaderImage& h) {
         PairMagic(h);
         Sform(h, 2, 2, 3);
         h.SetSingle(80, -2);
     },
     {{"dim.pixdim[1]", "-2", "2"}},
     {"nifti-pair"}},
};

void PrintTo(const RepairCase& repair, std::ostream* out) {
    *out << repair.label;
}

std::vector<std::string_view> Rules(const std::vector<TUnfixedFinding>& left) {
    std::vector<std::string_view> rules;
    for (const TUnfixedFinding& unfixed : left) rules.push_back(unfixed.Finding.Rule);
    return rules;
}

TCheckFindings Findings(const std::vector<TUnfixedFinding>& left) {
    TCheckFindings findings;
    for (const TUnfixedFinding& unfixed : left) findings.push_back(unfixed.Finding);
    return findings;
}

class Repairs : public testing::TestWithParam<RepairCase> {};

TEST_P(Repairs, FixWhatIsSureAndLeaveExactlyTheRest) {
    const RepairCase& repair = GetParam();
    for (Order order : {Order::Little, Order::Big}) {
        SCOPED_TRACE(order == Order::Little ? "little-endian" : "big-endian");
        HeaderImage image = GoodHeader(order);
        repair.plant(image);
        THeaderBytes before;
        std::copy(image.Bytes().begin(), image.Bytes().end(), before.begin());
        const TMemoryLayout layout = DetectLayout(before);
        const TRepairPlan plan = PlanRepairs(InputOf(before));
        const THeaderBytes after = EditedHeader(before, layout, plan.Edits);
        EXPECT_EQ(DescribeChanges(before, after, layout, plan.Edits), repair.changes);
        EXPECT_EQ(Rules(plan.NotFixed), repair.notFixed);
        // What is left to find is what was not fixed, word for word.
        EXPECT_EQ(CheckHeader(InputOf(after)), Findings(plan.NotFixed));
    }
}

INSTANTIATE_TEST_SUITE_P(Planted, Repairs, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// bitpix 16 for float voxels beside an image file of 16-bit voxels: the repair would have the
// header describe twice the bytes the image file holds, so it is not made, and says why.
TEST(Repairs, ARepairThatWouldAddAFindingIsNotMade) {
    struct ImageCase {
        const char* label;
        std::int64_t imageSize;
        bool repaired;
    };
    const ImageCase cases[] = {{"image of 16-bit voxels", 64 * 64 * 32 * 2, false},
                               {"image of 32-bit voxels", 64 * 64 * 32 * 4, true}};
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.label);
        HeaderImage image = GoodHeader(Order::Little);
        image.SetInt16(72, 16);
        THeaderBytes bytes;
        std::copy(image.Bytes().begin(), image.Bytes().end(), bytes.begin());
        THeaderCheckInput input = InputOf(bytes);
        input.Image = {true, true, "/scans/brain.img", c.imageSize, {}, {}, {}, {}, {}, false};
        const TRepairPlan plan = PlanRepairs(input);
        EXPECT_EQ(plan.Edits.empty(), !c.repaired);
        const std::vector<TUnfixedFinding> refused{
            {CheckHeader(input).front(), std::vector<std::string_view>{"img-size"}}};
        EXPECT_EQ(plan.NotFixed, c.repaired ? std::vector<TUnfixedFinding>{} : refused);
    }
}

// NIfTI-2's pixdim are doubles (a single would show 2.000000001 as 2) and its codes int32, at
// offsets of its own: the same repairs, in its own fields.
TEST(Repairs, RepairANifti2HeaderInItsOwnFields) {
    for (Order order : {Order::Little, Order::Big}) {
        SCOPED_TRACE(order == Order::Little ? "little-endian" : "big-endian");
        Nifti2Image image(order);
        THeaderCheckInput input = fixture::Nifti2PairCheckInput(image);
        ASSERT_EQ(CheckHeader(input), TCheckFindings{});
        image.Int16(14, 16).Double(104, -0.25).Double(112, -2.000000001).Int32(348, 9);
        input = WithHeader(input, image.Bytes());
        const TCheckFindings found = CheckHeader(input);
        ASSERT_EQ(found.size(), 4u);
        EXPECT_EQ(found.back().Message,
                  "pixdim[0] is -0.25 while qform_code is 1: NIfTI-2 wants qfac exactly 1 or -1 "
                  "there (readers take it for -1)");
        const TRepairPlan plan = PlanRepairs(input);
        std::array<std::uint8_t, 540> after = image.Bytes();
        for (const THeaderEdit& edit : plan.Edits) ApplyEdit(after, input.Layout, edit);
        EXPECT_EQ(DescribeChanges(image.Bytes(), after, input.Layout, plan.Edits),
                  (std::vector<TFieldChange>{{"bitpix", "16", "32"},
                                             {"pixdim[1]", "-2.000000001", "2.000000001"},
                                             {"sform_code", "9", "0"},
                                             {"pixdim[0]", "-0.25", "-1"}}));
        EXPECT_EQ(plan.NotFixed, std::vector<TUnfixedFinding>{});
        EXPECT_EQ(CheckHeader(WithHeader(input, after)), TCheckFindings{});
        // A double that has no decimal is spelt as a single's is.
        image.Double(104, std::numeric_limits<double>::quiet_NaN());
        EXPECT_EQ(CheckHeader(WithHeader(input, image.Bytes())).back().Message.substr(0, 28),
                  "pixdim[0] is NaN while qform");
    }
}

}  // namespace
