#pragma once
// What every rule of the checks reads: the header's context (its view, through which a rule
// reads a field by its id, its magic, its transforms made once), the field ids and codes that
// rules name, and the helpers that several families of rules share. Included only by the check
// engine, the rule table and the files of the rule families.

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

#include "AsciiText.h"
#include "FieldIds.h"
#include "FileFormats.h"
#include "HeaderChecks.h"
#include "NiftiExtensions.h"
#include "NiftiView.h"
#include "PathParts.h"
#include "SingleText.h"

struct TCheckContext {
    const THeaderCheckInput& In;
    // The NIfTI header that the magic names, if any: several fields then mean other things.
    TNiftiMagic Magic = TNiftiMagic::None;
    // dim[0] reads 1 to 7 only in the byte order opposite to sizeof_hdr's: the fields cannot be
    // trusted in either order, so the rules that read them stay silent.
    bool OrderInDoubt = false;
    // A NIfTI-2 header read through its own rows; every other header through the 348 bytes.
    bool Nifti2 = false;
    // The header's fields, which the rules read by the ids below.
    THeaderView View;
    // The qform and the sform of a header with a NIfTI magic, made once for every rule that
    // judges them.
    TMatrix4 Qform{};
    TMatrix4 Sform{};
    // The extensions of the area that the read brought, parsed once for the rules that judge them.
    TNiftiExtensionList Extensions{};
};

namespace check_rules {

using enum TCheckSeverity;

// The fields that the rules of every format share, by the Analyze names that their findings
// give them; a NIfTI-2 header has them under its own names (dim.funused1 is its scl_slope).
inline constexpr TFieldId kSizeofHdr = AnalyzeField("key.sizeof_hdr", "sizeof_hdr");

inline constexpr auto kDim = AnalyzeElements<8>("dim.dim", true);

inline constexpr TFieldId kDatatype = AnalyzeField("dim.datatype", "datatype");

inline constexpr TFieldId kBitpix = AnalyzeField("dim.bitpix", "bitpix");

inline constexpr auto kPixdim = AnalyzeElements<8>("dim.pixdim", true);

inline constexpr TFieldId kVoxOffset = AnalyzeField("dim.vox_offset", "vox_offset");

inline constexpr TFieldId kFunused1 = AnalyzeField("dim.funused1", "scl_slope");

inline constexpr TFieldId kFunused2 = AnalyzeField("dim.funused2", "scl_inter");

// Analyze's own fields, which NIfTI-2 has no place for.
inline constexpr TFieldId kOrient = AnalyzeField("hist.orient");

inline constexpr auto kOriginator = AnalyzeElements<3>("hist.originator", false);

// NIfTI-1 keeps its magic where Analyze has its last field.
inline constexpr TFieldId kMagic = AnalyzeField("hist.smin");

static_assert(kMagic.Row(TCatalogueKind::Analyze)->Offset == NiftiMagicOffset);

// NIfTI-1's scl_slope and scl_inter are Analyze's funused1 and funused2, byte for byte.
static_assert(kFunused1.Row(TCatalogueKind::Analyze)->Offset ==
                  NiftiField("scl_slope").Row(TCatalogueKind::Nifti1)->Offset &&
              kFunused2.Row(TCatalogueKind::Analyze)->Offset ==
                  NiftiField("scl_inter").Row(TCatalogueKind::Nifti1)->Offset);

// The NIfTI code fields that the rules judge, by the names that both catalogues give them: each
// header reads them where its own catalogue keeps them (NIfTI-1's int16s and bytes inside
// Analyze's fields, NIfTI-2's int32s).
inline constexpr TFieldId kQformCode = nifti_field::QformCode;

inline constexpr TFieldId kSformCode = nifti_field::SformCode;

inline constexpr TFieldId kIntentCode = nifti_field::IntentCode;

inline constexpr TFieldId kSliceCode = nifti_field::SliceCode;

inline constexpr TFieldId kXyztUnits = nifti_field::XyztUnits;

inline constexpr std::array<TFieldId, 2> kNiftiXformCodes{kQformCode, kSformCode};

// intent_code's findings name the Analyze field that NIfTI-1 keeps it in.
inline constexpr TFieldId kUnused1 = AnalyzeField("dim.unused1");

// DT_BINARY: Analyze's 1-bit voxels, which NIfTI-1 names but its readers refuse.
inline constexpr std::int64_t kBinaryDatatype = 1;

// A single file's voxels start after the header and its 4-byte extension flag; SPM maps them
// into memory only from an offset that is a multiple of 16.
inline constexpr std::int64_t kVoxOffsetUnit = 16;

inline constexpr std::int64_t kMaxDims = 7;

inline constexpr std::int64_t kLastOrient =
    static_cast<std::int64_t>(AnalyzeOrientNames.size()) - 1;

inline constexpr std::int64_t kUnknownDatatype = 0;

inline constexpr std::int64_t kAllDatatype = 255;

// ---- reading the context

inline TFieldValue Value(const TCheckContext& c, TFieldId field) {
    return c.View.Value(field);
}

inline std::int64_t Integer(const TCheckContext& c, TFieldId field) {
    return Value(c, field).Integer;
}

// NIfTI-2's doubles and int64s, narrowed: the rules that NIfTI-1 shares judge them alike.
inline float Single(const TCheckContext& c, TFieldId field) {
    return static_cast<float>(Value(c, field).Real());
}

inline bool HasLayout(const TCheckContext& c) {
    return c.In.Layout != TMemoryLayout::None;
}

inline bool Readable(const TCheckContext& c) {
    return HasLayout(c) && !c.OrderInDoubt;
}

inline bool IsNifti(const TCheckContext& c) {
    return c.Magic != TNiftiMagic::None;
}

inline std::string_view FormatName(const TCheckContext& c) {
    return c.Nifti2 ? "NIfTI-2" : "NIfTI-1";
}

inline bool InDimRange(std::int64_t dims) {
    return dims >= 1 && dims <= kMaxDims;
}

// dim[0] when the fields are readable and it lies in 1 to 7.
inline std::optional<std::int64_t> DimCount(const TCheckContext& c) {
    if (!Readable(c) || !InDimRange(Integer(c, kDim[0]))) return std::nullopt;
    return Integer(c, kDim[0]);
}

inline bool DimsValid(const TCheckContext& c) {
    const auto count = DimCount(c);
    if (!count) return false;
    for (std::int64_t i = 1; i <= *count; ++i)
        if (Integer(c, kDim[static_cast<std::size_t>(i)]) < 1) return false;
    return true;
}

inline const TAnalyzeDataTypeInfo* DataTypeOf(const TCheckContext& c) {
    return HeaderDataType(Integer(c, kDatatype), IsNifti(c));
}

// The bits of one voxel, when the datatype names a voxel type and bitpix agrees with it.
inline std::optional<std::int64_t> VoxelBits(const TCheckContext& c) {
    if (!Readable(c)) return std::nullopt;
    const auto* type = DataTypeOf(c);
    if (type == nullptr || type->Bits == 0 || Integer(c, kBitpix) != type->Bits)
        return std::nullopt;
    return type->Bits;
}

inline bool IsWholeNonNegative(float value) {
    return std::isfinite(value) && value >= 0 && value == std::floor(value);
}

inline TNiftiMagic MagicOf(const THeaderCheckInput& in) {
    return in.BytesRead ? Nifti1MagicOf(in.Bytes) : TNiftiMagic::None;
}

inline bool SaysNifti2(const THeaderCheckInput& in) {
    return in.BytesRead && FormatOf(in.Bytes, AnalyzeHeaderSize) == TFileFormat::Nifti2;
}

// A header whose voxels follow it in the same file: its magic says so and it is long enough.
inline bool IsSingleFile(const TCheckContext& c) {
    return c.Magic == TNiftiMagic::Single && c.In.FileSize >= NiftiExtendedSize;
}

// Where a single file's voxels may start at the earliest: after the header and the extension
// flag.
inline std::int64_t FirstVoxelByte(const TCheckContext& c) {
    return (c.Nifti2 ? Nifti2HeaderSize : AnalyzeHeaderSize) + NiftiExtenderSize;
}

inline std::int64_t SwappedDim0(const THeaderCheckInput& in) {
    const auto& row = *kDim[0].Row(TCatalogueKind::Analyze);
    return static_cast<std::int16_t>(
        ReadUnsigned(in.Bytes, row.Offset, FieldByteSize(row), SwappedLayout(in.Layout)));
}

inline std::int64_t NiftiValue(const TCheckContext& c, TFieldId field) {
    return Integer(c, field);
}

// "qform_code (int16 at offset 252)", "slice_code (byte 122)", "intent_code (int32 at offset
// 504)": the field where the header's own catalogue keeps it.
inline std::string NiftiFieldText(const TCheckContext& c, TFieldId field) {
    const TAnalyzeMetaDataRec& row = *c.View.Row(field);
    const std::string place =
        row.ValueType == TAnalyzeValueType::Int8
            ? "byte "
            : std::string(ValueTypeNames[static_cast<std::size_t>(row.ValueType)]) + " at offset ";
    return std::string(row.Name) + " (" + place + std::to_string(row.Offset) + ")";
}

// ---- writing findings

// The field's name without its struct prefix ("dim.", "hist."): "dim[3]", "vox_offset".
inline std::string_view ShortName(TFieldId field) {
    const std::string_view name = field.Name();
    return name.substr(name.find('.') + 1);
}

inline std::string FieldIs(const TCheckContext& c, TFieldId field) {
    const TFieldValue value = Value(c, field);
    std::string number = std::to_string(value.Integer);
    if (value.Kind == TFieldValueKind::Single) number = DecimalText(value.Single());
    if (value.Kind == TFieldValueKind::Double) number = DecimalText(value.Double());
    return std::string(ShortName(field)) + " is " + number;
}

// A set of severities, one bit per TCheckSeverity.
using TSeveritySet = std::uint8_t;

constexpr TSeveritySet SeverityBit(TCheckSeverity severity) {
    return static_cast<TSeveritySet>(1u << static_cast<unsigned>(severity));
}

// The severities that a row's text names; 0 when a word of it names none.
constexpr TSeveritySet DocumentedSeverities(std::string_view text) {
    constexpr std::string_view kJoin = " or ";
    TSeveritySet set = 0;
    for (;;) {
        const std::string_view word = text.substr(0, text.find(kJoin));
        TSeveritySet bit = 0;
        for (std::size_t i = 0; i < CheckSeverityNames.size(); ++i)
            if (CheckSeverityNames[i] == word) bit = SeverityBit(static_cast<TCheckSeverity>(i));
        if (bit == 0) return 0;
        set |= bit;
        if (word.size() == text.size()) return set;
        text.remove_prefix(word.size() + kJoin.size());
    }
}

inline TCheckSeverity LowestSeverity(TSeveritySet set) {
    return static_cast<TCheckSeverity>(std::countr_zero(set));
}

}  // namespace check_rules

// The findings of one rule: each carries the rule's id, and the row's one severity unless the
// row documents a choice, when the rule names one of those.
class TRuleFindings {
public:
    TRuleFindings(const TCheckRule& rule, TCheckFindings& findings)
        : id_(rule.Id),
          documented_(check_rules::DocumentedSeverities(rule.Severity)),
          findings_(findings) {}

    void Add(std::string message) { Push(OnlySeverity(), {}, std::move(message)); }
    void Add(TFieldId field, std::string message) {
        Push(OnlySeverity(), field.Name(), std::move(message));
    }
    void Add(TFieldId field, std::string message, std::int64_t value) {
        Push(OnlySeverity(), field.Name(), std::move(message));
        findings_.back().Value = value;
    }
    void Add(TCheckSeverity severity, std::string message) {
        Push(Documented(severity), {}, std::move(message));
    }
    void Add(TCheckSeverity severity, TFieldId field, std::string message) {
        Push(Documented(severity), field.Name(), std::move(message));
    }

private:
    TCheckSeverity OnlySeverity() const {
        assert(std::has_single_bit(documented_) && "the row documents a choice: name the severity");
        return check_rules::LowestSeverity(documented_);
    }
    TCheckSeverity Documented(TCheckSeverity severity) const {
        assert((documented_ & check_rules::SeverityBit(severity)) != 0 &&
               "a severity the row does not name");
        return severity;
    }
    void Push(TCheckSeverity severity, std::string_view field, std::string message) {
        findings_.push_back({severity, id_, field, std::move(message)});
    }

    std::string_view id_;
    check_rules::TSeveritySet documented_;
    TCheckFindings& findings_;
};

namespace check_rules {

// ---- the bytes that a header describes

inline constexpr std::int64_t kMaxBytes = std::numeric_limits<std::int64_t>::max();

// a * b for a, b >= 0, or nullopt past the largest int64.
inline std::optional<std::int64_t> Multiply(std::int64_t a, std::int64_t b) {
    if (a != 0 && b > kMaxBytes / a) return std::nullopt;
    return a * b;
}

struct TImageExpectation {
    std::optional<std::int64_t> Bytes;  // nullopt: more than the largest int64
    std::string Reason;                 // "vox_offset 0 + 64x64x32 voxels of 16 bits"
};

inline TImageExpectation ExpectedImage(const TCheckContext& c, std::int64_t bits) {
    const std::int64_t dims = Integer(c, kDim[0]);
    const float offset = Single(c, kVoxOffset);
    TImageExpectation expected;
    expected.Reason = "vox_offset " + DecimalText(offset) + " + ";
    std::optional<std::int64_t> total = bits;
    for (std::size_t i = 1; i <= static_cast<std::size_t>(dims); ++i) {
        const std::int64_t size = Integer(c, kDim[i]);
        expected.Reason += (i > 1 ? "x" : "") + std::to_string(size);
        if (total) total = Multiply(*total, size);
    }
    expected.Reason += " voxels of " + std::to_string(bits) + " bits";
    // Bits are rounded up to whole bytes, which only matters for 1-bit voxels.
    constexpr float kLargestOffset = 9.2e18f;  // below 2^63
    if (total && *total <= kMaxBytes - 7 && offset < kLargestOffset) {
        const std::int64_t data = (*total + 7) / 8;
        const auto start = static_cast<std::int64_t>(offset);
        if (data <= kMaxBytes - start) expected.Bytes = start + data;
    }
    return expected;
}

// "the file has 416 bytes", "the image file a.img.gz holds at least 353 bytes once decompressed".
inline std::string HasBytesText(std::string_view what, std::int64_t size, bool atLeast,
                                bool compressed) {
    return std::string(what) + (compressed ? " holds " : " has ") + (atLeast ? "at least " : "") +
           std::to_string(size) + " bytes" + (compressed ? " once decompressed" : "");
}

inline std::string FileHasText(const TCheckContext& c) {
    return HasBytesText("the file", c.In.FileSize, c.In.FileSizeAtLeast, c.In.Compressed);
}

// Shorter than the header describes is an error: readers fail or read past the end. Longer is a
// warning: the header may not describe the voxels it comes with. A size known only as a lower
// bound is judged only when that bound is already too long.
inline void JudgeDataSize(TRuleFindings& findings, const std::string& has, std::int64_t size,
                          bool atLeast, const TImageExpectation& expected) {
    if (expected.Bytes == size && !atLeast) return;
    if (expected.Bytes && size > *expected.Bytes) {
        findings.Add(Warning, has + ", more than the " + std::to_string(*expected.Bytes) +
                                  " that the header describes (" + expected.Reason + ")");
        return;
    }
    const std::string promised =
        expected.Bytes ? std::to_string(*expected.Bytes) : "more than " + std::to_string(kMaxBytes);
    if (atLeast) {
        findings.Add(Note, has + "; the rest was not read, so whether it holds the " + promised +
                               " that the header describes was not measured");
        return;
    }
    findings.Add(Error,
                 has + ", but the header describes " + promised + " (" + expected.Reason + ")");
}

// The voxels' bits and their offset, when the fields that give them are sound (other rules say
// what is wrong when they are not).
inline std::optional<std::int64_t> DescribedVoxelBits(const TCheckContext& c) {
    const auto bits = VoxelBits(c);
    if (!DimsValid(c) || !bits || !IsWholeNonNegative(Single(c, kVoxOffset))) return std::nullopt;
    return bits;
}

// A header that says its voxels are in its own file has no image file to look for.
inline bool HasImageFile(const TCheckContext& c) {
    return HasLayout(c) && c.Magic != TNiftiMagic::Single && c.In.Image.LookedFor;
}

inline std::string ImageName(const TCheckContext& c) {
    return PathNamePart(c.In.Image.Path, HostPathStyle);
}

// ---- the transforms, read under the header's NIfTI names

// A code that the transform table does not name is no transform that readers take
// (nifti-codes says so): 0 here.
inline std::int64_t KnownCode(std::int64_t code) {
    return IsNiftiCode(NiftiXformNames, code) ? code : 0;
}

inline std::int64_t QformCode(const TCheckContext& c) {
    return KnownCode(NiftiValue(c, kQformCode));
}

inline std::int64_t SformCode(const TCheckContext& c) {
    return KnownCode(NiftiValue(c, kSformCode));
}

inline bool AllFinite(const TMatrix4& m) {
    for (const auto& row : m)
        for (const double entry : row)
            if (!std::isfinite(entry)) return false;
    return true;
}

inline std::array<double, 3> ColumnLengths(const TMatrix3& m) {
    std::array<double, 3> lengths{};
    for (std::size_t j = 0; j < 3; ++j)
        lengths[j] = std::sqrt(m[0][j] * m[0][j] + m[1][j] * m[1][j] + m[2][j] * m[2][j]);
    return lengths;
}

// Singular as far as doubles can tell: the volume the columns span is a vanishing part of the
// box of their lengths.
inline bool IsSingular(const TMatrix3& m) {
    const auto lengths = ColumnLengths(m);
    const double box = lengths[0] * lengths[1] * lengths[2];
    return box == 0 || std::fabs(Determinant(m)) <= box * 1e-9;
}

// A usable sform: set, finite and not singular (nifti-sform says what is wrong otherwise).
inline bool SoundSform(const TCheckContext& c, TMatrix4& sform) {
    if (SformCode(c) <= 0) return false;
    sform = c.Sform;
    return AllFinite(sform) && !IsSingular(Upper3(sform));
}

// Rounding of the stored numbers may take b² + c² + d² just past 1; nibabel allows three units
// of the type's last place, and so do these rules.
inline bool QuaternionFits(const TCheckContext& c) {
    using nifti_field::Quatern;
    const double b = Value(c, Quatern[0]).Real(), q = Value(c, Quatern[1]).Real(),
                 d = Value(c, Quatern[2]).Real();
    const double eps =
        c.Nifti2 ? std::numeric_limits<double>::epsilon() : std::numeric_limits<float>::epsilon();
    return b * b + q * q + d * d <= 1 + 3 * eps;
}

// A usable qform: set, with a quaternion that is one (nifti-quatern says what is wrong
// otherwise), finite and not singular.
inline bool SoundQform(const TCheckContext& c, TMatrix4& qform) {
    if (QformCode(c) <= 0 || !QuaternionFits(c)) return false;
    qform = c.Qform;
    return AllFinite(qform) && !IsSingular(Upper3(qform));
}

inline std::string Number(double value) {
    std::string text;
    AppendMatrixNumber(text, value);
    return text;
}

// Rounded to three decimals, enough to read and to compare by eye.
inline std::string Rounded(double value) {
    return Number(std::round(value * 1000) / 1000);
}

}  // namespace check_rules
