/*
 * Judges an Analyze 7.5, NIfTI-1 or NIfTI-2 header by a table of rules and returns what they find,
 * in the table's order. HeaderCheckInput gathers what a load read; CheckHeader decodes it once
 * into a context that the rules read but cannot change. For a row whose needs and format fit, the
 * rule's function gets that context and a TRuleFindings, which stamps the row's id and a severity
 * its text documents. NIfTI-2 values are laid at the Analyze rows of the same meaning, so that
 * shared rules need no second version. Rules that build on other fields stay silent when those are
 * unsound, because another rule reports them.
 */
#include "HeaderChecks.h"

#include "AsciiText.h"
#include "HeaderRepairs.h"
#include "NiftiFields.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>

#include "NiftiView.h"
#include "PathParts.h"
#include "SingleText.h"

// The NIfTI-1 header that bytes 344-347 name, if any: several fields then mean other things.
enum class TNiftiMagic : std::uint8_t { None, Pair, Single };

// Built once per CheckHeader call and passed to the rules as const. In is a reference, so the
// context must not outlive the input it was made from.
struct TCheckContext {
    const THeaderCheckInput& In;
    TFieldValues Values;  // in the header's byte order
    // From bytes 344-347 for a 348-byte layout, but from NIfTI-2's own magic once SettleNifti2 has
    // run. The rules' choice between Analyze and NIfTI meanings hangs on it.
    TNiftiMagic Magic = TNiftiMagic::None;
    // dim[0] reads 1 to 7 only in the byte order opposite to sizeof_hdr's: the fields cannot be
    // trusted in either order, so the rules that read them stay silent.
    bool OrderInDoubt = false;
    // The header under its NIfTI names, for a header whose magic names NIfTI-1 or NIfTI-2. A
    // NIfTI-2 header's fields that Analyze also has are in Values at Analyze's rows, so that
    // the rules they share read them alike.
    bool Nifti2 = false;
    TNiftiView View;
};

namespace {

using enum TCheckSeverity;

// The length test comes first, so the indexed reads stay inside the name. One digit is compared,
// which limits it to elements 0 to 9: "dim.dim[3]" has 10 characters, the 7 of "dim.dim" and 3 for
// the index.
consteval bool NamesElement(std::string_view name, std::string_view array, std::size_t element) {
    return name.size() == array.size() + 3 && name.starts_with(array) &&
           name[array.size()] == '[' &&
           name[array.size() + 1] == static_cast<char>('0' + element) && name.back() == ']';
}

// The rows of an array's first N elements, which the catalogue lists one per row.
template <std::size_t N>
consteval std::array<std::size_t, N> ElementIndexes(std::string_view array) {
    std::array<std::size_t, N> indexes{};
    // Counts the rows found and is at the same time the element looked for next, so the catalogue
    // has to list an array's elements in ascending order.
    std::size_t found = 0;
    for (std::size_t i = 0; i < AnalyzeMetaData.size() && found < N; ++i)
        if (NamesElement(AnalyzeMetaData[i].Name, array, found)) indexes[found++] = i;
    // The function is consteval, so reaching this throw is a compile error and not an exception at
    // run time.
    if (found != N) throw "the catalogue lacks an element of that array";
    return indexes;
}

constexpr std::size_t kSizeofHdr = FieldIndex("key.sizeof_hdr");
constexpr auto kDim = ElementIndexes<8>("dim.dim");
constexpr std::size_t kDatatype = FieldIndex("dim.datatype");
constexpr std::size_t kBitpix = FieldIndex("dim.bitpix");
constexpr auto kPixdim = ElementIndexes<8>("dim.pixdim");
constexpr std::size_t kVoxOffset = FieldIndex("dim.vox_offset");
constexpr std::size_t kFunused1 = FieldIndex("dim.funused1");
constexpr std::size_t kFunused2 = FieldIndex("dim.funused2");
constexpr std::size_t kOrient = FieldIndex("hist.orient");
constexpr auto kOriginator = ElementIndexes<3>("hist.originator");
// NIfTI-1 keeps its magic where Analyze has its last field.
constexpr std::size_t kMagic = FieldIndex("hist.smin");

// Findings about the magic are filed under this Analyze row, which is right only while both lie at
// the same offset.
static_assert(AnalyzeMetaData[kMagic].Offset == NiftiMagicOffset);
// NIfTI-1's scl_slope and scl_inter are Analyze's funused1 and funused2, byte for byte.
static_assert(AnalyzeMetaData[kFunused1].Offset == 112 && AnalyzeMetaData[kFunused2].Offset == 116);

// NIfTI-1 code fields that have no Analyze field of the same place and size, but for
// intent_code, which is dim.unused1 byte for byte: qform_code covers hist.orient and the first
// byte of hist.originator[0], sform_code the rest of that one; slice_code and xyzt_units are the
// last two bytes of dim.funused3.
struct TNiftiField {
    std::string_view Name;
    std::int32_t Offset;
    std::int32_t Size;  // 2: int16; 1: a byte read 0 to 255
};
// Name and offset come from the shared NiftiXformCodeFields, whose first entry has to be the qform
// code and whose second the sform code: CheckNiftiQfac reads kQformCode by itself.
constexpr TNiftiField kQformCode{NiftiXformCodeFields[0].Name, NiftiXformCodeFields[0].Offset, 2};
constexpr TNiftiField kSformCode{NiftiXformCodeFields[1].Name, NiftiXformCodeFields[1].Offset, 2};
constexpr TNiftiField kIntentCode{"intent_code", 68, 2};
constexpr TNiftiField kSliceCode{"slice_code", 122, 1};
constexpr TNiftiField kXyztUnits{"xyzt_units", 123, 1};
constexpr std::array<TNiftiField, 2> kNiftiXformCodes{kQformCode, kSformCode};
static_assert(AnalyzeMetaData[kOrient].Offset == kQformCode.Offset);
constexpr std::size_t kUnused1 = FieldIndex("dim.unused1");
// CheckNiftiIntent files its finding under dim.unused1, so the two fields must cover the same
// bytes.
static_assert(AnalyzeMetaData[kUnused1].Offset == kIntentCode.Offset &&
              FieldByteSize(AnalyzeMetaData[kUnused1]) == kIntentCode.Size);
static_assert(AnalyzeMetaData[FieldIndex("dim.funused3")].Offset + 2 == kSliceCode.Offset);

// Code ranges, first to last, that NIfTI-1 defines for a field.
struct TCodeRange {
    std::int64_t First;
    std::int64_t Last;
};
// No intent, the statistics 2 (correlation) to 24 (log10 p-value), the other meanings 1001
// (estimate) to 1011 (dimensionless), and those for surfaces, 2001 (time series) to 2005 (shape).
constexpr TCodeRange kIntentCodes[] = {{0, 0}, {2, 24}, {1001, 1011}, {2001, 2005}};
// Unknown, then sequential, alternating and the second-slice-first alternating orders.
constexpr TCodeRange kSliceCodes[] = {{0, 6}};
// xyzt_units packs a spatial unit (unknown, meter, mm, micron) in its low 3 bits and a time or
// other unit (unknown, s, ms, us, Hz, ppm, rad/s) in the next 3; its top 2 bits are unused.
constexpr std::uint32_t kSpatialUnitMask = 0x07;
constexpr std::uint32_t kTimeUnitMask = 0x38;
constexpr TCodeRange kSpatialUnits[] = {{0, 3}};
// The time code is judged in place, not shifted down. The mask leaves multiples of 8, so the range
// 0 to 48 lets through 0, 8, 16, 24, 32, 40 and 48, and refuses 56, the one other value the three
// bits can hold.
constexpr std::uint32_t kTimeUnitStep = 8;
constexpr TCodeRange kTimeUnits[] = {{0, 6 * kTimeUnitStep}};

// Both ends of a range belong to it: 24 is an intent code by {2, 24}, while 1 and 25 fall between
// ranges.
bool InCodeRanges(std::int64_t value, std::span<const TCodeRange> ranges) {
    for (const TCodeRange& range : ranges)
        if (value >= range.First && value <= range.Last) return true;
    return false;
}

// DT_BINARY: Analyze's 1-bit voxels, which NIfTI-1 names but its readers refuse.
constexpr std::int64_t kBinaryDatatype = 1;
// A single file's voxels start after the header and its 4-byte extension flag; SPM maps them
// into memory only from an offset that is a multiple of 16.
constexpr std::int64_t kVoxOffsetUnit = 16;

constexpr std::int64_t kMaxDims = 7;
// Follows the table of names, so a further orientation name raises the limit that CheckOrient
// tests.
constexpr std::int64_t kLastOrient = static_cast<std::int64_t>(AnalyzeOrientNames.size()) - 1;
constexpr std::int64_t kUnknownDatatype = 0;
constexpr std::int64_t kAllDatatype = 255;

// Null when no row has the code; the callers take that as an unknown type.
const TAnalyzeDataTypeInfo* FindDataType(std::int64_t code,
                                         std::span<const TAnalyzeDataTypeInfo> in) {
    for (const auto& type : in)
        if (type.Code == code) return &type;
    return nullptr;
}

// ---- reading the context

std::int64_t Integer(const TCheckContext& c, std::size_t field) {
    return c.Values[field].Integer;
}

// NIfTI-2's doubles and int64s, narrowed: the rules that NIfTI-1 shares judge them alike.
float Single(const TCheckContext& c, std::size_t field) {
    return static_cast<float>(c.Values[field].Real());
}

// HeaderCheckInput sets a layout only for a load that succeeded, so None means that no load took
// these bytes for a header.
bool HasLayout(const TCheckContext& c) {
    return c.In.Layout != TMemoryLayout::None;
}

// The gate for rows that need Fields. A layout alone is not enough: when the byte order is in
// doubt, each decoded number may be its byte-swapped twin.
bool Readable(const TCheckContext& c) {
    return HasLayout(c) && !c.OrderInDoubt;
}

bool IsNifti(const TCheckContext& c) {
    return c.Magic != TNiftiMagic::None;
}

bool InDimRange(std::int64_t dims) {
    return dims >= 1 && dims <= kMaxDims;
}

// dim[0] when the fields are readable and it lies in 1 to 7.
std::optional<std::int64_t> DimCount(const TCheckContext& c) {
    // Empty for either reason, unreadable fields or a count out of range, so a caller that loops
    // to the count cannot run past dim[7].
    if (!Readable(c) || !InDimRange(Integer(c, kDim[0]))) return std::nullopt;
    return Integer(c, kDim[0]);
}

// Looks at dim[1] to dim[dim[0]] and no further: with dim[0] = 3 and sizes 64, 64, 32, a 0 in
// dim[4] does no harm.
bool DimsValid(const TCheckContext& c) {
    const auto count = DimCount(c);
    if (!count) return false;
    for (std::int64_t i = 1; i <= *count; ++i)
        if (Integer(c, kDim[static_cast<std::size_t>(i)]) < 1) return false;
    return true;
}

// The NIfTI-only codes count only when the magic names NIfTI, so the same code can be a known type
// in one header and null in another.
const TAnalyzeDataTypeInfo* DataTypeOf(const TCheckContext& c) {
    const std::int64_t code = Integer(c, kDatatype);
    if (const auto* type = FindDataType(code, AnalyzeDataTypes)) return type;
    return IsNifti(c) ? FindDataType(code, NiftiOnlyDataTypes) : nullptr;
}

// The bits of one voxel, when the datatype names a voxel type and bitpix agrees with it.
std::optional<std::int64_t> VoxelBits(const TCheckContext& c) {
    if (!Readable(c)) return std::nullopt;
    const auto* type = DataTypeOf(c);
    // A listed type with 0 bits names no voxel size, and a bitpix that disagrees leaves two
    // candidates. In both cases no byte count is computed, and the datatype and bitpix rules do
    // the talking.
    if (type == nullptr || type->Bits == 0 || Integer(c, kBitpix) != type->Bits)
        return std::nullopt;
    return type->Bits;
}

// NaN and infinity fail at isfinite, -1 at the sign and 352.5 at the floor. ExpectedImage relies
// on this before it turns the offset into an integer.
bool IsWholeNonNegative(float value) {
    return std::isfinite(value) && value >= 0 && value == std::floor(value);
}

TNiftiMagic MagicOf(const THeaderCheckInput& in) {
    // Bytes that were not read say nothing, so they must not be compared with a magic.
    if (!in.BytesRead) return TNiftiMagic::None;
    if (NiftiMagicOf(in.Bytes) == NiftiPairMagic) return TNiftiMagic::Pair;
    if (NiftiMagicOf(in.Bytes) == NiftiSingleMagic) return TNiftiMagic::Single;
    return TNiftiMagic::None;
}

bool SaysNifti2(const THeaderCheckInput& in) {
    return in.BytesRead && SizeofHdrSaysNifti2(in.Bytes);
}

// A header whose voxels follow it in the same file: its magic says so and it is long enough.
bool IsSingleFile(const TCheckContext& c) {
    // The size is what separates this from the bare magic: a 348-byte file with "n+1" holds no
    // voxels and is left to CheckNiftiSingle.
    return c.Magic == TNiftiMagic::Single && c.In.FileSize >= NiftiExtendedSize;
}

// Where a single file's voxels may start at the earliest: after the header and the extension
// flag.
std::int64_t FirstVoxelByte(const TCheckContext& c) {
    // 348 + 4 = 352 for NIfTI-1 and 540 + 4 = 544 for NIfTI-2.
    return (c.Nifti2 ? Nifti2HeaderSize : AnalyzeHeaderSize) + NiftiExtenderSize;
}

// Reads the two bytes of dim[0] against the header's layout. A 4 stored in one order comes out as
// 4 * 256 = 1024 in the other, which is why the range 1 to 7 can tell the orders apart. The cast
// to int16 restores the sign.
std::int64_t SwappedDim0(const THeaderCheckInput& in) {
    const auto& row = AnalyzeMetaData[kDim[0]];
    return static_cast<std::int16_t>(
        ReadUnsigned(in.Bytes, row.Offset, FieldByteSize(row), SwappedLayout(in.Layout)));
}

// NIfTI-2 holds these codes elsewhere and wider, so they are looked up by name there. In a NIfTI-1
// header two bytes are signed, FF FF giving -1, while a single byte stays within 0 to 255.
std::int64_t NiftiValue(const TCheckContext& c, const TNiftiField& field) {
    if (c.Nifti2) return c.View.Named(field.Name).Integer;
    const std::uint32_t bits = ReadUnsigned(c.In.Bytes, field.Offset, field.Size, c.In.Layout);
    return field.Size == 2 ? static_cast<std::int16_t>(bits) : static_cast<std::int64_t>(bits);
}

// "qform_code (int16 at offset 252)", "slice_code (byte 122)".
std::string NiftiFieldText(const TCheckContext& c, const TNiftiField& field) {
    if (c.Nifti2) {
        // The offset is taken from NIfTI-2's own catalogue, since the one in `field` belongs to
        // NIfTI-1.
        const TAnalyzeMetaDataRec& row = c.View.Rows()[RowIndex(c.View.Rows(), field.Name)];
        return std::string(field.Name) + " (int32 at offset " + std::to_string(row.Offset) + ")";
    }
    const std::string place = field.Size == 2 ? "int16 at offset " : "byte ";
    return std::string(field.Name) + " (" + place + std::to_string(field.Offset) + ")";
}

// ---- writing findings

// The field's name without its struct prefix ("dim.", "hist."): "dim[3]", "vox_offset".
std::string_view ShortName(std::size_t field) {
    const std::string_view name = AnalyzeMetaData[field].Name;
    // Cuts after the first dot. A name without one stays whole, because npos + 1 wraps round to 0.
    return name.substr(name.find('.') + 1);
}

// Writes the number as the field's kind calls for: an integer unless the value is a single or a
// double. The clear() before AppendMatrixNumber matters, as that call adds to what the string
// already holds.
std::string FieldIs(const TCheckContext& c, std::size_t field) {
    const TFieldValue& value = c.Values[field];
    std::string number = std::to_string(value.Integer);
    if (value.Kind == TFieldValueKind::Single) number = DecimalText(value.Single());
    if (value.Kind == TFieldValueKind::Double) {
        number.clear();
        AppendMatrixNumber(number, value.Double());
    }
    return std::string(ShortName(field)) + " is " + number;
}

// A set of severities, one bit per TCheckSeverity.
using TSeveritySet = std::uint8_t;

// The enum's value is the bit's position, so a set in a uint8 has room for eight severities.
constexpr TSeveritySet SeverityBit(TCheckSeverity severity) {
    return static_cast<TSeveritySet>(1u << static_cast<unsigned>(severity));
}

// The severities that a row's text names; 0 when a word of it names none.
constexpr TSeveritySet DocumentedSeverities(std::string_view text) {
    constexpr std::string_view kJoin = " or ";
    TSeveritySet set = 0;
    for (;;) {
        // On the last word find gives npos and substr takes all that is left. For "error or
        // warning" the first round reads "error" and drops 5 + 4 characters, the second reads
        // "warning" and returns both bits.
        const std::string_view word = text.substr(0, text.find(kJoin));
        TSeveritySet bit = 0;
        for (std::size_t i = 0; i < CheckSeverityNames.size(); ++i)
            if (CheckSeverityNames[i] == word) bit = SeverityBit(static_cast<TCheckSeverity>(i));
        // One unknown word spoils the whole set. The assert after the table turns that 0 into a
        // compile error, so a misspelt severity cannot reach a run.
        if (bit == 0) return 0;
        set |= bit;
        if (word.size() == text.size()) return set;
        text.remove_prefix(word.size() + kJoin.size());
    }
}

// The inverse of SeverityBit for a set of one. The set must not be empty, since countr_zero would
// then give 8, a position that stands for no severity.
TCheckSeverity LowestSeverity(TSeveritySet set) {
    return static_cast<TCheckSeverity>(std::countr_zero(set));
}

}  // namespace

// The findings of one rule: each carries the rule's id, and the row's one severity unless the
// row documents a choice, when the rule names one of those.
class TRuleFindings {
public:
    // Made afresh for each rule that runs, while `findings` is the list shared by all of them. It
    // is held by reference, so it has to outlive this object.
    TRuleFindings(const TCheckRule& rule, TCheckFindings& findings)
        : id_(rule.Id), documented_(DocumentedSeverities(rule.Severity)), findings_(findings) {}

    // The overloads without a severity are for rows that document just one; a row with a choice
    // has to use those that name it.
    void Add(std::string message) { Push(OnlySeverity(), {}, std::move(message)); }
    void Add(std::size_t field, std::string message) {
        Push(OnlySeverity(), AnalyzeMetaData[field].Name, std::move(message));
    }
    void Add(std::size_t field, std::string message, std::int64_t value) {
        Push(OnlySeverity(), AnalyzeMetaData[field].Name, std::move(message));
        // Push has just appended the finding, so back() is the one that the value belongs to.
        // CheckDataRange passes the number that the field should hold.
        findings_.back().Value = value;
    }
    void Add(TCheckSeverity severity, std::string message) {
        Push(Documented(severity), {}, std::move(message));
    }
    void Add(TCheckSeverity severity, std::size_t field, std::string message) {
        Push(Documented(severity), AnalyzeMetaData[field].Name, std::move(message));
    }

private:
    TCheckSeverity OnlySeverity() const {
        // The assert checks the rule against its row in debug builds. With NDEBUG it is gone, and
        // a row with a choice would yield its lowest severity.
        assert(std::has_single_bit(documented_) && "the row documents a choice: name the severity");
        return LowestSeverity(documented_);
    }
    TCheckSeverity Documented(TCheckSeverity severity) const {
        // Keeps the code and the table's text in step: a rule that starts to use a further
        // severity must have it added to its row.
        assert((documented_ & SeverityBit(severity)) != 0 && "a severity the row does not name");
        return severity;
    }
    void Push(TCheckSeverity severity, std::string_view field, std::string message) {
        findings_.push_back({severity, id_, field, std::move(message)});
    }

    std::string_view id_;
    TSeveritySet documented_;
    TCheckFindings& findings_;
};

namespace {

// ---- the bytes that a header describes

constexpr std::int64_t kMaxBytes = std::numeric_limits<std::int64_t>::max();

// a * b for a, b >= 0, or nullopt past the largest int64.
std::optional<std::int64_t> Multiply(std::int64_t a, std::int64_t b) {
    // Divides before it multiplies, so the signed product cannot overflow. The test for 0 keeps
    // the division defined.
    if (a != 0 && b > kMaxBytes / a) return std::nullopt;
    return a * b;
}

struct TImageExpectation {
    std::optional<std::int64_t> Bytes;  // nullopt: more than the largest int64
    std::string Reason;                 // "vox_offset 0 + 64x64x32 voxels of 16 bits"
};

// Works out how long the file with the voxels should be, counting vox_offset. The caller must have
// passed DescribedVoxelBits: dim[0] within 1 to 7, sizes of at least 1, a whole offset from 0 up.
// With offset 0 and 64x64x32 voxels of 16 bits, 131072 * 16 = 2097152 bits make 262144 bytes.
TImageExpectation ExpectedImage(const TCheckContext& c, std::int64_t bits) {
    const std::int64_t dims = Integer(c, kDim[0]);
    const float offset = Single(c, kVoxOffset);
    TImageExpectation expected;
    expected.Reason = "vox_offset " + DecimalText(offset) + " + ";
    std::optional<std::int64_t> total = bits;
    for (std::size_t i = 1; i <= static_cast<std::size_t>(dims); ++i) {
        const std::int64_t size = Integer(c, kDim[i]);
        expected.Reason += (i > 1 ? "x" : "") + std::to_string(size);
        // After an overflow the total stays empty, while the loop goes on so that the reason still
        // names all the sizes.
        if (total) total = Multiply(*total, size);
    }
    expected.Reason += " voxels of " + std::to_string(bits) + " bits";
    // Bits are rounded up to whole bytes, which only matters for 1-bit voxels.
    constexpr float kLargestOffset = 9.2e18f;  // below 2^63
    // Two guards for the steps below: 7 can be added without overflow, and the offset fits an
    // int64, without which the cast from float would be undefined.
    if (total && *total <= kMaxBytes - 7 && offset < kLargestOffset) {
        // Ten 1-bit voxels take (10 + 7) / 8 = 2 bytes.
        const std::int64_t data = (*total + 7) / 8;
        const auto start = static_cast<std::int64_t>(offset);
        // The sum is tested by subtraction, so that it is formed only when it fits.
        if (data <= kMaxBytes - start) expected.Bytes = start + data;
    }
    return expected;
}

// "the file has 416 bytes", "the image file a.img.gz holds at least 353 bytes once decompressed".
std::string HasBytesText(std::string_view what, std::int64_t size, bool atLeast, bool compressed) {
    return std::string(what) + (compressed ? " holds " : " has ") + (atLeast ? "at least " : "") +
           std::to_string(size) + " bytes" + (compressed ? " once decompressed" : "");
}

std::string FileHasText(const TCheckContext& c) {
    return HasBytesText("the file", c.In.FileSize, c.In.FileSizeAtLeast, c.In.Compressed);
}

// Shorter than the header describes is an error: readers fail or read past the end. Longer is a
// warning: the header may not describe the voxels it comes with. A size known only as a lower
// bound is judged only when that bound is already too long.
void JudgeDataSize(TRuleFindings& findings, const std::string& has, std::int64_t size, bool atLeast,
                   const TImageExpectation& expected) {
    // A lower bound that equals the expected size does not return here, because more bytes may
    // follow; it ends in the note below.
    if (expected.Bytes == size && !atLeast) return;
    // Holds for a lower bound too: bytes that were not read can only make the file longer still.
    if (expected.Bytes && size > *expected.Bytes) {
        findings.Add(Warning, has + ", more than the " + std::to_string(*expected.Bytes) +
                                  " that the header describes (" + expected.Reason + ")");
        return;
    }
    // An empty Bytes means more than the largest int64. No measured size can reach that, so such a
    // file counts as too short.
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
std::optional<std::int64_t> DescribedVoxelBits(const TCheckContext& c) {
    // Both size rules for voxels go through here. Its checks are what ExpectedImage takes for
    // granted, and an empty result keeps one bad field from causing a second, misleading finding
    // about the size.
    const auto bits = VoxelBits(c);
    if (!DimsValid(c) || !bits || !IsWholeNonNegative(Single(c, kVoxOffset))) return std::nullopt;
    return bits;
}

// ---- the rules, in the order of the table

// A file that no load took for a header: only its size can be wrong, or its sizeof_hdr.
void CheckUnloadedSize(const TCheckContext& c, TRuleFindings& findings) {
    // Exactly 348 bytes is the right size, so the fault must lie in sizeof_hdr, and CheckSizeofHdr
    // reports that.
    if (c.In.FileSize == AnalyzeHeaderSize && !c.In.FileSizeAtLeast) return;
    std::string message = FileHasText(c) + "; an Analyze 7.5 header has exactly 348";
    // The plain message stands unless the bytes explain the size better. NIfTI-2 is tried first,
    // as its sizeof_hdr of 540 settles the matter, and then the "n+1" magic.
    if (SaysNifti2(c.In))
        message = FileHasText(c) +
                  " and sizeof_hdr reads 540: a NIfTI-2 header, which this program does not read";
    else if (c.In.FileSize >= NiftiExtendedSize && c.Magic == TNiftiMagic::Single)
        message = FileHasText(c) +
                  " and bytes 344-347 are \"n+1\": it looks like a single-file NIfTI-1 image, "
                  "whose header is its first 348 bytes";
    findings.Add(Error, std::move(message));
}

void CheckSingleFileSize(const TCheckContext& c, TRuleFindings& findings) {
    const auto bits = DescribedVoxelBits(c);
    if (!bits) return;
    JudgeDataSize(findings, FileHasText(c), c.In.FileSize, c.In.FileSizeAtLeast,
                  ExpectedImage(c, *bits));
}

// A pair header is 348 bytes, or 352 and more: then its extension flag says whether extensions
// follow, and their sizes must add up to the file's.
void CheckPairHeaderSize(const TCheckContext& c, TRuleFindings& findings) {
    const std::int64_t size = c.In.FileSize;
    // False when the size is a lower bound. A size that matches then proves nothing, so it does
    // not end the check.
    const bool exact = !c.In.FileSizeAtLeast;
    if (size == AnalyzeHeaderSize && exact) return;
    if (size < NiftiExtendedSize) {
        findings.Add(
            Error,
            FileHasText(c) +
                "; a NIfTI-1 pair header has 348 bytes, or 352 and more with its extension flag");
        return;
    }
    // The first byte of the flag decides: 0 promises no extensions, so the file should stop at 352
    // bytes; another value promises some, and the walk over them is judged below.
    if (c.In.Extender[0] == 0) {
        if (size == NiftiExtendedSize && exact) return;
        findings.Add(
            Error, FileHasText(c) +
                       ", but its extension flag (byte 348) is 0: nothing should follow byte 352");
        return;
    }
    const TExtensionWalk& walk = c.In.Extensions;
    // Without a walk there is nothing to judge by. A walk that ended exactly at the file's end has
    // accounted for all its bytes.
    if (!walk.Walked || (walk.End == size && exact)) return;
    const std::string at = "the extension at byte " + std::to_string(walk.End);
    // The walk can stop in three ways: too few bytes for the next extension's 8-byte start, an
    // esize that breaks the rule of 16, or a proper esize that is too long. An esize of 40 is the
    // second kind, as 40 % 16 = 8; one of 32 with 20 bytes left is the third.
    std::string why;
    if (!walk.StopSize)
        why = ": fewer than 8 bytes follow the last whole extension, at byte " +
              std::to_string(walk.End);
    else if (*walk.StopSize < NiftiExtensionUnit || *walk.StopSize % NiftiExtensionUnit != 0)
        why = "; " + at + " has esize " + std::to_string(*walk.StopSize) +
              ", not a multiple of 16 from 16 up";
    else
        why = "; " + at + " has esize " + std::to_string(*walk.StopSize) +
              ", which ends past the file's end";
    findings.Add(Error, FileHasText(c) + ", but its extension flag (byte 348) is " +
                            std::to_string(c.In.Extender[0]) +
                            " and its extensions do not fill it" + why);
}

// A NIfTI-2 pair header is 540 bytes, or 544 and more with its extension flag and extensions.
void CheckNifti2PairHeaderSize(const TCheckContext& c, TRuleFindings& findings) {
    // Accepts 540 bytes when that is the whole size, and 544 or more. Sizes in between, 541 to
    // 543, would cut the extension flag.
    const std::int64_t size = c.In.FileSize;
    if ((size == Nifti2HeaderSize && !c.In.FileSizeAtLeast) ||
        size >= Nifti2HeaderSize + NiftiExtenderSize)
        return;
    findings.Add(Error, FileHasText(c) +
                            "; a NIfTI-2 pair header has 540 bytes, or 544 and more with its "
                            "extension flag");
}

// The order of the branches matters. Without a layout no field can be used, so that case goes
// first. A NIfTI-2 pair is split off next, which leaves the single-file branch to serve both NIfTI
// versions. A 348-byte file with "n+1" falls through to the last branch and passes there, since
// CheckNiftiSingle speaks of it.
void CheckSize(const TCheckContext& c, TRuleFindings& findings) {
    if (!HasLayout(c)) {
        CheckUnloadedSize(c, findings);
    } else if (c.Nifti2 && !IsSingleFile(c)) {
        CheckNifti2PairHeaderSize(c, findings);
    } else if (IsSingleFile(c)) {
        CheckSingleFileSize(c, findings);
    } else if (c.Magic == TNiftiMagic::Pair) {
        CheckPairHeaderSize(c, findings);
    } else if (c.In.FileSize != AnalyzeHeaderSize || c.In.FileSizeAtLeast) {
        findings.Add(Error, FileHasText(c) + "; an Analyze 7.5 header has exactly 348");
    }
}

void CheckSizeofHdr(const TCheckContext& c, TRuleFindings& findings) {
    // Other sizes are the size rule's business, and a header with a layout has a sizeof_hdr that
    // the load could read.
    if (c.In.FileSize != AnalyzeHeaderSize || !c.In.BytesRead || HasLayout(c)) return;
    // Shows the same four bytes in both orders, as signed numbers, so that the user can see which
    // order comes nearer to 348.
    const auto reading = [&](TMemoryLayout layout) {
        return std::to_string(static_cast<std::int32_t>(ReadUnsigned(c.In.Bytes, 0, 4, layout)));
    };
    findings.Add(kSizeofHdr, "sizeof_hdr reads " + reading(TMemoryLayout::LilEndian) +
                                 " little-endian and " + reading(TMemoryLayout::BigEndian) +
                                 " big-endian, 348 in neither byte order");
}

std::string_view LayoutText(TMemoryLayout layout) {
    return layout == TMemoryLayout::BigEndian ? "big-endian" : "little-endian";
}

// The row for this rule needs nothing, and must: OrderInDoubt makes Readable false, so a row that
// needed Fields would be skipped in just the case this rule is for.
void CheckByteOrder(const TCheckContext& c, TRuleFindings& findings) {
    if (!c.OrderInDoubt) return;
    findings.Add(kDim[0], "dim[0] reads " + std::to_string(Integer(c, kDim[0])) +
                              " in the byte order of sizeof_hdr (" +
                              std::string(LayoutText(c.In.Layout)) + ") but " +
                              std::to_string(SwappedDim0(c.In)) + " " +
                              std::string(LayoutText(SwappedLayout(c.In.Layout))) +
                              ": readers that go by dim[0] take the header as " +
                              std::string(LayoutText(SwappedLayout(c.In.Layout))) +
                              "; the other fields are not checked");
}

void CheckNiftiPair(const TCheckContext& c, TRuleFindings& findings) {
    // The offsets in the message are NIfTI-1's, so a NIfTI-2 pair is left out.
    if (c.Magic != TNiftiMagic::Pair || c.Nifti2) return;
    findings.Add(
        kMagic,
        "bytes 344-347 are \"ni1\": a NIfTI-1 pair header, whose fields at offsets 39, 56-69, "
        "74-75, 112-123, 132-139 and 252-347 carry NIfTI-1 meanings (dim_info, intent "
        "parameters and code, slice start and end, scl_slope/scl_inter, slice code and timing, "
        "units, qform/sform codes, quaternion, srow, intent_name, magic), so their Analyze names "
        "in the table do not apply; --nifti shows them by their NIfTI-1 names");
}

void CheckNiftiSingle(const TCheckContext& c, TRuleFindings& findings) {
    // What remains is a file with the single-file magic that is shorter than 352 bytes, too short
    // for the extension flag that comes before the voxels.
    if (c.Magic != TNiftiMagic::Single || IsSingleFile(c)) return;
    findings.Add(kMagic,
                 "bytes 344-347 are \"n+1\", which says the voxels follow the header in this file, "
                 "but the file ends with its 348-byte header");
}

// The magic as C would write it: "ni1\0", "n+1 ", "\x01abc".
std::string QuotedMagic(std::string_view bytes) {
    std::string text = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Quotes and backslashes are written as hex along with unprintable bytes, so the quoted
        // text reads one way only: a byte 0x22 appears as \x22 and cannot be taken for the closing
        // quote.
        if (byte == 0) {
            text += "\\0";
        } else if (byte < 0x20 || byte > 0x7E || c == '"' || c == '\\') {
            text += "\\x";
            text += UpperHexDigits[byte >> 4];
            text += UpperHexDigits[byte & 0x0F];
        } else {
            text += c;
        }
    }
    return text + "\"";
}

// One byte away from a NIfTI-1 magic: most likely a writer's slip, which readers take for no
// magic at all.
bool NearlyNiftiMagic(std::string_view bytes) {
    // The two magics are themselves one byte apart.
    if (IsNifti1Magic(bytes)) return false;
    // Counts the bytes that differ from each magic. "ni1 " with a space in place of the zero byte
    // differs in one and is reported; Analyze's own numbers in that place usually differ in more.
    // `bytes` must be at least as long as a magic.
    for (const std::string_view magic : {NiftiPairMagic, NiftiSingleMagic}) {
        std::size_t differ = 0;
        for (std::size_t i = 0; i < magic.size(); ++i) differ += bytes[i] != magic[i];
        if (differ == 1) return true;
    }
    return false;
}

// A kind other than SingleFile gets the .hdr ending. CheckNiftiMagic uses the text only in the
// messages for names that are a single file's or a pair header's.
std::string_view NameEnding(THeaderName name) {
    if (name.Kind == THeaderNameKind::SingleFile) return name.Compressed ? ".nii.gz" : ".nii";
    return name.Compressed ? ".hdr.gz" : ".hdr";
}

// A single file's magic under a pair header's name is said by the size rule when no load took
// the file for a header.
void CheckNiftiMagic(const TCheckContext& c, TRuleFindings& findings) {
    if (!c.In.BytesRead || SaysNifti2(c.In)) return;  // NIfTI-2 keeps its magic elsewhere
    const std::string_view magic = NiftiMagicOf(c.In.Bytes);
    const THeaderName name = HeaderNameOf(c.In.Name);
    // At most one finding comes out of the three cases below. A name that contradicts the magic is
    // tested first, as it says more than a magic that is one byte off; a .nii with such a magic
    // therefore gets the error and not the warning.
    const std::string bytesAre = "bytes 344-347 are " + QuotedMagic(magic);
    const std::string named = "the name ends in " + std::string(NameEnding(name)) + ", but ";
    if (name.Kind == THeaderNameKind::SingleFile && magic != NiftiSingleMagic) {
        findings.Add(Error, kMagic,
                     named + bytesAre +
                         ", not \"n+1\\0\": NIfTI-1 readers refuse it as a single-file image");
    } else if (name.Kind == THeaderNameKind::PairHeader && IsSingleFile(c) && HasLayout(c)) {
        findings.Add(Warning, kMagic,
                     named + bytesAre +
                         ", the magic of a single-file image, whose voxels follow its header in "
                         "the same file");
    } else if (NearlyNiftiMagic(magic)) {
        findings.Add(Warning, kMagic,
                     bytesAre +
                         ", one byte away from a NIfTI-1 magic (\"ni1\\0\" or \"n+1\\0\"): readers "
                         "take the header for Analyze 7.5");
    }
}

void CheckDim0(const TCheckContext& c, TRuleFindings& findings) {
    // The row needs Fields, so the fields are readable here and an empty count can only mean a
    // dim[0] out of range.
    if (DimCount(c)) return;
    findings.Add(kDim[0], FieldIs(c, kDim[0]) + ", outside 1..7");
}

// One finding for each bad size, up to dim[dim[0]]. An invalid dim[0] gives no limit to loop to
// and has a rule of its own.
void CheckDims(const TCheckContext& c, TRuleFindings& findings) {
    const auto count = DimCount(c);
    if (!count) return;
    for (std::size_t i = 1; i <= static_cast<std::size_t>(*count); ++i)
        if (Integer(c, kDim[i]) < 1)
            findings.Add(kDim[i],
                         FieldIs(c, kDim[i]) + "; with dim[0] = " + std::to_string(*count) +
                             ", dim[1] to dim[" + std::to_string(*count) + "] must be at least 1");
}

void CheckDatatype(const TCheckContext& c, TRuleFindings& findings) {
    const std::int64_t code = Integer(c, kDatatype);
    std::string message;
    // 0 and 255 are tested before the lookup: they are codes with names but without a voxel type,
    // so finding them in a table must not let them pass.
    if (code == kUnknownDatatype) {
        message = "datatype is 0 (unknown): readers cannot tell the voxel type";
    } else if (code == kAllDatatype) {
        message = "datatype is 255 (all), which names no voxel type";
    } else if (DataTypeOf(c) != nullptr) {
        // Known in this header's format. For a NIfTI header that includes the NIfTI-only codes, so
        // the branch after this one is reached by Analyze headers alone.
        return;
    } else if (const auto* nifti = FindDataType(code, NiftiOnlyDataTypes)) {
        message = "datatype is " + std::to_string(code) + " (" + std::string(nifti->Name) +
                  "), a NIfTI-1 code that Analyze 7.5 readers do not know";
    } else {
        message = "datatype is " + std::to_string(code) + ", not a voxel type code of " +
                  (IsNifti(c) ? "NIfTI-1" : "Analyze 7.5");
    }
    findings.Add(kDatatype, std::move(message));
}

void CheckBitpix(const TCheckContext& c, TRuleFindings& findings) {
    const auto* type = DataTypeOf(c);
    // Without a known type there are no bits to compare with, and the datatype rule has reported
    // that. Datatype 4, a signed 16-bit integer, with a bitpix of 8 is the kind of pair that gets
    // past this line.
    if (type == nullptr || type->Bits == 0 || Integer(c, kBitpix) == type->Bits) return;
    findings.Add(kBitpix, FieldIs(c, kBitpix) + ", but datatype " + std::to_string(type->Code) +
                              " (" + std::string(type->Name) + ") takes " +
                              std::to_string(type->Bits) + " bits per voxel");
}

void CheckPixdim(const TCheckContext& c, TRuleFindings& findings) {
    const auto count = DimCount(c);
    if (!count) return;
    constexpr std::int64_t kSpatialDims = 3;
    // Three axes at most, and no more than the image has: a 2-D image is judged by pixdim[1] and
    // pixdim[2], and the step in time in pixdim[4] is left alone.
    for (std::size_t i = 1; i <= static_cast<std::size_t>(std::min(*count, kSpatialDims)); ++i) {
        const float size = Single(c, kPixdim[i]);
        // A negative size is reported here, though CheckNiftiZooms goes on to compare its
        // magnitude.
        if (std::isfinite(size) && size > 0) continue;
        findings.Add(kPixdim[i], FieldIs(c, kPixdim[i]) + "; the voxel size along dimension " +
                                     std::to_string(i) + " must be positive and finite");
    }
}

void CheckVoxOffset(const TCheckContext& c, TRuleFindings& findings) {
    // The same test gates DescribedVoxelBits, so an offset reported here also keeps the size rules
    // silent, and CheckNiftiOffset as well.
    if (IsWholeNonNegative(Single(c, kVoxOffset))) return;
    findings.Add(kVoxOffset, FieldIs(c, kVoxOffset) +
                                 "; the voxels' byte offset must be a whole number from 0 up");
}

void CheckNiftiOffset(const TCheckContext& c, TRuleFindings& findings) {
    const float offset = Single(c, kVoxOffset);
    if (!IsSingleFile(c) || !IsWholeNonNegative(offset)) return;
    // Below the first voxel byte is an error, as the voxels would overlap the header; a bad
    // multiple is a warning. 352 = 22 * 16 and 544 = 34 * 16 pass both tests, while 360 leaves a
    // remainder of 8 and is warned of.
    if (offset < static_cast<float>(FirstVoxelByte(c))) {
        findings.Add(Error, kVoxOffset,
                     FieldIs(c, kVoxOffset) + ", below " + std::to_string(FirstVoxelByte(c)) +
                         ": a single file's voxels start after its header and extension flag");
    } else if (std::fmod(offset, static_cast<float>(kVoxOffsetUnit)) != 0) {
        findings.Add(Warning, kVoxOffset,
                     FieldIs(c, kVoxOffset) +
                         ", not a multiple of 16, as NIfTI wants it: SPM cannot map the voxels "
                         "into memory");
    }
}

void CheckOrient(const TCheckContext& c, TRuleFindings& findings) {
    if (Integer(c, kOrient) <= kLastOrient) return;
    findings.Add(kOrient, FieldIs(c, kOrient) + ", not an orientation code (0 to 5)");
}

// A slope of 0 (or one that is not finite) means no scaling to SPM and to NIfTI-1 readers alike.
void CheckSpmScale(const TCheckContext& c, TRuleFindings& findings) {
    const float slope = Single(c, kFunused1);
    const float intercept = Single(c, kFunused2);
    // An intercept that is NaN or infinite counts as none, so the message does not offer it as a
    // number to add.
    const bool adds = std::isfinite(intercept) && intercept != 0;
    // Silent when the values stay as they are: no usable slope, or a slope of 1 with nothing to
    // add. A slope of 0.5 with an intercept of 10 in a NIfTI header is described as value * 0.5 +
    // 10.
    if (!std::isfinite(slope) || slope == 0 || (slope == 1 && !adds)) return;
    if (IsNifti(c) && !std::isfinite(intercept))
        return;  // nifti-scale says what readers make of it
    const std::string s = DecimalText(slope);
    const std::string i = DecimalText(intercept);
    std::string message;
    if (IsNifti(c)) {
        message = "scl_slope is " + s + (adds ? " and scl_inter is " + i : "") +
                  ": NIfTI-1 readers scale the voxel values to value * " + s +
                  (adds ? " + " + i : "");
    } else {
        message = "funused1 is " + s + (adds ? " and funused2 is " + i : "") +
                  ": SPM multiplies the voxel values by " + s +
                  (adds ? " and SPM2 adds the intercept " + i : "");
    }
    findings.Add(kFunused1, std::move(message));
}

// SPM takes the origin only when every coordinate lies in -dim < o < 2 dim (nibabel's
// SPM99 reading does the same); otherwise it uses the centre of the volume.
void CheckSpmOrigin(const TCheckContext& c, TRuleFindings& findings) {
    std::array<std::int64_t, 3> origin{};
    for (std::size_t i = 0; i < origin.size(); ++i) origin[i] = Integer(c, kOriginator[i]);
    // Three zeros mean that the origin was not set.
    if (origin == std::array<std::int64_t, 3>{}) return;
    // For a size of 64 the coordinate must lie in -64 < o < 128, so 32 passes and 128 does not.
    // SPM drops the whole origin for one bad coordinate, so the first one found ends the rule.
    for (std::size_t i = 0; i < origin.size(); ++i) {
        const std::int64_t size = Integer(c, kDim[i + 1]);
        if (origin[i] > -size && origin[i] < 2 * size) continue;
        findings.Add(Warning, kOriginator[i],
                     FieldIs(c, kOriginator[i]) + ", outside " + std::to_string(-size) + " < o < " +
                         std::to_string(2 * size) + " for dim[" + std::to_string(i + 1) +
                         "] = " + std::to_string(size) +
                         ": SPM ignores the origin and uses the volume's centre");
        return;
    }
    // Reached when all three coordinates are in range. It is a note and not a warning, because the
    // origin is then in use.
    findings.Add(Note, kOriginator[0],
                 "originator[0..2] is (" + std::to_string(origin[0]) + ", " +
                     std::to_string(origin[1]) + ", " + std::to_string(origin[2]) +
                     "): SPM takes it as the origin voxel");
}

void CheckNiftiCodes(const TCheckContext& c, TRuleFindings& findings) {
    for (const TNiftiField& code : kNiftiXformCodes) {
        // Read through NiftiValue, so the same loop serves the int16 fields of NIfTI-1 and the
        // int32 fields of NIfTI-2. 0 is allowed: it means that the transform is not set.
        const std::int64_t value = NiftiValue(c, code);
        if (value >= 0 && value <= NiftiLastXformCode) continue;
        // No field is attached to the finding, because the codes straddle Analyze's fields:
        // qform_code covers hist.orient and half of an originator value.
        findings.Add(NiftiFieldText(c, code) + " is " + std::to_string(value) + ", outside 0..5");
    }
}

void CheckNiftiQfac(const TCheckContext& c, TRuleFindings& findings) {
    const std::int64_t qform = NiftiValue(c, kQformCode);
    const float qfac = Single(c, kPixdim[0]);
    // pixdim[0] has a meaning only beside a qform, so with a code of 0 or less its value does not
    // matter. The exact comparison is meant: 1 and -1 are stored without rounding.
    if (qform <= 0 || qfac == 1 || qfac == -1) return;
    findings.Add(kPixdim[0], FieldIs(c, kPixdim[0]) + " while qform_code is " +
                                 std::to_string(qform) + ": NIfTI-1 wants qfac 1 or -1 there");
}

void CheckNiftiScale(const TCheckContext& c, TRuleFindings& findings) {
    const float slope = Single(c, kFunused1);
    const float intercept = Single(c, kFunused2);
    // A slope of 0, or one that is not finite, switches scaling off, and then the intercept is not
    // used. CheckSpmScale leaves a bad intercept in a NIfTI header to this rule.
    if (slope == 0 || !std::isfinite(slope) || std::isfinite(intercept)) return;
    findings.Add(kFunused2, "scl_slope is " + DecimalText(slope) + " and scl_inter is " +
                                DecimalText(intercept) +
                                ": NIfTI-1 readers compute NaN for every voxel");
}

void CheckNiftiDatatype(const TCheckContext& c, TRuleFindings& findings) {
    if (Integer(c, kDatatype) != kBinaryDatatype) return;
    findings.Add(kDatatype, "datatype is 1 (binary), which NIfTI-1 names but its readers refuse");
}

void CheckNiftiUnits(const TCheckContext& c, TRuleFindings& findings) {
    const std::int64_t units = NiftiValue(c, kXyztUnits);
    // Splits the number by masks. 10 is 2 + 8, millimetres and seconds, and has no fault; 12 is 4
    // + 8, whose spatial part 4 is no unit.
    const std::int64_t spatial = units & kSpatialUnitMask;
    const std::int64_t time = units & kTimeUnitMask;
    // The cast comes before the ~, so that the mask is 64 bits wide and also catches the high bits
    // of a NIfTI-2 int32, not just bits 6 and 7 of a NIfTI-1 byte.
    const std::int64_t unused =
        units & ~static_cast<std::int64_t>(kSpatialUnitMask | kTimeUnitMask);
    std::string faults;
    // Joins the faults with "; ", so that a field wrong in several ways still gives one finding.
    const auto fault = [&faults](const std::string& text) {
        faults += (faults.empty() ? "" : "; ") + text;
    };
    if (!InCodeRanges(spatial, kSpatialUnits))
        fault("its spatial unit (the low 3 bits) is " + std::to_string(spatial) +
              ", not one of 0 to 3");
    if (!InCodeRanges(time, kTimeUnits))
        fault("its time unit (the next 3 bits) is " + std::to_string(time) +
              ", not one of 0, 8, 16, 24, 32, 40 or 48");
    if (unused != 0) fault("its top 2 bits, which no unit uses, are set");
    if (faults.empty()) return;
    findings.Add(NiftiFieldText(c, kXyztUnits) + " is " + std::to_string(units) + ": " + faults);
}

void CheckNiftiIntent(const TCheckContext& c, TRuleFindings& findings) {
    const std::int64_t intent = NiftiValue(c, kIntentCode);
    if (InCodeRanges(intent, kIntentCodes)) return;
    // The bytes are dim.unused1's, which gives the finding a row that the Analyze table also
    // shows.
    findings.Add(kUnused1,
                 NiftiFieldText(c, kIntentCode) + " is " + std::to_string(intent) +
                     ", not a NIfTI-1 intent code (0, 2 to 24, 1001 to 1011, 2001 to 2005)");
}

void CheckNiftiSlice(const TCheckContext& c, TRuleFindings& findings) {
    const std::int64_t slice = NiftiValue(c, kSliceCode);
    if (InCodeRanges(slice, kSliceCodes)) return;
    findings.Add(NiftiFieldText(c, kSliceCode) + " is " + std::to_string(slice) +
                 ", not a NIfTI-1 slice order code (0 to 6)");
}

// A header that says its voxels are in its own file has no image file to look for.
bool HasImageFile(const TCheckContext& c) {
    // The gate for rows that need ImageFile. It also asks that someone looked for the image: with
    // LookedFor unset, a Found that is false would prove nothing.
    return HasLayout(c) && c.Magic != TNiftiMagic::Single && c.In.Image.LookedFor;
}

std::string ImageName(const TCheckContext& c) {
    return PathNamePart(c.In.Image.Path, HostPathStyle);
}

void CheckImageMissing(const TCheckContext& c, TRuleFindings& findings) {
    if (c.In.Image.Found) return;
    // A folder that could not be listed leaves the question open, since the image may be there in
    // another case, so the message does not claim that it is missing.
    if (c.In.Image.ListError) {
        findings.Add("the image file could not be looked for: no " + ImageName(c) +
                     ", and the folder cannot be listed for its name in another case (" +
                     c.In.Image.ListError.message() + ")");
        return;
    }
    findings.Add("no image file beside the header: looked for " + ImageName(c) +
                 ", then for its name with .img in any case");
}

void CheckImageSize(const TCheckContext& c, TRuleFindings& findings) {
    // A missing image is CheckImageMissing's finding; without a file there is no size to judge.
    if (!c.In.Image.Found) return;
    if (c.In.Image.SizeError) {
        findings.Add(TCheckSeverity::Error,
                     "the image file " + ImageName(c) +
                         " cannot be measured: " + c.In.Image.SizeError.message());
        return;
    }
    const auto bits = DescribedVoxelBits(c);
    if (!bits) return;
    const bool compressed = HasCompressedExtension(ImageName(c));
    // The size was measured to its end, so it is passed as exact. `compressed` changes the wording
    // alone. vox_offset counts from the start of the image file here, not of the header.
    JudgeDataSize(
        findings,
        HasBytesText("the image file " + ImageName(c), c.In.Image.Size, false, compressed),
        c.In.Image.Size, false, ExpectedImage(c, *bits));
}

// ---- the transforms, read under the header's NIfTI names

// A code outside 1..5 is no transform that readers take (nifti-codes says so): 0 here.
std::int64_t KnownCode(std::int64_t code) {
    return code >= 0 && code <= NiftiLastXformCode ? code : 0;
}

// Read by name from the view, which holds NIfTI-1 and NIfTI-2 headers alike. A code such as 7
// becomes 0, so the transform rules treat that qform as not set.
std::int64_t QformCode(const TCheckContext& c) {
    return KnownCode(c.View.Named("qform_code").Integer);
}

std::int64_t SformCode(const TCheckContext& c) {
    return KnownCode(c.View.Named("sform_code").Integer);
}

bool AllFinite(const TMatrix4& m) {
    for (const auto& row : m)
        for (const double entry : row)
            if (!std::isfinite(entry)) return false;
    return true;
}

// The columns of the 3x3 part are the steps from one voxel to the next along each axis, so their
// lengths are the voxel sizes.
std::array<double, 3> ColumnLengths(const TMatrix3& m) {
    std::array<double, 3> lengths{};
    for (std::size_t j = 0; j < 3; ++j)
        lengths[j] = std::sqrt(m[0][j] * m[0][j] + m[1][j] * m[1][j] + m[2][j] * m[2][j]);
    return lengths;
}

// Singular as far as doubles can tell: the volume the columns span is a vanishing part of the
// box of their lengths.
bool IsSingular(const TMatrix3& m) {
    const auto lengths = ColumnLengths(m);
    // Comparing with the box makes the test independent of scale. Cubes with sides of 0.001 have a
    // determinant of 1e-9, which looks tiny, but their box is 1e-9 too, so the ratio is 1. A
    // column of zeros makes the box 0 and counts as singular.
    const double box = lengths[0] * lengths[1] * lengths[2];
    return box == 0 || std::fabs(Determinant(m)) <= box * 1e-9;
}

// A usable sform: set, finite and not singular (nifti-sform says what is wrong otherwise).
bool SoundSform(const TCheckContext& c, TMatrix4& sform) {
    if (SformCode(c) <= 0) return false;
    sform = SformMatrix(c.View);
    // Finiteness is tested first, since comparisons with NaN are false and IsSingular would let
    // such a matrix through. `sform` is written even when the result is false, so callers may use
    // it only after true.
    return AllFinite(sform) && !IsSingular(Upper3(sform));
}

// Rounding of the stored numbers may take b² + c² + d² just past 1; nibabel allows three units
// of the type's last place, and so do these rules.
bool QuaternionFits(const TCheckContext& c) {
    const auto real = [&c](std::string_view name) { return c.View.Named(name).Real(); };
    const double b = real("quatern_b"), q = real("quatern_c"), d = real("quatern_d");
    const double eps =
        c.Nifti2 ? std::numeric_limits<double>::epsilon() : std::numeric_limits<float>::epsilon();
    // A quaternion with b = c = 1 sums to 2 and fails. So does one that holds NaN, because the
    // comparison is then false.
    return b * b + q * q + d * d <= 1 + 3 * eps;
}

// A usable qform: set, with a quaternion that is one (nifti-quatern says what is wrong
// otherwise), finite and not singular.
bool SoundQform(const TCheckContext& c, TMatrix4& qform) {
    // The quaternion is tested before the matrix is built: NIfTI derives the fourth component from
    // 1 minus the sum of squares, which has no real root when the sum exceeds 1.
    if (QformCode(c) <= 0 || !QuaternionFits(c)) return false;
    qform = QformMatrix(c.View);
    return AllFinite(qform) && !IsSingular(Upper3(qform));
}

std::string Number(double value) {
    std::string text;
    AppendMatrixNumber(text, value);
    return text;
}

// Rounded to three decimals, enough to read and to compare by eye.
std::string Rounded(double value) {
    // 1.23456 becomes 1235 / 1000 = 1.235.
    return Number(std::round(value * 1000) / 1000);
}

void CheckNiftiFlip(const TCheckContext& c, TRuleFindings& findings) {
    TMatrix4 qform{}, sform{};
    // An unsound transform is reported by the sform or quaternion rule, and comparing it here
    // would say nothing about left and right.
    if (!SoundQform(c, qform) || !SoundSform(c, sform)) return;
    const double q = Determinant(Upper3(qform));
    const double s = Determinant(Upper3(sform));
    // The sign of the determinant is the handedness. diag(-2, 2, 2) gives -8 and diag(2, 2, 2)
    // gives 8: the same voxel sizes, but one is the mirror image of the other.
    if ((q < 0) == (s < 0)) return;
    findings.Add("the qform (" + OrientationLetters(qform) + ", determinant " + Rounded(q) +
                 ") and the sform (" + OrientationLetters(sform) + ", determinant " + Rounded(s) +
                 ") disagree on left and right: readers that take one mirror the image against "
                 "readers that take the other");
}

// The qform that nibabel's set_qform makes of the sform: the columns' lengths as voxel sizes,
// the last column turned over when the sform is left-handed (qfac -1), the nearest rotation to
// what is left, and the sform's translation.
TMatrix4 QformOfSform(const TMatrix4& sform, TMatrix3& rotation) {
    // Expects a sound sform, whose columns have lengths above 0, because they are divided by them.
    // For diag(-2, 2, 2) the lengths are 2 and qfac is -1, so m becomes diag(-1, 1, -1), a proper
    // rotation; multiplying back gives diag(-2, 2, 2) again.
    TMatrix3 m = Upper3(sform);
    const auto zooms = ColumnLengths(m);
    const double qfac = Determinant(m) < 0 ? -1 : 1;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) m[i][j] /= zooms[j];
        // Turning the last column over makes the determinant positive, so that the nearest
        // orthonormal matrix is a rotation and not a reflection. The loop that rebuilds the qform
        // applies qfac again to undo this.
        m[i][2] *= qfac;
    }
    // Any shear in the sform is lost at this step, since a qform cannot express it. The rule thus
    // compares the header's qform with the best one possible, not with the sform itself.
    rotation = NearestOrthonormal(m);
    TMatrix4 qform = sform;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            qform[i][j] = rotation[i][j] * zooms[j] * (j == 2 ? qfac : 1);
    return qform;
}

// The rotation part of a qform: its columns over their lengths, the last turned over when left-
// handed.
TMatrix3 RotationOf(const TMatrix4& qform) {
    // The same steps as in QformOfSform, but without the search for a nearest rotation: a qform is
    // a rotation times the voxel sizes, so dividing by the lengths is enough. The lengths must not
    // be 0, which SoundQform ensures.
    TMatrix3 m = Upper3(qform);
    const auto zooms = ColumnLengths(m);
    const double qfac = Determinant(m) < 0 ? -1 : 1;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) m[i][j] /= zooms[j];
        m[i][2] *= qfac;
    }
    return m;
}

double AngleDegrees(const TMatrix3& a, const TMatrix3& b) {
    double trace = 0;
    // Sums the trace of a's transpose times b, the rotation that leads from one to the other. That
    // trace is 1 + 2 cos(angle): 3 gives 0 degrees, 1 gives 90 and -1 gives 180.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < 3; ++k) trace += a[k][i] * b[k][i];
    // Rounding can push the cosine of two equal rotations just past 1, where acos would return
    // NaN.
    const double cosine = std::clamp((trace - 1) / 2, -1.0, 1.0);
    return std::acos(cosine) * 180 / std::numbers::pi;
}

std::array<double, 3> Apply(const TMatrix4& m, const std::array<double, 3>& voxel) {
    std::array<double, 3> world{};
    for (std::size_t i = 0; i < 3; ++i)
        world[i] = m[i][0] * voxel[0] + m[i][1] * voxel[1] + m[i][2] * voxel[2] + m[i][3];
    return world;
}

void CheckNiftiXformMismatch(const TCheckContext& c, TRuleFindings& findings) {
    TMatrix4 qform{}, sform{};
    if (!SoundQform(c, qform) || !SoundSform(c, sform)) return;
    // Transforms of opposite handedness are CheckNiftiFlip's finding, and the distance between
    // them would only repeat it.
    if ((Determinant(Upper3(qform)) < 0) != (Determinant(Upper3(sform)) < 0)) return;
    TMatrix3 rotation{};
    const TMatrix4 expected = QformOfSform(sform, rotation);
    const auto zooms = ColumnLengths(Upper3(sform));
    const double smallest = *std::min_element(zooms.begin(), zooms.end());
    // The corners of the volume, voxel centres from 0 to dim - 1 along the three axes.
    std::array<double, 3> last{};
    // A size of 0 or less counts as a single voxel at 0, so the corners never lie at negative
    // positions.
    for (std::size_t i = 0; i < 3; ++i)
        last[i] = static_cast<double>(std::max<std::int64_t>(Integer(c, kDim[i + 1]) - 1, 0));
    double farthest = 0;
    // The bits of `corner` choose 0 or the last voxel on each axis: 5 is 101 in binary, the far
    // end on axes 0 and 2. Eight corners are enough, because the distance between two affine maps
    // is greatest at a corner of the box.
    for (unsigned corner = 0; corner < 8; ++corner) {
        std::array<double, 3> voxel{};
        for (std::size_t i = 0; i < 3; ++i) voxel[i] = (corner >> i) & 1 ? last[i] : 0;
        const auto a = Apply(qform, voxel);
        const auto b = Apply(expected, voxel);
        farthest = std::max(farthest, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
    }
    // The tolerance is relative to the image: with a smallest voxel of 2, the two transforms may
    // lie up to 0.2 apart at the corners.
    if (!(farthest > smallest / 10)) return;
    findings.Add("the qform is not the one the sform gives: at a corner of the volume they lie " +
                 Rounded(farthest) + " apart (in the units of xyzt_units; the smallest voxel is " +
                 Rounded(smallest) + "), and their rotations differ by " +
                 Rounded(AngleDegrees(RotationOf(qform), rotation)) + " degrees");
}

void CheckNiftiSform(const TCheckContext& c, TRuleFindings& findings) {
    if (SformCode(c) <= 0) return;
    const TMatrix3 m = Upper3(SformMatrix(c.View));
    // The three tests run from the worst down and the first that fails ends the rule. A matrix
    // with NaN has no meaningful determinant, so finiteness must be settled before IsSingular is
    // asked.
    for (const auto& row : m)
        for (const double entry : row)
            if (!std::isfinite(entry)) {
                findings.Add("sform_code is " + std::to_string(SformCode(c)) +
                             ", but srow_x/y/z hold NaN or infinity: no reader can place a voxel");
                return;
            }
    // The translation is tested apart from the 3x3 part, so that the message can name the one
    // value that is wrong.
    for (const std::string_view name : {"srow_x[3]", "srow_y[3]", "srow_z[3]"}) {
        const double offset = c.View.Named(name).Real();
        if (std::isfinite(offset)) continue;
        findings.Add(std::string(name) + " is " + DecimalText(offset) + " while sform_code is " +
                     std::to_string(SformCode(c)) + ": the sform places no voxel");
        return;
    }
    if (!IsSingular(m)) return;
    findings.Add("sform_code is " + std::to_string(SformCode(c)) +
                 ", but the 3x3 part of srow_x/y/z is singular (determinant " +
                 Number(Determinant(m)) + "): it maps the volume onto a plane or less");
}

void CheckNiftiQuatern(const TCheckContext& c, TRuleFindings& findings) {
    if (QformCode(c) <= 0) return;
    const auto real = [&c](std::string_view name) { return c.View.Named(name).Real(); };
    // Must precede the sum of squares: a NaN among the three makes QuaternionFits false, and the
    // rule would then speak of a sum above 1.
    for (const std::string_view name :
         {"quatern_b", "quatern_c", "quatern_d", "qoffset_x", "qoffset_y", "qoffset_z"}) {
        if (std::isfinite(real(name))) continue;
        findings.Add(std::string(name) + " is " + DecimalText(real(name)) +
                     " while qform_code is " + std::to_string(QformCode(c)) +
                     ": the qform places no voxel");
        return;
    }
    const double b = real("quatern_b"), q = real("quatern_c"), d = real("quatern_d");
    if (QuaternionFits(c)) return;
    const double squares = b * b + q * q + d * d;
    findings.Add("quatern_b² + quatern_c² + quatern_d² is " + Number(squares) +
                 ", more than 1: no rotation has that quaternion, and readers make of it what "
                 "they will");
}

void CheckNiftiZooms(const TCheckContext& c, TRuleFindings& findings) {
    TMatrix4 sform{};
    if (!SoundSform(c, sform)) return;
    const auto lengths = ColumnLengths(Upper3(sform));
    for (std::size_t i = 0; i < 3; ++i) {
        // Readers take pixdim's magnitude (a negative one is the pixdim rule's).
        const double pixdim = std::fabs(Single(c, kPixdim[i + 1]));
        // With a pixdim of 2 the column may be from 1.98 to 2.02 long. The first axis that is off
        // ends the rule.
        if (std::fabs(lengths[i] - pixdim) <= 0.01 * std::fabs(pixdim)) continue;
        findings.Add(kPixdim[i + 1], FieldIs(c, kPixdim[i + 1]) + ", but the sform's column " +
                                         std::to_string(i) + " is " + Rounded(lengths[i]) +
                                         " long: readers that take the sform and readers that "
                                         "take pixdim disagree on the voxel size");
        return;
    }
}

// ---- the data rules: what the voxels hold, against what the header says of them

std::string Percent(std::int64_t part, std::int64_t whole) {
    char text[32];
    // Three significant digits: 3 of 200 gives "1.5%". `whole` must not be 0; the caller has
    // counted at least one value when it gets here.
    std::snprintf(text, sizeof text, "%.3g%%", 100.0 * double(part) / double(whole));
    return text;
}

void CheckDataEmpty(const TCheckContext& c, TRuleFindings& findings) {
    const TVoxelStats& s = c.In.Data->Stats;
    // One voxel alone is trivially constant. A single NaN or infinity also rules the finding out,
    // because Min and Max would then not speak for all the values.
    if (s.Voxels < 2 || s.Finite != s.Values || s.Min != s.Max) return;
    findings.Add(s.Min == 0 ? "every voxel is 0 (" + std::to_string(s.Voxels) + " voxels)"
                            : "every voxel holds the same value, " + Number(s.Min) + " (" +
                                  std::to_string(s.Voxels) + " voxels)");
}

void CheckDataNonfinite(const TCheckContext& c, TRuleFindings& findings) {
    // Integer voxels cannot hold NaN or infinity, so the counts matter for floating types alone.
    if (!c.In.Data->Source.Type.Floating) return;
    const TVoxelStats& s = c.In.Data->Stats;
    if (s.Nan + s.Inf == 0) return;
    findings.Add(std::to_string(s.Nan) + " NaN and " + std::to_string(s.Inf) +
                 " infinite values among " + std::to_string(s.Values) + " (" +
                 Percent(s.Nan + s.Inf, s.Values) + ")");
}

// What glmax and glmin should hold for the data's raw range: whole numbers, outward, within
// int32. Shared with the repair so that a repaired header passes the check.
std::optional<std::pair<std::int64_t, std::int64_t>> GlobalRange(const TVoxelStats& s) {
    // Without a finite raw value there is no range, and rounding a NaN to an integer would be
    // undefined.
    if (s.RawFinite == 0) return std::nullopt;
    constexpr double kLow = std::numeric_limits<std::int32_t>::min();
    constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
    // First the maximum, then the minimum. Raw values from -3.2 to 7.1 give 8 and -4. The clamp
    // comes before the cast, so a maximum of 1e12 gives 2147483647.
    return std::pair{static_cast<std::int64_t>(std::clamp(std::ceil(s.RawMax), kLow, kHigh)),
                     static_cast<std::int64_t>(std::clamp(std::floor(s.RawMin), kLow, kHigh))};
}

constexpr std::size_t kGlmax = FieldIndex("dim.glmax");
constexpr std::size_t kGlmin = FieldIndex("dim.glmin");
constexpr std::size_t kCalMax = FieldIndex("dim.cal_max");
constexpr std::size_t kCalMin = FieldIndex("dim.cal_min");

void CheckDataRange(const TCheckContext& c, TRuleFindings& findings) {
    const std::int64_t glmax = Integer(c, kGlmax);
    const std::int64_t glmin = Integer(c, kGlmin);
    const auto range = GlobalRange(c.In.Data->Stats);
    // Both fields 0 means that the writer left them unset. One of them 0 is a claim like any other
    // and is compared.
    if ((glmax == 0 && glmin == 0) || !range) return;
    const TVoxelStats& s = c.In.Data->Stats;
    const std::string data =
        "the raw data range from " + Number(s.RawMin) + " to " + Number(s.RawMax);
    // The two fields are judged apart and can give two findings, each with the right number as its
    // value.
    if (glmax != range->first)
        findings.Add(kGlmax, FieldIs(c, kGlmax) + ", but " + data, range->first);
    if (glmin != range->second)
        findings.Add(kGlmin, FieldIs(c, kGlmin) + ", but " + data, range->second);
}

void CheckDataWindow(const TCheckContext& c, TRuleFindings& findings) {
    const float high = Single(c, kCalMax);
    const float low = Single(c, kCalMin);
    const TVoxelStats& s = c.In.Data->Stats;
    // Written as !(high > low), so that NaN in either bound counts as no window, like the usual
    // pair of zeros. InWindow was counted with the statistics, so the voxels are not read again.
    if (!(high > low) || s.InWindow > 0 || s.Values == 0) return;
    findings.Add(kCalMax, "no value lies in the display window cal_min " + DecimalText(low) +
                              " to cal_max " + DecimalText(high) +
                              (s.Finite > 0 ? " (the data range from " + Number(s.Min) + " to " +
                                                  Number(s.Max) + ")"
                                            : ""));
}

void CheckDataScale(const TCheckContext& c, TRuleFindings& findings) {
    const TVoxelSource& source = c.In.Data->Source;
    const TVoxelStats& s = c.In.Data->Stats;
    // Speaks of Analyze headers alone: in NIfTI a slope of 0 means no scaling to all readers, so
    // there the intercept is not in dispute.
    if (!IsNifti(c) && source.Slope == 0 && std::isfinite(source.Inter) && source.Inter != 0) {
        findings.Add(kFunused1, "funused1 is 0 while funused2 is " + DecimalText(source.Inter) +
                                    ": SPM2 adds the intercept, readers that take 0 as no "
                                    "scale do not");
        return;
    }
    if (!source.Scaling.Applied || s.RawFinite == 0) return;
    constexpr double kSingleMax = std::numeric_limits<float>::max();
    // Testing the two ends is enough, since a linear scale takes its greatest magnitude at one of
    // them. The arithmetic is in double, which can tell a value too large for a single, such as
    // 3e38 * 2 = 6e38, from one that is infinite even in double.
    for (const double raw : {s.RawMin, s.RawMax}) {
        const double value = raw * source.Scaling.Slope + source.Scaling.Inter;
        if (std::isfinite(value) && std::fabs(value) <= kSingleMax) continue;
        findings.Add(kFunused1,
                     "the raw value " + Number(raw) + " scales to " +
                         (std::isfinite(value) ? Number(value) + ", past the largest single: "
                                                                 "infinite to readers that "
                                                                 "scale in single precision"
                                               : "infinity"));
        return;
    }
}

// CIFTI files (intent_code 3000-3099) place their data by the XML of their extension, not by a
// transform: nibabel's own dconn has neither, rightly.
constexpr TCodeRange kCiftiIntents{3000, 3099};

void CheckNiftiNoXform(const TCheckContext& c, TRuleFindings& findings) {
    // A code outside 0..5 records nothing either, and --fix makes it 0: judged as 0, the note
    // is the same before and after the repair.
    if (QformCode(c) != 0 || SformCode(c) != 0) return;
    // The span is made of the one range, as InCodeRanges takes a list.
    if (InCodeRanges(NiftiValue(c, kIntentCode), std::span(&kCiftiIntents, 1))) return;
    findings.Add(
        "neither qform_code nor sform_code is a transform code above 0: no orientation is "
        "recorded; readers fall back to pixdim, and left and right are a guess");
}

// The order of the rows is the order of the findings. The severity text is read by the program as
// well as by people: severity names joined by " or ", and the rule may use no others. Needs and
// Formats say when the function may run, so it can rely on them. The last column is the repair,
// null where the header alone cannot tell what is right or no repair is offered.
constexpr std::array<TCheckRule, 36> kRules{{
    {"size", "error or warning or note",
     "the file's size does not fit its header: 348 bytes for Analyze 7.5; 348, or 352 and its "
     "extensions, for a NIfTI-1 pair header; vox_offset and the voxels for a single file "
     "(shorter: error, longer: warning; standard input, read no further than its header: a "
     "note that the rest was not measured)",
     TRuleNeeds::Nothing, TRuleFormats::Any, CheckSize, nullptr},
    {"sizeof-hdr", "error", "sizeof_hdr reads 348 in neither byte order", TRuleNeeds::Nothing,
     TRuleFormats::Any, CheckSizeofHdr, nullptr},
    {"byte-order", "warning", "dim[0] lies in 1..7 only in the byte order opposite to sizeof_hdr's",
     TRuleNeeds::Nothing, TRuleFormats::Any, CheckByteOrder, nullptr},
    {"nifti-pair", "note", "magic \"ni1\": a NIfTI-1 pair header, whose fields differ",
     TRuleNeeds::ByteOrder, TRuleFormats::Any, CheckNiftiPair, nullptr},
    {"nifti-single", "warning", "magic \"n+1\" in a 348-byte file, which cannot hold the voxels",
     TRuleNeeds::ByteOrder, TRuleFormats::Any, CheckNiftiSingle, nullptr},
    {"nifti-magic", "error or warning",
     "a .nii without magic \"n+1\" (error), a .hdr with \"n+1\", or a magic one byte away from "
     "a NIfTI-1 magic",
     TRuleNeeds::Nothing, TRuleFormats::Any, CheckNiftiMagic, nullptr},
    {"dim0", "error", "dim[0] outside 1..7", TRuleNeeds::Fields, TRuleFormats::Any, CheckDim0,
     nullptr},
    {"dim", "error", "dim[i] < 1 for some i in 1..dim[0]", TRuleNeeds::Fields, TRuleFormats::Any,
     CheckDims, nullptr},
    {"datatype", "error", "datatype 0 (unknown), 255 (all) or no known code", TRuleNeeds::Fields,
     TRuleFormats::Any, CheckDatatype, nullptr},
    {"bitpix", "error", "bitpix differs from the bits per voxel of the datatype",
     TRuleNeeds::Fields, TRuleFormats::Any, CheckBitpix, RepairFor("bitpix")},
    {"pixdim", "warning", "pixdim[i] zero, negative, NaN or infinite for i in 1..min(dim[0], 3)",
     TRuleNeeds::Fields, TRuleFormats::Any, CheckPixdim, RepairFor("pixdim")},
    {"vox-offset", "warning", "vox_offset negative, not finite or not whole", TRuleNeeds::Fields,
     TRuleFormats::Any, CheckVoxOffset, nullptr},
    {"nifti-offset", "error or warning",
     "a single file's vox_offset below 352 (544 for NIfTI-2; error) or not a multiple of 16 "
     "(warning: NIfTI wants it, SPM cannot map it)",
     TRuleNeeds::Fields, TRuleFormats::Any, CheckNiftiOffset, nullptr},
    {"orient", "warning", "hist.orient above 5", TRuleNeeds::Fields, TRuleFormats::Analyze,
     CheckOrient, nullptr},
    {"spm-scale", "note", "funused1 scales the voxel values (SPM; scl_slope in NIfTI-1)",
     TRuleNeeds::Fields, TRuleFormats::Any, CheckSpmScale, nullptr},
    {"spm-origin", "note or warning",
     "originator[0..2] set: SPM's origin voxel (a warning when SPM ignores it)", TRuleNeeds::Fields,
     TRuleFormats::Analyze, CheckSpmOrigin, nullptr},
    {"nifti-codes", "warning", "NIfTI-1: qform_code or sform_code outside 0..5", TRuleNeeds::Fields,
     TRuleFormats::Nifti, CheckNiftiCodes, RepairFor("nifti-codes")},
    {"nifti-qfac", "warning", "NIfTI-1: qform_code > 0 and pixdim[0] neither 1 nor -1",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiQfac, RepairFor("nifti-qfac")},
    {"nifti-scale", "error",
     "NIfTI-1: scl_slope non-zero and finite, scl_inter not finite: every voxel reads NaN",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiScale, nullptr},
    {"nifti-datatype", "error", "NIfTI-1: datatype 1 (binary), which NIfTI-1 readers refuse",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiDatatype, nullptr},
    {"nifti-units", "warning",
     "NIfTI-1: xyzt_units holds a spatial or time unit code it does not define", TRuleNeeds::Fields,
     TRuleFormats::Nifti, CheckNiftiUnits, nullptr},
    {"nifti-intent", "warning", "NIfTI-1: intent_code is no code that NIfTI-1 defines",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiIntent, nullptr},
    {"nifti-slice", "warning", "NIfTI-1: slice_code outside 0..6", TRuleNeeds::Fields,
     TRuleFormats::Nifti, CheckNiftiSlice, nullptr},
    {"nifti-flip", "error",
     "NIfTI: qform_code and sform_code above 0 and the two transforms disagree on left and right "
     "(determinants of opposite sign); not repaired, since the header cannot tell which is right",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiFlip, nullptr},
    {"nifti-xform-mismatch", "warning",
     "NIfTI: both codes above 0, same handedness, but the qform is not the one the sform gives "
     "(nearest rotation and zooms) by more than a tenth of the smallest voxel at some corner of "
     "the volume; not repaired",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiXformMismatch, nullptr},
    {"nifti-sform", "error",
     "NIfTI: sform_code above 0 and the 3x3 part of srow singular or not finite, or its "
     "translation not finite; not repaired",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiSform, nullptr},
    {"nifti-quatern", "error",
     "NIfTI: qform_code above 0 and quatern_b² + quatern_c² + quatern_d² above 1 beyond "
     "rounding, or a quaternion or qoffset value not finite; not repaired",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiQuatern, nullptr},
    {"nifti-zooms", "warning",
     "NIfTI: sform_code above 0 and a column of the sform more than 1% longer or shorter than "
     "|pixdim[1..3]| says; not repaired",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiZooms, nullptr},
    {"nifti-no-xform", "note",
     "NIfTI: qform_code and sform_code both 0 (or outside 0..5), so no orientation is recorded "
     "and readers fall back to pixdim, left and right a guess (not for CIFTI, intent_code "
     "3000-3099, which places its data otherwise); not repaired",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiNoXform, nullptr},
    {"img-missing", "warning", "no .img file beside the header", TRuleNeeds::ImageFile,
     TRuleFormats::Any, CheckImageMissing, nullptr},
    {"img-size", "error or warning",
     "the .img file (.img.gz once decompressed) is shorter (error) or longer (warning) than the "
     "header describes",
     TRuleNeeds::ImageFile, TRuleFormats::Any, CheckImageSize, nullptr},
    {"data-empty", "warning", "--data: every voxel is 0, or every voxel holds the same value",
     TRuleNeeds::Voxels, TRuleFormats::Any, CheckDataEmpty, nullptr},
    {"data-nonfinite", "note", "--data: NaN or infinite values in float data, with their share",
     TRuleNeeds::Voxels, TRuleFormats::Any, CheckDataNonfinite, nullptr},
    {"data-range", "warning",
     "--data: Analyze glmax/glmin set (not both 0) and not the raw data's maximum/minimum "
     "(rounded outward to whole numbers)",
     TRuleNeeds::Voxels, TRuleFormats::Analyze, CheckDataRange, RepairFor("data-range")},
    {"data-window", "note", "--data: cal_max > cal_min and no value lies inside the window",
     TRuleNeeds::Voxels, TRuleFormats::Any, CheckDataWindow, nullptr},
    {"data-scale", "warning",
     "--data: scaling sends a finite raw value to infinity in single or double precision, or "
     "an Analyze header's funused1 is 0 while funused2 (SPM2's intercept) is set",
     TRuleNeeds::Voxels, TRuleFormats::Any, CheckDataScale, nullptr},
}};

// Runs at compile time through the assert that follows, so a row with a severity word that is no
// severity name stops the build.
constexpr bool EveryRowDocumentsItsSeverities() {
    for (const TCheckRule& rule : kRules)
        if (DocumentedSeverities(rule.Severity) == 0) return false;
    return true;
}
static_assert(EveryRowDocumentsItsSeverities(), "a row's severity text names no severity");

}  // namespace

THeaderCheckInput HeaderCheckInput(const TAnalyzeHeaderLoader& loader, const THeaderRead& read) {
    THeaderCheckInput input;
    // A failed load may leave a layout behind; clearing it here keeps the field rules from reading
    // a header that was refused.
    input.Layout = loader.Status == TLoadStatus::OK ? loader.Layout : TMemoryLayout::None;
    input.Name = loader.FileName;
    // A stored header is judged by the size and bytes as they lie in the file. Compression,
    // extensions and NIfTI-2 do not apply, so those members keep their defaults and the function
    // returns early.
    if (loader.Acceptance == TAcceptance::StoredHeader) {
        input.FileSize = read.Size.Bytes;
        input.FileSizeAtLeast = read.Size.AtLeast;
        input.BytesRead = read.Complete || read.PrefixRead;
        input.Bytes = read.Bytes;
        return input;
    }
    // From here on sizes are those of the content after any decompression, which is what the
    // header's numbers describe.
    input.FileSize = read.ContentSize.Bytes;
    input.FileSizeAtLeast = read.ContentSize.AtLeast;
    input.Compressed = read.Compressed;
    input.BytesRead = read.HeaderRead;
    input.Bytes = read.Header;
    input.Extender = read.Extender;
    input.Extensions = read.Extensions;
    // The format alone is not enough: without all its bytes read, the NIfTI-2 header could not be
    // decoded, and CheckHeader would take Nifti2Bytes at its word.
    input.Nifti2 = read.Format == TFileFormat::Nifti2 && read.Nifti2Read;
    input.Nifti2Bytes = read.Nifti2Header;
    return input;
}

// Null for an id that no row has. The pointer is to the constant table, so it stays valid for the
// whole run.
const TCheckRule* CheckRuleNamed(std::string_view id) {
    for (const TCheckRule& rule : kRules)
        if (rule.Id == id) return &rule;
    return nullptr;
}

std::span<const TCheckRule> HeaderCheckRules() {
    return kRules;
}

namespace {

// NIfTI-2's fields that Analyze also has, by the Analyze row where the shared rules read them.
struct TSharedField {
    std::size_t AnalyzeRow;
    std::string_view Nifti2Name;
};

// The slope and intercept go to the rows of funused1 and funused2, where NIfTI-1 has them byte for
// byte. CheckSpmScale and CheckNiftiScale thus find them in one place for both versions.
constexpr std::array<TSharedField, 22> kNifti2Shared{{
    {kSizeofHdr, "sizeof_hdr"}, {kDim[0], "dim[0]"},        {kDim[1], "dim[1]"},
    {kDim[2], "dim[2]"},        {kDim[3], "dim[3]"},        {kDim[4], "dim[4]"},
    {kDim[5], "dim[5]"},        {kDim[6], "dim[6]"},        {kDim[7], "dim[7]"},
    {kDatatype, "datatype"},    {kBitpix, "bitpix"},        {kPixdim[0], "pixdim[0]"},
    {kPixdim[1], "pixdim[1]"},  {kPixdim[2], "pixdim[2]"},  {kPixdim[3], "pixdim[3]"},
    {kPixdim[4], "pixdim[4]"},  {kPixdim[5], "pixdim[5]"},  {kPixdim[6], "pixdim[6]"},
    {kPixdim[7], "pixdim[7]"},  {kVoxOffset, "vox_offset"}, {kFunused1, "scl_slope"},
    {kFunused2, "scl_inter"},
}};

TNiftiMagic Nifti2MagicOf(const TNifti2HeaderBytes& bytes) {
    // The length is given, so that the zero and control bytes of the magic take part in the
    // comparison. Both magics must have the same length, or the pair's could not match.
    const std::string_view magic(reinterpret_cast<const char*>(bytes.data()) + Nifti2MagicOffset,
                                 Nifti2SingleMagic.size());
    if (magic == Nifti2SingleMagic) return TNiftiMagic::Single;
    if (magic == Nifti2PairMagic) return TNiftiMagic::Pair;
    return TNiftiMagic::None;
}

// The context of a NIfTI-2 header: its shared fields at Analyze's rows, every other row empty.
void SettleNifti2(TCheckContext& context) {
    const THeaderCheckInput& input = context.In;
    context.Nifti2 = true;
    context.View.Kind = TCatalogueKind::Nifti2;
    context.View.Layout = input.Layout;
    context.View.Bytes = input.Nifti2Bytes;
    // Replaces what MagicOf read at bytes 344-347, which belong to other fields in a NIfTI-2
    // header. The view must be filled before the lookups by name below.
    context.Magic = Nifti2MagicOf(input.Nifti2Bytes);
    // The values were decoded as if the bytes were Analyze's, so all are wiped before the shared
    // ones are set; otherwise a rule could read a stale number from a row without a NIfTI-2
    // counterpart.
    for (TFieldValue& value : context.Values) {
        value = {};
        value.Kind = TFieldValueKind::Chars;
    }
    for (const TSharedField& field : kNifti2Shared)
        context.Values[field.AnalyzeRow] = context.View.Named(field.Nifti2Name);
}

}  // namespace

namespace {

// What the rules' rows say of where they apply, decided once for every rule.
bool Applies(const TCheckRule& rule, const TCheckContext& c) {
    bool has = true;
    // The rules count on these gates and do not repeat them: the data rules, for one, dereference
    // In.Data without a test of their own.
    switch (rule.Needs) {
        case TRuleNeeds::Nothing:
            break;
        case TRuleNeeds::ByteOrder:
            has = HasLayout(c);
            break;
        case TRuleNeeds::Fields:
            has = Readable(c);
            break;
        case TRuleNeeds::ImageFile:
            has = HasImageFile(c);
            break;
        case TRuleNeeds::Voxels:
            has = c.In.Data.has_value();
            break;
    }
    // A NIfTI-2 header counts as NIfTI here through the magic that SettleNifti2 has set. With no
    // magic a header is taken for Analyze.
    switch (rule.Formats) {
        case TRuleFormats::Any:
            return has;
        case TRuleFormats::Analyze:
            return has && !IsNifti(c);
        case TRuleFormats::Nifti:
            return has && IsNifti(c);
    }
    return has;
}

}  // namespace

// The rules run one after the other over the same context, and none sees what another found. Where
// one finding should silence another, the rules test the same fields, as with DescribedVoxelBits.
TCheckFindings CheckHeader(const THeaderCheckInput& input) {
    // The fields are decoded even without a layout. That does no harm, because Applies keeps the
    // rules that need fields from running then.
    TCheckContext context{
        input, DecodeFields(input.Bytes, input.Layout), MagicOf(input), false, false, {}};
    if (input.Nifti2 && input.Layout != TMemoryLayout::None) {
        SettleNifti2(context);
    } else {
        context.View.Layout = input.Layout;
        std::copy(input.Bytes.begin(), input.Bytes.end(), context.View.Bytes.begin());
        // In doubt when dim[0] is out of range as read but in range when swapped: 1024 against 4.
        // A dim[0] of 0 is 0 in both orders, so it is not in doubt, and CheckDim0 reports it.
        // HasLayout comes first, since without a layout there is no opposite order to read.
        context.OrderInDoubt = HasLayout(context) && !InDimRange(Integer(context, kDim[0])) &&
                               InDimRange(SwappedDim0(input));
    }
    TCheckFindings findings;
    for (const TCheckRule& rule : kRules) {
        if (!Applies(rule, context)) continue;
        TRuleFindings ruleFindings(rule, findings);
        rule.Check(context, ruleFindings);
    }
    return findings;
}
