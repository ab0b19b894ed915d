/*
 * Starts from an Analyze 7.5 header that draws no findings, damages it, and compares what
 * CheckHeader reports with the expected rules and severities. GoodHeader builds the bytes, InputOf
 * wraps them in the input of the checks, and a table row's plant function changes that input
 * before CheckHeader runs, once per byte order. The input holds its own copy of the bytes and the
 * layout detected from them, so an edit of the image counts only after Rewrite has copied it over.
 * Further tests cover field names, messages, the rule table, a file longer than a header, and the
 * search for the image file beside a header.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <utility>

#include "HeaderChecks.h"
#include "HeaderFixture.h"
#include "ImageFile.h"

namespace {

using fixture::HeaderImage;
using fixture::Order;

// A good 64x64x32 float volume of 2x2x3 mm voxels, with its image file of 524288 bytes.
constexpr std::int64_t kGoodImageSize = 64 * 64 * 32 * 4;

// dim[i] lies at offset 40 + 2i and pixdim[i] at 76 + 4i, so the sizes 64, 64, 32 land at 42, 44
// and 46 and the voxel sizes 2, 2, 3 at 80, 84 and 88. Datatype 16 at offset 70 and 32 bits at 72
// must agree, and the volume must match kGoodImageSize, or the good case would gain a finding.
HeaderImage GoodHeader(Order order) {
    HeaderImage image(order);
    const std::int16_t dims[] = {4, 64, 64, 32, 1};
    for (std::size_t i = 0; i < std::size(dims); ++i) image.SetInt16(40 + 2 * i, dims[i]);
    image.SetInt16(70, 16).SetInt16(72, 32);
    const float pixdim[] = {1, 2, 2, 3};
    for (std::size_t i = 0; i < std::size(pixdim); ++i) image.SetSingle(76 + 4 * i, pixdim[i]);
    return image;
}

// Describes a read that got all 348 bytes and an image file that was looked for and found with
// imageSize bytes. The layout is detected from the copied bytes, so the copy has to come first.
// The image_missing case expects the last part of the path, brain.img, in its message.
THeaderCheckInput InputOf(const HeaderImage& image, std::int64_t imageSize) {
    THeaderCheckInput input;
    input.FileSize = 348;
    input.BytesRead = true;
    std::copy(image.Bytes().begin(), image.Bytes().end(), input.Bytes.begin());
    input.Layout = DetectLayout(input.Bytes);
    input.Image = {true, true, "/scans/brain.img", imageSize, {}};
    return input;
}

// The byte_order case uses this to plant one field in the order that the rest of the header does
// not have.
Order Opposite(Order order) {
    return order == Order::Little ? Order::Big : Order::Little;
}

using Expected = std::set<std::pair<std::string_view, TCheckSeverity>>;
using enum TCheckSeverity;

// One row of the defect table. plant may change the image, the input or both, but CheckHeader sees
// only the input. findings is the complete expected set, so an empty one means the header must
// pass without even a note. An empty mentions skips the message test.
struct DefectCase {
    const char* label;
    std::function<void(HeaderImage&, THeaderCheckInput&, Order)> plant;
    Expected findings;
    std::string mentions = "";  // a piece of one finding's message
};

// GoogleTest finds this overload by argument-dependent lookup and shows the label of a failing
// case instead of a dump of the struct's bytes.
void PrintTo(const DefectCase& defect, std::ostream* out) {
    *out << defect.label;
}

// Writes the header again after `edit` changed its bytes, keeping the rest of the input.
void Rewrite(THeaderCheckInput& input, const HeaderImage& image) {
    std::copy(image.Bytes().begin(), image.Bytes().end(), input.Bytes.begin());
    // An edit can reach sizeof_hdr, so the layout found for the good bytes may no longer hold: the
    // sizeof_hdr case writes 349 there and must end up with no byte order.
    input.Layout = DetectLayout(input.Bytes);
}

// Makes a row whose defect lies in the header bytes alone. The image file keeps its 524288 bytes,
// so an edit that describes another valid image size needs Image instead. The lambda captures edit
// by value because it runs after this call has returned.
DefectCase Header(const char* label, std::function<void(HeaderImage&)> edit, Expected findings,
                  std::string mentions = "") {
    return {label,
            [edit](HeaderImage& image, THeaderCheckInput& input, Order) {
                edit(image);
                Rewrite(input, image);
            },
            std::move(findings), std::move(mentions)};
}

// Like Header, but also sets the length the image file is said to have, whatever the header
// describes. image_rgb passes 64 * 64 * 32 * 3 = 393216 to match its 24-bit voxels, while
// image_short stays one byte below 524288 to miss.
DefectCase Image(const char* label, std::function<void(HeaderImage&)> edit, std::int64_t size,
                 Expected findings, std::string mentions = "") {
    return {label,
            [edit, size](HeaderImage& image, THeaderCheckInput& input, Order) {
                edit(image);
                Rewrite(input, image);
                input.Image.Size = size;
            },
            std::move(findings), std::move(mentions)};
}

// For rows whose header stays good: the good case itself and those that vary only the image size.
void Nothing(HeaderImage&) {}

// The explicit length 4 keeps the closing zero, which belongs to the magic at bytes 344 to 347.
// The header then counts as half of a NIfTI-1 pair, so a row that calls this expects at least the
// nifti-pair note.
void PairMagic(HeaderImage& image) {
    image.SetChars(344, std::string_view("ni1\0", 4));
}

// Plain comparisons can miss these values: NaN <= 0 is false, and so is infinity <= 0, so a check
// that only looks for sizes of 0 or less would let both through.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Labels become test names, so they must be unique and hold only letters, digits and underscores.
// Several rows come in pairs around a limit: orient 5 passes and 6 warns. For originator the
// limits follow the dimension: with 64 voxels -64 warns and 127 is still a plain note, while with
// 32 voxels 64 already warns. Rows expect no follow-up findings, so a header without a usable size
// or byte order gives just the one that says so.
const DefectCase kDefects[] = {
    Header("good", Nothing, {}),
    {"short_file",
     [](HeaderImage&, THeaderCheckInput& input, Order) {
         // Replaces the whole input but carries the image entry over. With BytesRead false the
         // zeroed bytes must not be judged, so size stays the only finding.
         input = THeaderCheckInput{100, false, {}, TMemoryLayout::None, input.Image};
     },
     {{"size", Error}},
     "the file has 100 bytes"},
    {"single_file_nifti",
     [](HeaderImage& image, THeaderCheckInput& input, Order) {
         image.SetChars(344, std::string_view("n+1\0", 4)).SetSingle(108, 352);
         Rewrite(input, image);
         input.FileSize = 352 + kGoodImageSize;
         // Has to follow Rewrite, which would detect a byte order from the intact sizeof_hdr and
         // put it back.
         input.Layout = TMemoryLayout::None;
     },
     {{"size", Error}},
     "single-file NIfTI-1"},
    Header("sizeof_hdr", [](HeaderImage& image) { image.SetInt32(0, 349); },
           {{"sizeof-hdr", Error}}),
    {"byte_order",
     [](HeaderImage& image, THeaderCheckInput& input, Order order) {
         // Only the two bytes of dim[0] are taken from the swapped image. In a little-endian
         // header 4 is stored as 04 00; planted as 00 04 it reads 0x0400 = 1024. The rule must
         // explain this as a byte order mix-up, and dim0 must stay silent.
         HeaderImage swapped(Opposite(order));
         swapped.SetInt16(40, 4);
         image.SetBytes(40, {swapped.Bytes()[40], swapped.Bytes()[41]});
         Rewrite(input, image);
     },
     {{"byte-order", Warning}},
     "dim[0] reads 1024"},
    Header(
        "dim0_zero", [](HeaderImage& image) { image.SetInt16(40, 0); }, {{"dim0", Error}},
        "dim[0] is 0"),
    Header("dim0_eight", [](HeaderImage& image) { image.SetInt16(40, 8); }, {{"dim0", Error}}),
    Header(
        "dim_zero", [](HeaderImage& image) { image.SetInt16(46, 0); }, {{"dim", Error}},
        "dim[3] is 0"),
    // Beyond dim[0] a dimension may be anything.
    Header("dim_past_dim0", [](HeaderImage& image) { image.SetInt16(50, 0).SetInt16(52, -3); }, {}),
    Header("datatype_unknown", [](HeaderImage& image) { image.SetInt16(70, 0); },
           {{"datatype", Error}}),
    Header("datatype_all", [](HeaderImage& image) { image.SetInt16(70, 255); },
           {{"datatype", Error}}),
    Header(
        "datatype_no_code", [](HeaderImage& image) { image.SetInt16(70, 3); },
        {{"datatype", Error}}, "datatype is 3"),
    Header(
        "datatype_nifti_code_in_analyze",
        [](HeaderImage& image) { image.SetInt16(70, 512).SetInt16(72, 16); }, {{"datatype", Error}},
        "NIfTI-1 code"),
    Header(
        "bitpix", [](HeaderImage& image) { image.SetInt16(72, 16); }, {{"bitpix", Error}},
        "bitpix is 16, but datatype 16 (Float-32) takes 32"),
    Header(
        "pixdim_zero", [](HeaderImage& image) { image.SetSingle(84, 0); }, {{"pixdim", Warning}},
        "pixdim[2] is 0"),
    Header("pixdim_negative", [](HeaderImage& image) { image.SetSingle(80, -2); },
           {{"pixdim", Warning}}),
    Header(
        "pixdim_nan", [](HeaderImage& image) { image.SetSingle(88, kNaN); }, {{"pixdim", Warning}},
        "pixdim[3] is NaN"),
    Header("pixdim_infinite", [](HeaderImage& image) { image.SetSingle(88, kInf); },
           {{"pixdim", Warning}}),
    // Only the spatial sizes matter: a time step of 0 is common.
    Header("pixdim_time_zero", [](HeaderImage& image) { image.SetSingle(92, 0); }, {}),
    Header("vox_offset_negative", [](HeaderImage& image) { image.SetSingle(108, -4); },
           {{"vox-offset", Warning}}),
    Header(
        "vox_offset_fraction", [](HeaderImage& image) { image.SetSingle(108, 0.5f); },
        {{"vox-offset", Warning}}, "vox_offset is 0.5"),
    Header("vox_offset_nan", [](HeaderImage& image) { image.SetSingle(108, kNaN); },
           {{"vox-offset", Warning}}),
    Header("orient", [](HeaderImage& image) { image.SetBytes(252, {6}); }, {{"orient", Warning}}),
    Header("orient_last_code", [](HeaderImage& image) { image.SetBytes(252, {5}); }, {}),
    Header(
        "spm_scale", [](HeaderImage& image) { image.SetSingle(112, 0.25f); }, {{"spm-scale", Note}},
        "funused1 is 0.25: SPM multiplies the voxel values by 0.25"),
    Header(
        "spm_scale_with_intercept",
        [](HeaderImage& image) { image.SetSingle(112, 2).SetSingle(116, -1024); },
        {{"spm-scale", Note}}, "SPM2 adds the intercept -1024"),
    Header("spm_scale_one_and_intercept",
           [](HeaderImage& image) { image.SetSingle(112, 1).SetSingle(116, 10); },
           {{"spm-scale", Note}}),
    Header("spm_scale_one", [](HeaderImage& image) { image.SetSingle(112, 1); }, {}),
    Header("spm_scale_nan", [](HeaderImage& image) { image.SetSingle(112, kNaN); }, {}),
    Header(
        "spm_origin",
        [](HeaderImage& image) { image.SetInt16(253, 33).SetInt16(255, 1).SetInt16(257, 0); },
        {{"spm-origin", Note}}, "(33, 1, 0)"),
    Header(
        "spm_origin_too_far", [](HeaderImage& image) { image.SetInt16(257, 64); },
        {{"spm-origin", Warning}}, "originator[2] is 64, outside -32 < o < 64"),
    Header("spm_origin_too_low", [](HeaderImage& image) { image.SetInt16(253, -64); },
           {{"spm-origin", Warning}}),
    Header("spm_origin_largest", [](HeaderImage& image) { image.SetInt16(253, 127); },
           {{"spm-origin", Note}}),
    Header("nifti_pair", PairMagic, {{"nifti-pair", Note}}),
    // The fields NIfTI-1 reuses are not read the Analyze way: here orient and originator are
    // qform_code 1 and sform_code 2, and funused1 is scl_slope.
    Header(
        "nifti_pair_reused_fields",
        [](HeaderImage& image) {
            // Read the Analyze way, a little-endian header would have 00 02 at bytes 253 and 254,
            // an originator[0] of 512, and spm-origin would warn. The row proves that it does not.
            PairMagic(image);
            image.SetInt16(252, 1).SetInt16(254, 2).SetSingle(112, 3);
        },
        {{"nifti-pair", Note}, {"spm-scale", Note}}, "scl_slope is 3"),
    Image("nifti_pair_datatype",
          [](HeaderImage& image) {
              // The same datatype edit without the magic is the error of
              // datatype_nifti_code_in_analyze. Here code 512 is valid with 16 bits, so the image
              // needs 262144 bytes, half of the good size.
              PairMagic(image);
              image.SetInt16(70, 512).SetInt16(72, 16);
          },
          64 * 64 * 32 * 2, {{"nifti-pair", Note}}),
    Header("nifti_codes",
           [](HeaderImage& image) {
               // sform_code 5 is reported, while the 2 in the row for reused fields passes.
               PairMagic(image);
               image.SetInt16(254, 5);
           },
           {{"nifti-pair", Note}, {"nifti-codes", Warning}}),
    Header("nifti_qfac",
           [](HeaderImage& image) {
               // pixdim[0] at offset 76 serves as qfac once qform_code is set. GoodHeader writes 1
               // there, which is why the row for reused fields can set qform_code without this
               // warning.
               PairMagic(image);
               image.SetInt16(252, 1).SetSingle(76, 0);
           },
           {{"nifti-pair", Note}, {"nifti-qfac", Warning}}),
    Header("nifti_qfac_without_qform",
           [](HeaderImage& image) {
               // The same zero qfac, but qform_code is not set, so nothing uses it and no warning
               // may appear.
               PairMagic(image);
               image.SetSingle(76, 0);
           },
           {{"nifti-pair", Note}}),
    Header("nifti_single_in_header_file",
           [](HeaderImage& image) { image.SetChars(344, std::string_view("n+1\0", 4)); },
           {{"nifti-single", Warning}}),
    {"image_missing",
     [](HeaderImage&, THeaderCheckInput& input, Order) { input.Image.Found = false; },
     {{"img-missing", Warning}},
     "looked for brain.img"},
    Image("image_short", Nothing, kGoodImageSize - 1, {{"img-size", Error}},
          "has 524287 bytes, but the header describes 524288 (vox_offset 0 + 64x64x32x1 voxels "
          "of 32 bits)"),
    Image("image_long", Nothing, kGoodImageSize + 1, {{"img-size", Warning}}),
    Image("image_after_offset", [](HeaderImage& image) { image.SetSingle(108, 4096); },
          kGoodImageSize + 4096, {}),
    // 3x3 bits take two bytes.
    Image("image_bits_rounded_up",
          [](HeaderImage& image) {
              // dim[0] drops to 2 while dim[3] still holds 32. The size must leave it out: 3 * 3 *
              // 1 = 9 bits make 2 bytes, but with dim[3] counted they would be 288 bits, or 36
              // bytes.
              image.SetInt16(40, 2).SetInt16(42, 3).SetInt16(44, 3).SetInt16(70, 1).SetInt16(72, 1);
          },
          2, {}),
    Image("image_bits_short",
          [](HeaderImage& image) {
              // One byte is what 9 / 8 gives when rounded down, so this row fails if the size is
              // not rounded up.
              image.SetInt16(40, 2).SetInt16(42, 3).SetInt16(44, 3).SetInt16(70, 1).SetInt16(72, 1);
          },
          1, {{"img-size", Error}}),
    Image("image_rgb", [](HeaderImage& image) { image.SetInt16(70, 128).SetInt16(72, 24); },
          64 * 64 * 32 * 3, {}),
    // 32767^7 voxels of 64 bits overflow 64-bit arithmetic.
    Image(
        "image_size_overflow",
        [](HeaderImage& image) {
            // The loop fills dim[1] to dim[7] at offsets 42 to 54. Datatype and bitpix agree on
            // 64, so the image size is the only thing left to report.
            image.SetInt16(40, 7).SetInt16(70, 64).SetInt16(72, 64);
            for (std::size_t i = 1; i <= 7; ++i) image.SetInt16(40 + 2 * i, 32767);
        },
        kGoodImageSize, {{"img-size", Error}}, "more than 9223372036854775807"),
    // A failed dim or bitpix leaves nothing to compute the image size from.
    Image("image_not_sized_after_dim", [](HeaderImage& image) { image.SetInt16(44, 0); }, 5,
          {{"dim", Error}}),
    Image("image_not_sized_after_bitpix", [](HeaderImage& image) { image.SetInt16(72, 8); }, 5,
          {{"bitpix", Error}}),
};

// Each parameter pairs a table row with a byte order.
class CheckDefectTest : public testing::TestWithParam<std::tuple<DefectCase, Order>> {};

TEST_P(CheckDefectTest, GivesExactlyItsRules) {
    const auto& [defect, order] = GetParam();
    HeaderImage image = GoodHeader(order);
    THeaderCheckInput input = InputOf(image, kGoodImageSize);
    defect.plant(image, input, order);
    const TCheckFindings findings = CheckHeader(input);
    // A set makes the comparison independent of the order of the findings, but it also merges
    // equal pairs. Two bad dimensions would give two dim findings and one set entry, so the count
    // is compared separately.
    Expected found;
    for (const TCheckFinding& finding : findings) found.insert({finding.Rule, finding.Severity});
    EXPECT_EQ(found, defect.findings);
    EXPECT_EQ(findings.size(), defect.findings.size()) << "one finding per rule";
    // The messages are joined because the expected piece may stand in any of them, as in rows with
    // two findings.
    if (!defect.mentions.empty()) {
        std::string messages;
        for (const TCheckFinding& finding : findings) messages += finding.Message + "\n";
        EXPECT_NE(messages.find(defect.mentions), std::string::npos) << messages;
    }
}

INSTANTIATE_TEST_SUITE_P(Defects, CheckDefectTest,
                         testing::Combine(testing::ValuesIn(kDefects),
                                          testing::Values(Order::Little, Order::Big)),
                         [](const auto& info) {
                             // Gives names such as bitpix_little and bitpix_big. Without the
                             // suffix both orders would share one name, which GoogleTest rejects.
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) == Order::Little ? "_little" : "_big");
                         });

// Offsets 42 and 46 are dim[1] and dim[3], and 80 and 84 are pixdim[1] and pixdim[2]. The vector
// also fixes the order: dim findings before pixdim, and rising indexes within each rule.
TEST(Checks, EachBadDimensionIsItsOwnFinding) {
    HeaderImage image = GoodHeader(Order::Little);
    image.SetInt16(42, 0).SetInt16(46, -1).SetSingle(80, 0).SetSingle(84, kNaN);
    std::vector<std::string_view> fields;
    // The views collected here are compared after the findings are gone, so Field must refer to
    // storage that outlives them.
    for (const TCheckFinding& finding : CheckHeader(InputOf(image, kGoodImageSize)))
        fields.push_back(finding.Field);
    EXPECT_EQ(fields, (std::vector<std::string_view>{"dim.dim[1]", "dim.dim[3]", "dim.pixdim[1]",
                                                     "dim.pixdim[2]"}));
}

// Code 3 has no bit size, so bitpix adds nothing and two findings remain. The missing image file
// concerns no header field, hence its empty Field.
TEST(Checks, FieldsAreCatalogueNamesOrEmpty) {
    HeaderImage image = GoodHeader(Order::Big);
    image.SetInt16(70, 3);
    THeaderCheckInput input = InputOf(image, kGoodImageSize);
    input.Image.Found = false;
    const TCheckFindings findings = CheckHeader(input);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0], (TCheckFinding{Error, "datatype", "dim.datatype",
                                          "datatype is 3, not a voxel type code of Analyze 7.5"}));
    EXPECT_EQ(findings[1].Field, "");
}

TEST(Checks, SizeofHdrGivesBothReadings) {
    HeaderImage image = GoodHeader(Order::Little);
    // The bytes 01 00 00 00 read 1 in little-endian order and 0x01000000 = 16777216 in big-endian
    // order. With no byte order known, the remaining fields must not be judged, so one finding is
    // left.
    image.SetInt32(0, 1);
    const TCheckFindings findings = CheckHeader(InputOf(image, kGoodImageSize));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].Message,
              "sizeof_hdr reads 1 little-endian and 16777216 big-endian, 348 in neither byte "
              "order");
}

// insert returns false in its second member for an Id already seen. The count has to be raised
// with each new rule; kDefects expects findings from 18 different rules too, so a new rule calls
// for a row there.
TEST(Checks, RuleTableIdsAreUniqueAndDocumented) {
    std::set<std::string_view> ids;
    for (const TCheckRule& rule : HeaderCheckRules()) {
        EXPECT_TRUE(ids.insert(rule.Id).second) << rule.Id;
        EXPECT_FALSE(rule.Summary.empty()) << rule.Id;
        EXPECT_NE(rule.Check, nullptr) << rule.Id;
    }
    EXPECT_EQ(ids.size(), 18u);
}

// The checks read what the loader and the read hand over: a longer file's first bytes too.
TEST(CheckInput, LongerFileKeepsItsFirstBytes) {
    fixture::ScratchDir dir;
    HeaderImage image = GoodHeader(Order::Little);
    image.SetChars(344, std::string_view("n+1\0", 4));
    const auto& bytes = image.Bytes();
    std::string content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Four bytes and 64 more after the header bring the file to 348 + 4 + 64 = 416 bytes, the
    // number in the expected message.
    content.append(4 + 64, '\0');
    const std::string path = dir.Write("single.hdr", content);
    const THeaderRead read = ReadHeaderFile(path);
    // The two flags differ for a file that is too long: its first 348 bytes were read, but they
    // are not the whole file.
    EXPECT_TRUE(read.PrefixRead);
    EXPECT_FALSE(read.Complete);
    TAnalyzeHeaderLoader loader;
    loader.LoadFromRead(path, read);
    EXPECT_EQ(loader.Status, TLoadStatus::Error);
    // The loader ends in an error, yet the size check can still quote the magic, since the bytes
    // of the read reach it.
    const TCheckFindings findings = CheckHeader(HeaderCheckInput(loader, read));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].Message,
              "the file has 416 bytes and bytes 344-347 are \"n+1\": it looks like a single-file "
              "NIfTI-1 image, whose header is its first 348 bytes");
}

// path is expected even when found is false: it is then the name that was looked for first. That
// name follows the case of the extension letter by letter, so a.Hdr asks for a.Img.
struct ImageLookupCase {
    const char* label;
    std::vector<std::string> files;  // in the directory besides the header
    std::string header;
    bool found;
    std::string path;  // relative to the directory
};

class ImageLookupTest : public testing::TestWithParam<ImageLookupCase> {};

TEST_P(ImageLookupTest, FindsTheImageBesideTheHeader) {
    const ImageLookupCase& c = GetParam();
    fixture::ScratchDir dir;
    dir.Write(c.header, "h");
    // The content is as long as the file's name, so a.img has 5 bytes and Size can be checked
    // against the length of the expected path.
    for (const std::string& name : c.files) dir.Write(name, std::string(name.size(), 'i'));
    const TImageFile image = FindImageFile((dir.Path() / c.header).string());
    EXPECT_TRUE(image.LookedFor);
    EXPECT_EQ(image.Found, c.found);
    EXPECT_EQ(image.Path, (dir.Path() / c.path).string());
    if (c.found) {
        EXPECT_EQ(image.Size, static_cast<std::int64_t>(c.path.size()));
    }
}

// An exact match wins, as a.IMG does for a.HDR. Failing that, another case of the extension is
// accepted, and the first name in sorted order is taken: a.Img before a.img, since capitals sort
// first. The stem must match exactly. The rows need a file system that tells case apart.
INSTANTIATE_TEST_SUITE_P(
    Names, ImageLookupTest,
    testing::Values(ImageLookupCase{"same_case", {"a.img", "a.IMG"}, "a.hdr", true, "a.img"},
                    ImageLookupCase{"upper", {"a.img", "a.IMG"}, "a.HDR", true, "a.IMG"},
                    ImageLookupCase{"mixed_letters", {"a.iMg"}, "a.HdR", true, "a.iMg"},
                    ImageLookupCase{
                        "other_case_first_sorted", {"a.img", "a.Img"}, "a.HDR", true, "a.Img"},
                    ImageLookupCase{"stem_case_matters", {"A.img"}, "a.hdr", false, "a.img"},
                    ImageLookupCase{"none", {"a.im", "ab.img"}, "a.Hdr", false, "a.Img"}),
    [](const auto& info) { return std::string(info.param.label); });

// LookedFor false means that the name does not call for a search at all; LookedFor true with Found
// false means that the search came up empty. The folder b.img has the right name but is not a
// regular file.
TEST(ImageLookup, OnlyHeaderNamesAndRegularFiles) {
    EXPECT_FALSE(FindImageFile("/scans/brain.nii").LookedFor);
    EXPECT_FALSE(FindImageFile("-").LookedFor);
    fixture::ScratchDir dir;
    std::filesystem::create_directory(dir.Path() / "b.img");
    const TImageFile image = FindImageFile((dir.Path() / "b.hdr").string());
    EXPECT_TRUE(image.LookedFor);
    EXPECT_FALSE(image.Found);
}

TEST(ImageLookup, BareNameLooksInTheWorkingDirectory) {
    fixture::ScratchDir dir;
    dir.Write("c.IMG", "12345");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const TImageFile image = FindImageFile("c.hdr");
    // The working directory belongs to the whole process, so it is put back before the scratch
    // directory goes away and other tests run.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(image.Found);
    // The path stays as bare as the name given, with no directory put before it.
    EXPECT_EQ(image.Path, "c.IMG");
    EXPECT_EQ(image.Size, 5);
}

}  // namespace
