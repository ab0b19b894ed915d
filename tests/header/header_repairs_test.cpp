/*
 * Plants faults in a known good header, in both byte orders, and checks that the planned repairs
 * change the expected fields and leave the expected findings. A table gives each case its fault,
 * its changes and the rules that stay unfixed. For each case the bytes go through layout
 * detection, the checks, the plan and the edit, and the edited bytes are then checked a second
 * time. A separate test ties the repairs back to the rule ids of the header and dataset checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "DatasetChecks.h"
#include "HeaderChecks.h"
#include "HeaderFixture.h"
#include "HeaderRepairs.h"

namespace {

using fixture::GoodHeader;
using fixture::HeaderImage;
using fixture::Order;

// The check table names a repair at compile time; this is how it can.
static_assert(RepairFor("bitpix") == &HeaderRepairs[0]);
// An id without a repair gives a null pointer, not a compile error, so the result has to be tested
// before it is used.
static_assert(RepairFor("dim0") == nullptr);

// Presents the bytes as a file of exactly header size that was read in full, so that size and read
// failures add no findings. The layout is detected from the bytes, which lets one helper serve
// both byte orders.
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
    // The length 4 keeps the closing NUL in the magic; a view made from the bare literal would
    // stop after "ni1".
    image.SetChars(344, std::string_view("ni1\0", 4)).SetInt16(252, 1);
}

// Neither NaN nor infinity points to a sure value, so the case that plants them expects no change
// and two findings.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct RepairCase {
    const char* label;
    std::function<void(HeaderImage&)> plant;
    // Field name, old text and new text. The vectors are compared whole, so the order of the
    // changes counts too.
    std::vector<TFieldChange> changes;
    std::vector<std::string_view> notFixed;  // rule ids, in the order found
};

// The planted offsets are those of the raw header. pixdim starts at 76 with four bytes an element,
// so offset 84 is 76 + 2 * 4, which is the "dim.pixdim[2]" the case expects.
const RepairCase kCases[] = {
    {"good", [](HeaderImage&) {}, {}, {}},
    {"bitpix", [](HeaderImage& h) { h.SetInt16(72, 16); }, {{"dim.bitpix", "16", "32"}}, {}},
    {"bitpix_of_a_nifti_code",
     [](HeaderImage& h) {
         PairMagic(h);
         // Datatype 512 is NIfTI's unsigned 16-bit type, so the planted 8 bits must become 16.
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
         // PairMagic has to come first: it writes 1 at offset 252, which the next line replaces
         // with 7.
         PairMagic(h);
         h.SetInt16(252, 7).SetInt16(254, 9);
     },
     {{"qform_code", "7", "0"}, {"sform_code", "9", "0"}},
     // Codes that no reader takes record no orientation, before the repair and after it.
     {"nifti-pair", "nifti-no-xform"}},
    {"sform_code_negative",
     [](HeaderImage& h) {
         // qform_code stays 1 here, so the header still records an orientation once sform_code is
         // reset, and nifti-no-xform is not expected.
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
};

// GoogleTest finds this by argument lookup and prints the label for a failing case instead of the
// raw bytes of the struct.
void PrintTo(const RepairCase& repair, std::ostream* out) {
    *out << repair.label;
}

// Keeps one entry per finding, without merging, so two bad pixdim elements give "pixdim" twice.
std::vector<std::string_view> Rules(const TCheckFindings& findings) {
    std::vector<std::string_view> rules;
    for (const TCheckFinding& finding : findings) rules.push_back(finding.Rule);
    return rules;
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
        // No planted fault touches the first four bytes, so the layout found here also holds for
        // the edited header.
        const TMemoryLayout layout = DetectLayout(before);
        const TRepairPlan plan = PlanRepairs(before, layout, CheckHeader(InputOf(before)));
        // The edits go into a new header; the untouched original is still needed to describe the
        // old values.
        const THeaderBytes after = EditedHeader(before, layout, plan.Edits);
        EXPECT_EQ(DescribeChanges(before, after, layout, plan.Edits), repair.changes);
        EXPECT_EQ(Rules(plan.NotFixed), repair.notFixed);
        // What is left to find is what was not fixed, word for word.
        EXPECT_EQ(CheckHeader(InputOf(after)), plan.NotFixed);
    }
}

INSTANTIATE_TEST_SUITE_P(Planted, Repairs, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A repair is looked up by its rule id. If a rule were renamed in the checks alone, no finding
// would ask for its repair any more, and this test would show it.
TEST(Repairs, EachAnswersARuleOfTheChecks) {
    for (const THeaderRepair& repair : HeaderRepairs) {
        const auto rules = HeaderCheckRules();
        const auto datasetRules = DatasetCheckRules();
        EXPECT_TRUE(std::any_of(rules.begin(), rules.end(),
                                [&](const TCheckRule& rule) { return rule.Id == repair.Rule; }) ||
                    std::any_of(datasetRules.begin(), datasetRules.end(),
                                [&](const TDatasetRule& rule) { return rule.Id == repair.Rule; }))
            << repair.Rule;
    }
}

}  // namespace
