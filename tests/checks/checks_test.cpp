#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include <sys/stat.h>

#include "CheckFile.h"
#include "CheckFixture.h"
#include "GzipFixture.h"
#include "HeaderChecks.h"
#include "HeaderFixture.h"
#include "ImageFile.h"

namespace {

using fixture::GoodHeader;
using fixture::HeaderImage;
using fixture::Nifti2Image;
using fixture::Order;

// The image file of fixture::GoodHeader: 524288 bytes.
constexpr std::int64_t kGoodImageSize = 64 * 64 * 32 * 4;

THeaderCheckInput InputOf(const HeaderImage& image, std::int64_t imageSize) {
    THeaderCheckInput input;
    input.FileSize = 348;
    input.BytesRead = true;
    std::copy(image.Bytes().begin(), image.Bytes().end(), input.Bytes.begin());
    input.Layout = DetectLayout(input.Bytes);
    input.Image = {true, true, "/scans/brain.img", imageSize, {}, {}, {}, {}, {}, false};
    return input;
}

Order Opposite(Order order) {
    return order == Order::Little ? Order::Big : Order::Little;
}

using Expected = std::set<std::pair<std::string_view, TCheckSeverity>>;
using enum TCheckSeverity;

struct DefectCase {
    const char* label;
    std::function<void(HeaderImage&, THeaderCheckInput&, Order)> plant;
    Expected findings;
    std::string mentions = "";  // a piece of one finding's message
};

void PrintTo(const DefectCase& defect, std::ostream* out) {
    *out << defect.label;
}

// Writes the header again after `edit` changed its bytes, keeping the rest of the input.
void Rewrite(THeaderCheckInput& input, const HeaderImage& image) {
    std::copy(image.Bytes().begin(), image.Bytes().end(), input.Bytes.begin());
    input.Layout = DetectLayout(input.Bytes);
}

DefectCase Header(const char* label, std::function<void(HeaderImage&)> edit, Expected findings,
                  std::string mentions = "") {
    return {label,
            [edit](HeaderImage& image, THeaderCheckInput& input, Order) {
                edit(image);
                Rewrite(input, image);
            },
            std::move(findings), std::move(mentions)};
}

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

void Nothing(HeaderImage&) {}

// The NIfTI fixtures record where the brain lies, as a NIfTI writer should: qform_code 1 over
// the identity quaternion and GoodHeader's pixdim. Without it each would get nifti-no-xform.
void SoundQform(HeaderImage& image) {
    image.SetInt16(252, 1);
}

void PairMagic(HeaderImage& image) {
    image.SetChars(344, std::string_view("ni1\0", 4));
    SoundQform(image);
}

// A header as the command line loads it, then what the read found besides.
DefectCase Loaded(const char* label, std::function<void(HeaderImage&)> edit,
                  std::function<void(THeaderCheckInput&)> found, Expected findings,
                  std::string mentions = "") {
    return {label,
            [edit, found](HeaderImage& image, THeaderCheckInput& input, Order) {
                edit(image);
                Rewrite(input, image);
                found(input);
            },
            std::move(findings), std::move(mentions)};
}

// A single-file image whose voxels start at `voxOffset`, in a file of that many bytes more.
std::function<void(HeaderImage&)> SingleFile(float voxOffset) {
    return [voxOffset](HeaderImage& image) {
        image.SetChars(344, std::string_view("n+1\0", 4)).SetSingle(108, voxOffset);
        SoundQform(image);
    };
}

std::function<void(THeaderCheckInput&)> Holding(std::int64_t size, bool compressed = false) {
    return [size, compressed](THeaderCheckInput& input) {
        input.FileSize = size;
        input.Compressed = compressed;
        input.Image = {};  // a single file has none to look for
    };
}

// A pair header with the NIfTI-1 field at `edit` changed.
std::function<void(HeaderImage&)> Pair(std::function<void(HeaderImage&)> edit) {
    return [edit](HeaderImage& image) {
        PairMagic(image);
        edit(image);
    };
}

std::function<void(THeaderCheckInput&)> PairOf(std::int64_t size, std::uint8_t flag,
                                               TExtensionWalk walk = {}) {
    return [size, flag, walk](THeaderCheckInput& input) {
        input.FileSize = size;
        input.Extender = {flag, 0, 0, 0};
        input.Extensions = walk;
    };
}

std::function<void(THeaderCheckInput&)> Named(std::string name) {
    return [name](THeaderCheckInput& input) { input.Name = name; };
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

const DefectCase kDefects[] = {
    Header("good", Nothing, {}),
    {"short_file",
     [](HeaderImage&, THeaderCheckInput& input, Order) {
         input = THeaderCheckInput{100, false, {}, TMemoryLayout::None, input.Image};
     },
     {{"size", Error}},
     "the file has 100 bytes"},
    {"single_file_nifti",
     [](HeaderImage& image, THeaderCheckInput& input, Order) {
         image.SetChars(344, std::string_view("n+1\0", 4)).SetSingle(108, 352);
         Rewrite(input, image);
         input.FileSize = 352 + kGoodImageSize;
         input.Layout = TMemoryLayout::None;
     },
     {{"size", Error}},
     "single-file NIfTI-1"},
    Header("sizeof_hdr", [](HeaderImage& image) { image.SetInt32(0, 349); },
           {{"sizeof-hdr", Error}}),
    {"byte_order",
     [](HeaderImage& image, THeaderCheckInput& input, Order order) {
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
            PairMagic(image);
            image.SetInt16(252, 1).SetInt16(254, 2).SetSingle(112, 3);
        },
        // sform_code 2 over an all-zero srow: no sform at all. scl_slope is NIfTI's own
        // scaling, which spm-scale does not note.
        {{"nifti-pair", Note}, {"nifti-sform", Error}}),
    Header(
        "nifti_scaled_by_intercept",
        [](HeaderImage& image) {
            PairMagic(image);
            image.SetSingle(112, 1).SetSingle(116, -1024);
        },
        {{"nifti-pair", Note}}),
    Image("nifti_pair_datatype",
          [](HeaderImage& image) {
              PairMagic(image);
              image.SetInt16(70, 512).SetInt16(72, 16);
          },
          64 * 64 * 32 * 2, {{"nifti-pair", Note}}),
    Header("nifti_codes",
           [](HeaderImage& image) {
               PairMagic(image);
               image.SetInt16(254, 6);
           },
           {{"nifti-pair", Note}, {"nifti-codes", Warning}}),
    Header("nifti_qfac",
           [](HeaderImage& image) {
               PairMagic(image);
               image.SetInt16(252, 1).SetSingle(76, 0);
           },
           {{"nifti-pair", Note}, {"nifti-qfac", Warning}}),
    // Placed by an sform alone: diag(2, 2, 3), GoodHeader's voxel sizes.
    Header("nifti_qfac_without_qform",
           [](HeaderImage& image) {
               PairMagic(image);
               image.SetSingle(76, 0).SetInt16(252, 0).SetInt16(254, 1);
               image.SetSingle(280, 2).SetSingle(300, 2).SetSingle(320, 3);
           },
           {{"nifti-pair", Note}}),
    // A negative voxel size beside an sform of the same sizes: readers take its magnitude, so
    // the qform is not mirrored and the voxel sizes agree; the pixdim rule still warns.
    Header("nifti_pixdim_negative_beside_sform",
           [](HeaderImage& image) {
               PairMagic(image);
               image.SetSingle(80, -2).SetInt16(254, 1);
               image.SetSingle(280, 2).SetSingle(300, 2).SetSingle(320, 3);
           },
           {{"nifti-pair", Note}, {"pixdim", Warning}}),
    Header("nifti_sform_translation_nan",
           [](HeaderImage& image) {
               PairMagic(image);
               image.SetInt16(254, 1).SetSingle(280, 2).SetSingle(300, 2).SetSingle(320, 3);
               image.SetSingle(292, kNaN);
           },
           {{"nifti-pair", Note}, {"nifti-sform", Error}},
           "srow_x[3] is NaN while sform_code is 1: the sform places no voxel"),
    Header("nifti_sform_translation_infinite",
           [](HeaderImage& image) {
               PairMagic(image);
               image.SetInt16(254, 1).SetSingle(280, 2).SetSingle(300, 2).SetSingle(320, 3);
               image.SetSingle(324, -kInf);
           },
           {{"nifti-pair", Note}, {"nifti-sform", Error}}, "srow_z[3] is -Inf"),
    Header("nifti_quatern_offset_infinite", Pair([](HeaderImage& image) {
               image.SetSingle(272, kInf);
           }),
           {{"nifti-pair", Note}, {"nifti-quatern", Error}}, "qoffset_y is +Inf"),
    Header("nifti_single_in_header_file",
           [](HeaderImage& image) {
               image.SetChars(344, std::string_view("n+1\0", 4));
               SoundQform(image);
           },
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
              image.SetInt16(40, 2).SetInt16(42, 3).SetInt16(44, 3).SetInt16(70, 1).SetInt16(72, 1);
          },
          2, {}),
    Image("image_bits_short",
          [](HeaderImage& image) {
              image.SetInt16(40, 2).SetInt16(42, 3).SetInt16(44, 3).SetInt16(70, 1).SetInt16(72, 1);
          },
          1, {{"img-size", Error}}),
    Image("image_rgb", [](HeaderImage& image) { image.SetInt16(70, 128).SetInt16(72, 24); },
          64 * 64 * 32 * 3, {}),
    // 32767^7 voxels of 64 bits overflow 64-bit arithmetic.
    Image(
        "image_size_overflow",
        [](HeaderImage& image) {
            image.SetInt16(40, 7).SetInt16(70, 64).SetInt16(72, 64);
            for (std::size_t i = 1; i <= 7; ++i) image.SetInt16(40 + 2 * i, 32767);
        },
        kGoodImageSize, {{"img-size", Error}}, "more than 9223372036854775807"),
    // ---- the size of what the file holds
    Loaded("single_file", SingleFile(352), Holding(352 + kGoodImageSize), {}),
    Loaded("single_file_short", SingleFile(352), Holding(352 + kGoodImageSize - 1),
           {{"size", Error}},
           "the file has 524639 bytes, but the header describes 524640 (vox_offset 352 + "
           "64x64x32x1 voxels of 32 bits)"),
    Loaded("single_file_long", SingleFile(352), Holding(352 + kGoodImageSize + 1),
           {{"size", Warning}}, "more than the 524640"),
    Loaded("single_file_compressed_short", SingleFile(352), Holding(1000, true),
           {{"size", Error}}, "the file holds 1000 bytes once decompressed, but"),
    // Read no further than the header: too short cannot be told, and that is said; too long
    // can be told.
    Loaded("single_file_size_unknown", SingleFile(352),
           [](THeaderCheckInput& input) {
               Holding(353, true)(input);
               input.FileSizeAtLeast = true;
           },
           {{"size", Note}}, "the rest was not read"),
    Loaded("single_file_at_least_too_long", SingleFile(352),
           [](THeaderCheckInput& input) {
               Holding(1 << 20)(input);
               input.FileSizeAtLeast = true;
           },
           {{"size", Warning}}, "the file has at least 1048576 bytes, more than"),
    Loaded("pair_header_352", PairMagic, PairOf(352, 0), {{"nifti-pair", Note}}),
    Loaded("pair_header_350", PairMagic, PairOf(350, 0), {{"nifti-pair", Note}, {"size", Error}},
           "has 350 bytes; a NIfTI-1 pair header has 348 bytes, or 352"),
    Loaded("pair_header_longer_without_flag", PairMagic, PairOf(400, 0),
           {{"nifti-pair", Note}, {"size", Error}}, "extension flag (byte 348) is 0"),
    Loaded("pair_header_extensions", PairMagic, PairOf(400, 1, {true, 400, 2, std::nullopt}),
           {{"nifti-pair", Note}}),
    Loaded("pair_header_extensions_not_walked", PairMagic, PairOf(400, 1),
           {{"nifti-pair", Note}}),
    Loaded("pair_header_extension_size", PairMagic, PairOf(420, 1, {true, 384, 1, 20}),
           {{"nifti-pair", Note}, {"size", Error}},
           "the extension at byte 384 has esize 20, not a multiple of 16"),
    Loaded("pair_header_extension_past_end", PairMagic, PairOf(400, 1, {true, 352, 0, 64}),
           {{"nifti-pair", Note}, {"size", Error}}, "esize 64, which ends past the file's end"),
    Loaded("pair_header_extension_cut", PairMagic, PairOf(388, 1, {true, 384, 1, std::nullopt}),
           {{"nifti-pair", Note}, {"size", Error}}, "fewer than 8 bytes follow"),
    {"compressed_not_a_header",
     [](HeaderImage&, THeaderCheckInput& input, Order) {
         input.FileSize = 353;
         input.FileSizeAtLeast = true;
         input.Compressed = true;
         input.Layout = TMemoryLayout::None;
     },
     {{"size", Error}},
     "the file holds at least 353 bytes once decompressed; an Analyze 7.5 header has exactly 348"},
    {"nifti2",
     [](HeaderImage& image, THeaderCheckInput& input, Order) {
         image.SetInt32(0, 540);
         Rewrite(input, image);
         input.FileSize = 544;
     },
     {{"size", Error}},
     "sizeof_hdr reads 540, a NIfTI-2 header's"},
    // ---- NIfTI-1 rules
    Loaded("nifti_magic_nii_without_magic", Nothing, Named("brain.nii"),
           {{"nifti-magic", Error}}, "the name ends in .nii, but bytes 344-347 are \"\\0\\0\\0\\0\""),
    Loaded("nifti_magic_nii_with_pair_magic", PairMagic, Named("brain.NII.gz"),
           {{"nifti-pair", Note}, {"nifti-magic", Error}}, "ends in .nii.gz, but bytes 344-347 are \"ni1\\0\""),
    Loaded("nifti_magic_nii", SingleFile(352),
           [](THeaderCheckInput& input) {
               Holding(352 + kGoodImageSize)(input);
               input.Name = "brain.nii";
           },
           {}),
    Loaded("img_missing_not_a_regular_file", Nothing,
           [](THeaderCheckInput& input) {
               input.Image.Found = false;
               input.Image.NotRegular = "a FIFO";
           },
           {{"img-missing", Warning}}, "the image file brain.img is not a regular file (a FIFO)"),
    Loaded("nifti_magic_hdr_with_single_magic", SingleFile(352),
           [](THeaderCheckInput& input) {
               Holding(352 + kGoodImageSize)(input);
               input.Name = "brain.hdr.gz";
           },
           {{"nifti-magic", Warning}}, "the magic of a single-file image"),
    Header(
        "nifti_magic_one_byte_away",
        [](HeaderImage& image) { image.SetChars(344, std::string_view("ni1 ", 4)); },
        {{"nifti-magic", Warning}}, "bytes 344-347 are \"ni1 \", one byte away"),
    Header("nifti_magic_unprintable",
           [](HeaderImage& image) { image.SetChars(344, std::string_view("n+1\x7F", 4)); },
           {{"nifti-magic", Warning}}, "\"n+1\\x7F\""),
    Loaded("nifti_offset_below_352", SingleFile(344), Holding(344 + kGoodImageSize),
           {{"nifti-offset", Error}}, "vox_offset is 344, below 352"),
    Loaded("nifti_offset_not_a_multiple_of_16", SingleFile(360), Holding(360 + kGoodImageSize),
           {{"nifti-offset", Warning}}, "vox_offset is 360, not a multiple of 16"),
    // A pair header's offset into its image file wants the same multiple; Analyze has no word on
    // it.
    Image("nifti_offset_pair_not_a_multiple_of_16",
          Pair([](HeaderImage& image) { image.SetSingle(108, 360); }), kGoodImageSize + 360,
          {{"nifti-pair", Note}, {"nifti-offset", Warning}},
          "vox_offset is 360, not a multiple of 16"),
    Image("nifti_offset_pair_a_multiple_of_16",
          Pair([](HeaderImage& image) { image.SetSingle(108, 352); }), kGoodImageSize + 352,
          {{"nifti-pair", Note}}),
    Image("nifti_offset_analyze_not_judged", [](HeaderImage& image) { image.SetSingle(108, 360); },
          kGoodImageSize + 360, {}),
    Loaded("nifti_offset_fraction_is_vox_offsets", SingleFile(352.5f),
           Holding(353 + kGoodImageSize), {{"vox-offset", Warning}}),
    Header("nifti_codes_template", Pair([](HeaderImage& image) { image.SetInt16(254, 5); }),
           {{"nifti-pair", Note}, {"nifti-sform", Error}}),
    // A code that no reader takes records no orientation either.
    Header("nifti_codes_negative", Pair([](HeaderImage& image) { image.SetInt16(252, -1); }),
           {{"nifti-pair", Note}, {"nifti-codes", Warning}, {"nifti-no-xform", Note}},
           "qform_code (int16 at offset 252) is -1"),
    Loaded("nifti_codes_single_file",
           [](HeaderImage& image) {
               SingleFile(352)(image);
               image.SetInt16(254, 9);
           },
           Holding(352 + kGoodImageSize), {{"nifti-codes", Warning}}, "sform_code"),
    Loaded("nifti_qfac_single_file",
           [](HeaderImage& image) {
               SingleFile(352)(image);
               image.SetInt16(252, 1).SetSingle(76, 0);
           },
           Holding(352 + kGoodImageSize), {{"nifti-qfac", Warning}}),
    // The table shows -0.99999994 as -1.00000: the message says what readers make of it.
    Header("nifti_qfac_a_rounding_from_minus_one",
           Pair([](HeaderImage& image) { image.SetSingle(76, -0.99999994f); }),
           {{"nifti-pair", Note}, {"nifti-qfac", Warning}},
           "pixdim[0] is -0.99999994 while qform_code is 1: NIfTI-1 wants qfac exactly 1 or -1 "
           "there (readers take it for -1)"),
    Header("nifti_quatern_nan", Pair([](HeaderImage& image) { image.SetSingle(256, kNaN); }),
           {{"nifti-pair", Note}, {"nifti-quatern", Error}},
           "quatern_b is NaN while qform_code is 1"),
    Header("nifti_quatern_infinite", Pair([](HeaderImage& image) { image.SetSingle(276, -kInf); }),
           {{"nifti-pair", Note}, {"nifti-quatern", Error}}, "qoffset_z is -Inf"),
    Header("nifti_scale_intercept_nan",
           Pair([](HeaderImage& image) { image.SetSingle(112, 2).SetSingle(116, kNaN); }),
           {{"nifti-pair", Note}, {"nifti-scale", Error}},
           "scl_slope is 2 and scl_inter is NaN: NIfTI-1 readers compute NaN for every voxel"),
    Header("nifti_scale_intercept_infinite",
           Pair([](HeaderImage& image) { image.SetSingle(112, -1).SetSingle(116, -kInf); }),
           {{"nifti-pair", Note}, {"nifti-scale", Error}}),
    // A slope of 0 means no scaling at all.
    Header("nifti_scale_without_slope",
           Pair([](HeaderImage& image) { image.SetSingle(116, kNaN); }), {{"nifti-pair", Note}}),
    Image("nifti_datatype_binary",
          Pair([](HeaderImage& image) { image.SetInt16(70, 1).SetInt16(72, 1); }),
          64 * 64 * 32 / 8, {{"nifti-pair", Note}, {"nifti-datatype", Error}}),
    Header("nifti_units_spatial", Pair([](HeaderImage& image) { image.SetBytes(123, {2 | 16}); }),
           {{"nifti-pair", Note}}),
    Header("nifti_units_spatial_undefined",
           Pair([](HeaderImage& image) { image.SetBytes(123, {5 | 8}); }),
           {{"nifti-pair", Note}, {"nifti-units", Warning}},
           "xyzt_units (byte 123) is 13: its spatial unit (the low 3 bits) is 5"),
    Header("nifti_units_time_undefined",
           Pair([](HeaderImage& image) { image.SetBytes(123, {2 | 56}); }),
           {{"nifti-pair", Note}, {"nifti-units", Warning}}, "its time unit (the next 3 bits) is 56"),
    Header("nifti_units_top_bits", Pair([](HeaderImage& image) { image.SetBytes(123, {0x80}); }),
           {{"nifti-pair", Note}, {"nifti-units", Warning}}, "top 2 bits"),
    Header("nifti_intent_one", Pair([](HeaderImage& image) { image.SetInt16(68, 1); }),
           {{"nifti-pair", Note}, {"nifti-intent", Warning}}, "intent_code (int16 at offset 68) is 1"),
    Header("nifti_intent_past_the_last",
           Pair([](HeaderImage& image) { image.SetInt16(68, 1012); }),
           {{"nifti-pair", Note}, {"nifti-intent", Warning}}),
    Header("nifti_intent_shape", Pair([](HeaderImage& image) { image.SetInt16(68, 2005); }),
           {{"nifti-pair", Note}}),
    // FSL's and CIFTI-2's codes, named as nibabel names them, and the rest of the blocks that
    // FSL and CIFTI-2 keep for their own codes.
    Header("nifti_intent_fsl_first", Pair([](HeaderImage& image) { image.SetInt16(68, 2006); }),
           {{"nifti-pair", Note}}),
    Header("nifti_intent_fsl_topup", Pair([](HeaderImage& image) { image.SetInt16(68, 2018); }),
           {{"nifti-pair", Note}}),
    Header("nifti_intent_fsl_block", Pair([](HeaderImage& image) { image.SetInt16(68, 2010); }),
           {{"nifti-pair", Note}}),
    Header("nifti_intent_past_fsl", Pair([](HeaderImage& image) { image.SetInt16(68, 2019); }),
           {{"nifti-pair", Note}, {"nifti-intent", Warning}},
           "not an intent code of NIfTI-1, FSL or CIFTI-2 (0, 2 to 24, 1001 to 1011, 2001 to "
           "2018, 3000 to 3099)"),
    Header("nifti_intent_cifti_dense", Pair([](HeaderImage& image) { image.SetInt16(68, 3001); }),
           {{"nifti-pair", Note}}),
    Header("nifti_intent_cifti_last", Pair([](HeaderImage& image) { image.SetInt16(68, 3012); }),
           {{"nifti-pair", Note}}),
    Header("nifti_intent_cifti_block", Pair([](HeaderImage& image) { image.SetInt16(68, 3005); }),
           {{"nifti-pair", Note}}),
    Header("nifti_intent_cifti_block_end",
           Pair([](HeaderImage& image) { image.SetInt16(68, 3099); }), {{"nifti-pair", Note}}),
    Header("nifti_intent_past_cifti", Pair([](HeaderImage& image) { image.SetInt16(68, 3100); }),
           {{"nifti-pair", Note}, {"nifti-intent", Warning}}),
    Header("nifti_slice", Pair([](HeaderImage& image) { image.SetBytes(122, {7}); }),
           {{"nifti-pair", Note}, {"nifti-slice", Warning}}, "slice_code (byte 122) is 7"),
    Header("nifti_no_xform", Pair([](HeaderImage& image) { image.SetInt16(252, 0); }),
           {{"nifti-pair", Note}, {"nifti-no-xform", Note}},
           "neither qform_code nor sform_code is a transform code above 0: no orientation is recorded"),
    Loaded("nifti_no_xform_single_file",
           [](HeaderImage& image) {
               SingleFile(352)(image);
               image.SetInt16(252, 0);
           },
           Holding(352 + kGoodImageSize), {{"nifti-no-xform", Note}}),
    // CIFTI places its data by its extension's XML, not by a transform, and its code is known.
    Header("nifti_no_xform_cifti",
           Pair([](HeaderImage& image) { image.SetInt16(252, 0).SetInt16(68, 3006); }),
           {{"nifti-pair", Note}}),
    // Analyze headers keep their own meanings in those bytes.
    Header("nifti_rules_skip_analyze",
           [](HeaderImage& image) {
               image.SetBytes(122, {7, 0x80}).SetInt16(68, 1).SetSingle(116, kNaN);
           },
           {}),
    {"image_compressed_short",
     [](HeaderImage&, THeaderCheckInput& input, Order) {
         input.Image.Path = "/scans/brain.img.gz";
         input.Image.Size = kGoodImageSize - 1;
     },
     {{"img-size", Error}},
     "the image file brain.img.gz holds 524287 bytes once decompressed, but"},
    // A failed dim or bitpix leaves nothing to compute the image size from.
    Image("image_not_sized_after_dim", [](HeaderImage& image) { image.SetInt16(44, 0); }, 5,
          {{"dim", Error}}),
    Image("image_not_sized_after_bitpix", [](HeaderImage& image) { image.SetInt16(72, 8); }, 5,
          {{"bitpix", Error}}),
};

class CheckDefectTest : public testing::TestWithParam<std::tuple<DefectCase, Order>> {};

TEST_P(CheckDefectTest, GivesExactlyItsRules) {
    const auto& [defect, order] = GetParam();
    HeaderImage image = GoodHeader(order);
    THeaderCheckInput input = InputOf(image, kGoodImageSize);
    defect.plant(image, input, order);
    const TCheckFindings findings = CheckHeader(input);
    Expected found;
    for (const TCheckFinding& finding : findings) found.insert({finding.Rule, finding.Severity});
    EXPECT_EQ(found, defect.findings);
    EXPECT_EQ(findings.size(), defect.findings.size()) << "one finding per rule";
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
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) == Order::Little ? "_little" : "_big");
                         });

// The NIfTI code rules' messages, whole: a NIfTI-1 header names the field where NIfTI-1 keeps it
// (an int16, or a byte read 0 to 255), a NIfTI-2 header where NIfTI-2 keeps it (an int32), and
// both list the codes that the field's table names. An empty message: the rule finds nothing.
struct CodeMessageCase {
    const char* label;
    std::string_view rule;
    std::size_t nifti1Offset;
    bool nifti1Byte;
    std::size_t nifti2Offset;
    std::int16_t value;
    std::string nifti1;
    std::string nifti2;
};

void PrintTo(const CodeMessageCase& c, std::ostream* out) {
    *out << c.label;
}

const std::string kIntentCodes =
    ", not an intent code of NIfTI-1, FSL or CIFTI-2 (0, 2 to 24, 1001 to 1011, 2001 to 2018, "
    "3000 to 3099)";
const std::string kUndefinedUnits =
    ": its spatial unit (the low 3 bits) is 5, not one of 0 to 3; its time unit (the next 3 "
    "bits) is 56, not one of 0, 8, 16, 24, 32, 40 or 48";

const CodeMessageCase kCodeMessages[] = {
    {"qform_negative", "nifti-codes", 252, false, 344, -1,
     "qform_code (int16 at offset 252) is -1, outside 0..5",
     "qform_code (int32 at offset 344) is -1, outside 0..5"},
    {"sform_past_template", "nifti-codes", 254, false, 348, 6,
     "sform_code (int16 at offset 254) is 6, outside 0..5",
     "sform_code (int32 at offset 348) is 6, outside 0..5"},
    {"sform_template", "nifti-codes", 254, false, 348, 5, "", ""},
    {"intent_one", "nifti-intent", 68, false, 504, 1,
     "intent_code (int16 at offset 68) is 1" + kIntentCodes,
     "intent_code (int32 at offset 504) is 1" + kIntentCodes},
    {"intent_negative", "nifti-intent", 68, false, 504, -3,
     "intent_code (int16 at offset 68) is -3" + kIntentCodes,
     "intent_code (int32 at offset 504) is -3" + kIntentCodes},
    {"slice_past_the_last", "nifti-slice", 122, true, 496, 7,
     "slice_code (byte 122) is 7, not a NIfTI-1 slice order code (0 to 6)",
     "slice_code (int32 at offset 496) is 7, not a NIfTI-1 slice order code (0 to 6)"},
    {"slice_last", "nifti-slice", 122, true, 496, 6, "", ""},
    {"units_undefined", "nifti-units", 123, true, 500, 5 | 56,
     "xyzt_units (byte 123) is 61" + kUndefinedUnits,
     "xyzt_units (int32 at offset 500) is 61" + kUndefinedUnits},
    {"units_last_of_each", "nifti-units", 123, true, 500, 3 | 48, "", ""},
    // A byte has 2 bits above the units' 6, an int32 26.
    {"units_unused_bits", "nifti-units", 123, true, 500, 0x82,
     "xyzt_units (byte 123) is 130: its top 2 bits, which no unit uses, are set",
     "xyzt_units (int32 at offset 500) is 130: its top 26 bits, which no unit uses, are set"},
};

std::vector<std::string> MessagesOf(const TCheckFindings& findings, std::string_view rule) {
    std::vector<std::string> messages;
    for (const TCheckFinding& finding : findings)
        if (finding.Rule == rule) messages.push_back(finding.Message);
    return messages;
}

std::vector<std::string> Only(const std::string& message) {
    return message.empty() ? std::vector<std::string>{} : std::vector<std::string>{message};
}

class CodeMessageTest : public testing::TestWithParam<std::tuple<CodeMessageCase, Order>> {};

TEST_P(CodeMessageTest, NamesTheFieldWhereItsFormatKeepsItAndTheCodesOfItsTable) {
    const auto& [c, order] = GetParam();
    HeaderImage nifti1 = GoodHeader(order);
    PairMagic(nifti1);
    if (c.nifti1Byte)
        nifti1.SetBytes(c.nifti1Offset, {static_cast<std::uint8_t>(c.value)});
    else
        nifti1.SetInt16(c.nifti1Offset, c.value);
    EXPECT_EQ(MessagesOf(CheckHeader(InputOf(nifti1, kGoodImageSize)), c.rule), Only(c.nifti1));
    Nifti2Image nifti2(order);
    THeaderCheckInput input = fixture::Nifti2PairCheckInput(nifti2);
    nifti2.Int32(c.nifti2Offset, c.value);
    input.Nifti2Bytes = nifti2.Bytes();
    EXPECT_EQ(MessagesOf(CheckHeader(input), c.rule), Only(c.nifti2));
}

INSTANTIATE_TEST_SUITE_P(Codes, CodeMessageTest,
                         testing::Combine(testing::ValuesIn(kCodeMessages),
                                          testing::Values(Order::Little, Order::Big)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) == Order::Little ? "_little" : "_big");
                         });

TEST(Checks, EachBadDimensionIsItsOwnFinding) {
    HeaderImage image = GoodHeader(Order::Little);
    image.SetInt16(42, 0).SetInt16(46, -1).SetSingle(80, 0).SetSingle(84, kNaN);
    std::vector<std::string_view> fields;
    for (const TCheckFinding& finding : CheckHeader(InputOf(image, kGoodImageSize)))
        fields.push_back(finding.Field);
    EXPECT_EQ(fields, (std::vector<std::string_view>{"dim.dim[1]", "dim.dim[3]", "dim.pixdim[1]",
                                                     "dim.pixdim[2]"}));
}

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
    image.SetInt32(0, 1);
    const TCheckFindings findings = CheckHeader(InputOf(image, kGoodImageSize));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].Message,
              "sizeof_hdr reads 1 little-endian and 16777216 big-endian, 348 in neither byte "
              "order");
}

TEST(Checks, RuleTableIdsAreUniqueAndDocumented) {
    std::set<std::string_view> ids;
    for (const TCheckRule& rule : HeaderCheckRules()) {
        EXPECT_TRUE(ids.insert(rule.Id).second) << rule.Id;
        EXPECT_FALSE(rule.Summary.empty()) << rule.Id;
        EXPECT_NE(rule.Check, nullptr) << rule.Id;
    }
    EXPECT_EQ(ids.size(), 44u);
}

// The checks read what the loader and the read hand over: a longer file's first bytes too.
TEST(CheckInput, LongerFileKeepsItsFirstBytes) {
    fixture::ScratchDir dir;
    HeaderImage image = GoodHeader(Order::Little);
    image.SetChars(344, std::string_view("n+1\0", 4));
    const auto& bytes = image.Bytes();
    std::string content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    content.append(4 + 64, '\0');
    const std::string path = dir.Write("single.hdr", content);
    const THeaderRead read = ReadHeaderFile(path);
    EXPECT_TRUE(read.PrefixRead);
    EXPECT_FALSE(read.Complete);
    TAnalyzeHeaderLoader loader;
    loader.LoadFromRead(path, read);
    EXPECT_EQ(loader.Status, TLoadStatus::Error);
    const TCheckFindings findings = CheckHeader(HeaderCheckInput(loader, read));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].Message,
              "the file has 416 bytes and bytes 344-347 are \"n+1\": it looks like a single-file "
              "NIfTI-1 image, whose header is its first 348 bytes");
}

// What the command line hands over for a file read to its end and loaded by what it holds.
struct FileCase {
    const char* label;
    const char* name;
    std::string content;
    bool compressed;
    Expected findings;
    std::string mentions = "";
};

std::string Text(const HeaderImage& image) {
    return {reinterpret_cast<const char*>(image.Bytes().data()), image.Bytes().size()};
}

std::vector<FileCase> FileCases(Order order) {
    HeaderImage single = GoodHeader(order);
    single.SetChars(344, std::string_view("n+1\0", 4)).SetSingle(108, 352);
    SoundQform(single);
    const std::string voxels(kGoodImageSize, '\x11');
    const std::string singleFile = Text(single) + std::string(4, '\0') + voxels;
    HeaderImage pair = GoodHeader(order);
    PairMagic(pair);
    HeaderImage extension(order);  // esize 32, ecode 4: written as numbers in `order`
    extension.SetInt32(0, 32).SetInt32(4, 4).SetInt32(8, 20);
    const std::string extensionFlag("\1\0\0\0", 4);
    HeaderImage nifti2(order);
    nifti2.SetInt32(0, 540);
    return {
        {"single", "brain.nii", singleFile, false, {}},
        {"single_compressed", "brain.nii.gz", singleFile, true, {}},
        {"single_compressed_short",
         "brain.nii.gz",
         singleFile.substr(0, singleFile.size() - 1),
         true,
         {{"size", Error}},
         "the file holds 524639 bytes once decompressed, but"},
        {"pair_header_352",
         "brain.hdr.gz",
         Text(pair) + std::string(4, '\0'),
         true,
         {{"nifti-pair", Note}}},
        {"pair_header_extension",
         "brain.hdr",
         Text(pair) + extensionFlag + Text(extension).substr(0, 32),
         false,
         {{"nifti-pair", Note}}},
        {"pair_header_extension_too_small",
         "brain.hdr",
         Text(pair) + extensionFlag + Text(extension).substr(8, 32),
         true,
         {{"nifti-pair", Note}, {"size", Error}, {"nifti-ext-size", Error}},
         "has esize 20"},
        {"nifti2",
         "brain.nii",
         Text(nifti2) + std::string(200, '\0'),
         false,
         {{"size", Error}},
         "NIfTI-2"},
    };
}

TEST(CheckInput, FilesAsTheCommandLineReadsThem) {
    fixture::ScratchDir dir;
    for (const Order order : {Order::Little, Order::Big}) {
        for (const FileCase& c : FileCases(order)) {
            const std::string path =
                dir.Write(c.name, c.compressed ? fixture::Gzip(c.content) : c.content);
            const THeaderRead read = ReadHeaderFile(path, TReadExtent::Whole);
            TAnalyzeHeaderLoader loader;
            loader.LoadFromRead(path, read, TAcceptance::HeaderFirst);
            const TCheckFindings findings = CheckHeader(HeaderCheckInput(loader, read));
            Expected found;
            std::string messages;
            for (const TCheckFinding& finding : findings) {
                found.insert({finding.Rule, finding.Severity});
                messages += finding.Message + "\n";
            }
            EXPECT_EQ(found, c.findings) << c.label << "\n" << messages;
            EXPECT_NE(messages.find(c.mentions), std::string::npos) << c.label << "\n" << messages;
        }
    }
}

// A compressed single file as the checks see it without --data: from its gzip trailer's size
// where that agrees with the header, inflated whole where it does not, when the findings must be
// those of the whole read.
struct TrailerCase {
    const char* label;
    std::function<std::string(const std::string& content)> store;
    bool trusted;        // the trailer's size was taken, and the content not inflated
    bool likeWholeRead;  // findings and load as the whole read's
    std::function<std::string()> content =
        nullptr;  // the single file's content, if not the good one
};

std::string GoodSingleFile() {
    HeaderImage single = GoodHeader(Order::Little);
    single.SetChars(344, std::string_view("n+1\0", 4)).SetSingle(108, 352);
    SoundQform(single);
    return Text(single) + std::string(4, '\0') + fixture::Varied(kGoodImageSize);
}

// A header that describes 2^32 bytes more than its 2^17 voxels of 8 bits: 512x256x9x3641 of
// them, since 2^17 * 9 * 3641 = 2^32 + 2^17.
std::string DescribesFourGibMore() {
    HeaderImage single = GoodHeader(Order::Little);
    const std::int16_t dims[] = {4, 512, 256, 9, 3641};
    for (std::size_t i = 0; i < std::size(dims); ++i) single.SetInt16(40 + 2 * i, dims[i]);
    single.SetInt16(70, 2).SetInt16(72, 8);
    single.SetChars(344, std::string_view("n+1\0", 4)).SetSingle(108, 352);
    SoundQform(single);
    return Text(single) + std::string(4, '\0') + fixture::Varied(std::size_t{1} << 17);
}

std::string FlipInTheMiddle(std::string stored) {
    stored[stored.size() / 2] = static_cast<char>(stored[stored.size() / 2] ^ 0x10);
    return stored;
}

TEST(CheckInput, CompressedSizeFromTheTrailer) {
    using fixture::Gzip;
    const std::vector<TrailerCase> cases = {
        {"whole", [](const std::string& c) { return Gzip(c); }, true, true},
        {"cut",
         [](const std::string& c) {
             const std::string z = Gzip(c);
             return z.substr(0, z.size() - 30);
         },
         false, true},
        // The trailer agrees: only the CRC, which the whole inflate checks, could tell.
        {"bit_flipped_in_the_data", [](const std::string& c) { return FlipInTheMiddle(Gzip(c)); },
         true, false},
        {"two_members",
         [](const std::string& c) { return Gzip(c.substr(0, 400)) + Gzip(c.substr(400)); }, false,
         true},
        // The last member alone holds what the header describes: only the whole inflate tells.
        {"two_members_the_last_matching", [](const std::string& c) { return Gzip(c) + Gzip(c); },
         true, false},
        {"zeros_after_the_member",
         [](const std::string& c) { return Gzip(c) + std::string(8, '\0'); }, false, true},
        {"bytes_after_the_member", [](const std::string& c) { return Gzip(c) + "trailing"; }, false,
         true},
        {"header_describes_more",
         [](const std::string& c) { return Gzip(c.substr(0, c.size() - 4)); }, false, true},
        {"header_describes_less", [](const std::string& c) { return Gzip(c + "more"); }, false,
         true},
        {"unknown_datatype",
         [](const std::string& c) {
             std::string unknown = c;
             unknown[70] = unknown[71] = '\0';
             return Gzip(unknown);
         },
         false, true},
        // ISIZE is the size modulo 2^32, as it is of a content past 4 GiB.
        {"header_describes_four_gib_more", [](const std::string& c) { return Gzip(c); }, true,
         false, DescribesFourGibMore},
    };
    fixture::ScratchDir dir;
    const std::string good = GoodSingleFile();
    for (const TrailerCase& c : cases) {
        const std::string path =
            dir.Write(std::string(c.label) + ".nii.gz", c.store(c.content ? c.content() : good));
        TFileToCheck byTrailer{path, ReadHeaderFile(path, TReadExtent::WholeByTrailer),
                               LocalPlace(path)};
        TFileToCheck byWhole{path, ReadHeaderFile(path, TReadExtent::Whole), LocalPlace(path)};
        EXPECT_FALSE(byWhole.Read.TrailerSize) << c.label;
        const TFileCheck trailerCheck = CheckFile(byTrailer, false, nullptr);
        const TFileCheck wholeCheck = CheckFile(byWhole, false, nullptr);
        EXPECT_EQ(byTrailer.Read.TrailerSize.has_value(), c.trusted) << c.label;
        const bool alike = trailerCheck.Findings == wholeCheck.Findings &&
                           trailerCheck.Loader.Status == wholeCheck.Loader.Status &&
                           trailerCheck.Loader.LoadError == wholeCheck.Loader.LoadError &&
                           byTrailer.Read.ContentSize == byWhole.Read.ContentSize;
        EXPECT_EQ(alike, c.likeWholeRead) << c.label;
        if (c.trusted) {
            // What the header describes, taken as the content's size, judged as a sound file.
            EXPECT_FALSE(byTrailer.Read.ContentSize.AtLeast) << c.label;
            EXPECT_EQ(trailerCheck.Loader.Status, TLoadStatus::OK) << c.label;
            for (const TCheckFinding& finding : trailerCheck.Findings)
                EXPECT_NE(finding.Rule, "size") << c.label << ": " << finding.Message;
        }
    }
}

// The image file beside a pair header, compressed: measured by its trailer as a single file is.
TEST(CheckInput, CompressedImageSizeFromTheTrailer) {
    using fixture::Gzip;
    const std::string voxels = fixture::Varied(kGoodImageSize);
    const std::vector<TrailerCase> cases = {
        {"whole", [](const std::string& c) { return Gzip(c); }, true, true},
        {"cut",
         [](const std::string& c) {
             const std::string z = Gzip(c);
             return z.substr(0, z.size() - 30);
         },
         false, true},
        {"bit_flipped_in_the_data", [](const std::string& c) { return FlipInTheMiddle(Gzip(c)); },
         true, false},
        {"two_members",
         [](const std::string& c) { return Gzip(c.substr(0, 400)) + Gzip(c.substr(400)); }, false,
         true},
        {"bytes_after_the_member", [](const std::string& c) { return Gzip(c) + "trailing"; }, false,
         true},
        {"header_describes_more",
         [](const std::string& c) { return Gzip(c.substr(0, c.size() - 4)); }, false, true},
        {"not_compressed", [](const std::string& c) { return c; }, false, true},
    };
    fixture::ScratchDir dir;
    for (const TrailerCase& c : cases) {
        const std::string header =
            dir.Write(std::string(c.label) + ".hdr.gz", Gzip(Text(GoodHeader(Order::Little))));
        dir.Write(std::string(c.label) + ".img.gz", c.store(voxels));
        TImageFinder finder(LocalSource());
        TFileToCheck byTrailer{header, ReadHeaderFile(header, TReadExtent::WholeByTrailer),
                               LocalPlace(header)};
        byTrailer.Place.Image =
            finder.Find(LocalLocation(header), nullptr, TImageMeasure::ByTrailer);
        TFileToCheck byWhole{header, ReadHeaderFile(header, TReadExtent::Whole),
                             LocalPlace(header)};
        byWhole.Place.Image = finder.Find(LocalLocation(header));
        EXPECT_FALSE(byWhole.Place.Image.TrailerSize) << c.label;
        const TFileCheck trailerCheck = CheckFile(byTrailer, false, nullptr);
        const TFileCheck wholeCheck = CheckFile(byWhole, false, nullptr);
        EXPECT_EQ(byTrailer.Place.Image.TrailerSize.has_value(), c.trusted) << c.label;
        const bool alike = trailerCheck.Findings == wholeCheck.Findings &&
                           byTrailer.Place.Image.Size == byWhole.Place.Image.Size &&
                           byTrailer.Place.Image.SizeError == byWhole.Place.Image.SizeError;
        EXPECT_EQ(alike, c.likeWholeRead) << c.label;
        if (c.trusted) {
            EXPECT_EQ(byTrailer.Place.Image.Size, kGoodImageSize) << c.label;
            EXPECT_TRUE(trailerCheck.Findings.empty()) << c.label;
        }
    }
}

TEST(CheckInput, AStreamHasNoTrailerToRead) {
    const std::string stored = fixture::Gzip(GoodSingleFile());
    std::FILE* stream = ::fmemopen(const_cast<char*>(stored.data()), stored.size(), "rb");
    ASSERT_NE(stream, nullptr);
    const THeaderRead read = ReadHeader(*OpenStream(stream), TReadExtent::WholeByTrailer);
    std::fclose(stream);
    EXPECT_TRUE(read.Compressed);
    EXPECT_FALSE(read.TrailerSize);
    EXPECT_TRUE(read.ContentSize.AtLeast);
}

// An extension's bytes: esize and ecode in `order`, then its content zero-padded to esize; of
// them the first `written` only, for an extension that the file cuts short.
std::string Extension(Order order, std::int32_t esize, std::int32_t ecode,
                      std::string_view content = "", std::size_t written = SIZE_MAX) {
    HeaderImage numbers(order);
    numbers.SetInt32(0, esize).SetInt32(4, ecode);
    std::string bytes = Text(numbers).substr(0, 8);
    bytes += content;
    const std::size_t size = std::max<std::size_t>(8, static_cast<std::size_t>(std::max(esize, 0)));
    bytes.resize(std::min(written, std::max(size, bytes.size())), '\0');
    return bytes;
}

// A single file whose area (after the flag) holds `area` and whose voxels start at `voxOffset`,
// or 352 past the area when none is given.
struct ExtensionFileCase {
    const char* label;
    std::uint8_t flag;
    std::function<std::string(Order)> area;
    std::optional<float> voxOffset;
    Expected findings;
    std::string mentions = "";
};

constexpr std::string_view kCiftiSeries =
    "<CIFTI Version=\"2\"><Matrix><MatrixIndicesMap AppliesToMatrixDimension=\"0\" "
    "IndicesMapToDataType=\"CIFTI_INDEX_TYPE_SERIES\" NumberOfSeriesPoints=\"5\" "
    "SeriesExponent=\"0\" SeriesStart=\"0\" SeriesStep=\"1\" SeriesUnit=\"SECOND\"/>"
    "</Matrix></CIFTI>";

const ExtensionFileCase kExtensionFiles[] = {
    {"no_extension", 0, [](Order) { return std::string(); }, {}, {}},
    {"flag_without_room",
     1,
     [](Order) { return std::string(); },
     {},
     {{"nifti-ext-room", Warning}},
     "vox_offset 352 leaves no byte"},
    {"zero_padding_after_flag", 1, [](Order) { return std::string(16, '\0'); }, {}, {}},
    {"two_good",
     1,
     [](Order o) {
         return Extension(o, 32, 6, "a comment") +
                Extension(o, 48, 4, "<?xml version=\"1.0\"?><AFNI_attributes/>");
     },
     {},
     {}},
    {"esize_20",
     1,
     [](Order o) { return Extension(o, 20, 6, "twelve bytes") + std::string(12, '\0'); },
     {},
     {{"nifti-ext-size", Error}},
     "has esize 20"},
    {"esize_0",
     1,
     [](Order o) { return Extension(o, 0, 6) + std::string(8, 'x'); },
     {},
     {{"nifti-ext-size", Error}},
     "nothing after it is read"},
    {"esize_negative",
     1,
     [](Order o) { return Extension(o, -16, 6) + std::string(8, '\0'); },
     {},
     {{"nifti-ext-size", Error}},
     "esize -16"},
    {"overrun",
     1,
     [](Order o) { return Extension(o, 64, 6, "long", 32); },
     {},
     {{"nifti-ext-overrun", Error}},
     "32 bytes past vox_offset 384"},
    {"huge_esize",
     1,
     [](Order o) { return Extension(o, 0x7FFFFFF0, 6, "x", 16); },
     {},
     {{"nifti-ext-overrun", Error}}},
    {"trailing",
     1,
     [](Order o) { return Extension(o, 32, 6, "a comment") + std::string("\1\2\0\3", 4); },
     {},
     {{"nifti-ext-trailing", Warning}, {"nifti-offset", Warning}},
     "3 of the bytes"},
    {"unknown_ecode",
     1,
     [](Order o) { return Extension(o, 16, 37, "x"); },
     {},
     {{"nifti-ext-code", Note}},
     "ecode 37"},
    {"cifti_not_well_formed",
     1,
     [](Order o) { return Extension(o, 48, 32, "<CIFTI><Matrix></CIFTI>"); },
     {},
     {{"nifti-ext-cifti", Error}},
     "mismatched tag"},
    {"cifti_dimension_disagrees",
     1,
     [](Order o) { return Extension(o, 256, 32, kCiftiSeries); },
     {},
     {{"nifti-ext-cifti", Error}},
     "dimension 0 holds 5 (series), but dim[5] is 1 (past dim[0])"},
    {"mrs_good",
     1,
     [](Order o) { return Extension(o, 64, 44, R"({"SpectrometerFrequency": [123.2]})"); },
     {},
     {}},
    {"mrs_not_json",
     1,
     [](Order o) { return Extension(o, 64, 44, R"({"SpectrometerFrequency": [123.2)"); },
     {},
     {{"nifti-ext-mrs", Error}},
     "is not JSON that parses"},
    {"text_not_utf8", 1, [](Order o) { return Extension(o, 16, 6, "\xff\xfe"); }, {}, {}},
    // The file ends before vox_offset: the size rule says so, and no extension rule guesses.
    {"file_ends_inside",
     1,
     [](Order o) { return Extension(o, 32, 6, "x", 20); },
     400.0f,
     {{"size", Error}}},
};

TEST(CheckInput, ExtensionAreasAsReadFromFiles) {
    fixture::ScratchDir dir;
    for (const Order order : {Order::Little, Order::Big}) {
        for (const ExtensionFileCase& c : kExtensionFiles) {
            const std::string area = c.area(order);
            HeaderImage header = GoodHeader(order);
            header.SetInt16(42, 2).SetInt16(44, 2).SetInt16(46, 2);
            const float voxOffset = c.voxOffset.value_or(352.0f + static_cast<float>(area.size()));
            header.SetChars(344, std::string_view("n+1\0", 4)).SetSingle(108, voxOffset);
            SoundQform(header);
            const std::string voxels(c.voxOffset ? 0 : 2 * 2 * 2 * 4, '\0');
            const std::string content = Text(header) + std::string(1, static_cast<char>(c.flag)) +
                                        std::string(3, '\0') + area + voxels;
            for (const bool compressed : {false, true}) {
                const std::string label = std::string(c.label) +
                                          (order == Order::Big ? " big" : " little") +
                                          (compressed ? " gzip" : "");
                const std::string path = dir.Write(compressed ? "x.nii.gz" : "x.nii",
                                                   compressed ? fixture::Gzip(content) : content);
                const THeaderRead read = ReadHeaderFile(path, TReadExtent::Whole);
                TAnalyzeHeaderLoader loader;
                loader.LoadFromRead(path, read, TAcceptance::NiftiHeaderFirst);
                Expected found;
                std::string messages;
                for (const TCheckFinding& finding : CheckHeader(HeaderCheckInput(loader, read))) {
                    found.insert({finding.Rule, finding.Severity});
                    messages += finding.Message + "\n";
                }
                EXPECT_EQ(found, c.findings) << label << "\n" << messages;
                EXPECT_NE(messages.find(c.mentions), std::string::npos) << label << "\n"
                                                                        << messages;
            }
        }
    }
}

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
    for (const std::string& name : c.files) dir.Write(name, std::string(name.size(), 'i'));
    const TImageFile image = FindImageFile((dir.Path() / c.header).string());
    EXPECT_TRUE(image.LookedFor);
    EXPECT_EQ(image.Found, c.found);
    EXPECT_EQ(image.Path, (dir.Path() / c.path).string());
    if (c.found) {
        EXPECT_EQ(image.Size, static_cast<std::int64_t>(c.path.size()));
    }
}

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

TEST(ImageLookup, OnlyHeaderNamesAndRegularFiles) {
    EXPECT_FALSE(FindImageFile("/scans/brain.nii").LookedFor);
    EXPECT_FALSE(FindImageFile("-").LookedFor);
    fixture::ScratchDir dir;
    std::filesystem::create_directory(dir.Path() / "b.img");
    const TImageFile image = FindImageFile((dir.Path() / "b.hdr").string());
    EXPECT_TRUE(image.LookedFor);
    EXPECT_FALSE(image.Found);
}

// A name of the image file that leads to a FIFO, a folder or a device is named by its kind, by
// stat alone: were the FIFO opened, the lookup would wait for a writer for ever.
TEST(ImageLookup, NamesWhatAnImageFileThatIsNoRegularFileIs) {
    fixture::ScratchDir dir;
    const auto at = [&](const std::string& name) { return (dir.Path() / name).string(); };
    ASSERT_EQ(::mkfifo(at("fifo.img").c_str(), 0600), 0);
    std::filesystem::create_directory(at("folder.img"));
    std::filesystem::create_symlink("/dev/zero", at("zero.img"));
    ASSERT_EQ(::mkfifo(at("other.IMG").c_str(), 0600), 0);
    dir.Write("regular.img", "1234");
    const struct {
        const char* header;
        std::string_view kind;
        const char* path;
    } cases[] = {{"fifo.hdr", "a FIFO", "fifo.img"},
                 {"folder.hdr", "a folder", "folder.img"},
                 {"zero.hdr", "a character device", "zero.img"},
                 {"other.hdr", "a FIFO", "other.IMG"},
                 {"regular.hdr", "", "regular.img"},
                 {"missing.hdr", "", "missing.img"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const TImageFile image = FindImageFile(at(c.header));
        EXPECT_EQ(image.Found, c.kind.empty() && std::string_view(c.header) == "regular.hdr");
        EXPECT_EQ(image.NotRegular, c.kind);
        EXPECT_EQ(image.Path, at(c.path));
    }
}

TEST(ImageLookup, BareNameLooksInTheWorkingDirectory) {
    fixture::ScratchDir dir;
    dir.Write("c.IMG", "12345");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const TImageFile image = FindImageFile("c.hdr");
    std::filesystem::current_path(previous);
    EXPECT_TRUE(image.Found);
    EXPECT_EQ(image.Path, "c.IMG");
    EXPECT_EQ(image.Size, 5);
}

}  // namespace
