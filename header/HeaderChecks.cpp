/*
 * Checks a 348-byte Analyze 7.5 or NIfTI-1 header against a fixed table of rules and returns what
 * they find, in table order. CheckHeader decodes the fields once into a context, recognises the
 * NIfTI-1 magic, decides whether the byte order can be believed, and then runs each rule on that
 * context. A rule reports through its own TRuleFindings, which adds the rule's id and holds it to
 * the severities its row documents. The rules share no state but the read-only context and the
 * list they append to, and a rule whose fields cannot be read stays silent. Catalogue rows are
 * looked up by name while compiling, so a renamed field breaks the build, not a check.
 */
#include "HeaderChecks.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <optional>

#include "PathParts.h"
#include "SingleText.h"

// The NIfTI-1 header that bytes 344-347 name, if any: several fields then mean other things.
enum class TNiftiMagic : std::uint8_t { None, Pair, Single };

// Lives for one CheckHeader call: In is a reference, so the input must outlast the context.
struct TCheckContext {
    const THeaderCheckInput& In;
    TFieldValues Values;  // in the header's byte order
    TNiftiMagic Magic = TNiftiMagic::None;
    // dim[0] reads 1 to 7 only in the byte order opposite to sizeof_hdr's: the fields cannot be
    // trusted in either order, so the rules that read them stay silent.
    bool OrderInDoubt = false;
};

namespace {

using enum TCheckSeverity;

// A field's catalogue row by name, checked while compiling.
consteval std::size_t FieldIndex(std::string_view name) {
    const std::size_t index = CatalogueIndex(name);
    // A throw reached in a consteval function is a compile error, so a misspelt field name cannot
    // get into the program.
    if (index == AnalyzeMetaData.size()) throw "no catalogue field of that name";
    return index;
}

// For "dim.dim" and element 3 only "dim.dim[3]" matches: 7 characters, then a bracket, one digit
// and a bracket. The single digit limits this to elements 0 to 9.
consteval bool NamesElement(std::string_view name, std::string_view array, std::size_t element) {
    return name.size() == array.size() + 3 && name.starts_with(array) &&
           name[array.size()] == '[' &&
           name[array.size() + 1] == static_cast<char>('0' + element) && name.back() == ']';
}

// The rows of an array's first N elements, which the catalogue lists one per row.
template <std::size_t N>
consteval std::array<std::size_t, N> ElementIndexes(std::string_view array) {
    std::array<std::size_t, N> indexes{};
    std::size_t found = 0;
    // One pass looks for element 0, then 1 and so on, so the catalogue must list the elements in
    // ascending order. Otherwise found stays below N and the build fails.
    for (std::size_t i = 0; i < AnalyzeMetaData.size() && found < N; ++i)
        if (NamesElement(AnalyzeMetaData[i].Name, array, found)) indexes[found++] = i;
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

constexpr std::int32_t kMagicOffset = 344;
static_assert(AnalyzeMetaData[kMagic].Offset == kMagicOffset);
// The explicit length keeps the closing zero byte in the view; built from the literal alone it
// would end after three characters and never equal the four bytes read.
constexpr std::string_view kPairMagic{"ni1\0", 4};
constexpr std::string_view kSingleMagic{"n+1\0", 4};
// NIfTI-1's scl_slope and scl_inter are Analyze's funused1 and funused2, byte for byte.
static_assert(AnalyzeMetaData[kFunused1].Offset == 112 && AnalyzeMetaData[kFunused2].Offset == 116);

// Two NIfTI-1 int16 fields with no Analyze field of the same place and size: qform_code covers
// hist.orient and the first byte of hist.originator[0], sform_code the rest of that one.
struct TNiftiCode {
    std::string_view Name;
    std::int32_t Offset;
};
// Both codes are read straight from the header bytes by offset, since the decoded Analyze values
// split them differently.
constexpr std::array<TNiftiCode, 2> kNiftiXformCodes{{{"qform_code", 252}, {"sform_code", 254}}};
static_assert(AnalyzeMetaData[kOrient].Offset == kNiftiXformCodes[0].Offset);
constexpr std::int64_t kLastXformCode = 4;  // NIFTI_XFORM_MNI_152

constexpr std::int64_t kMaxDims = 7;
constexpr std::int64_t kLastOrient = static_cast<std::int64_t>(AnalyzeOrientNames.size()) - 1;
constexpr std::int64_t kUnknownDatatype = 0;
constexpr std::int64_t kAllDatatype = 255;

// Codes that NIfTI-1 adds to Analyze's, valid only in a header that names NIfTI-1.
constexpr std::array<TAnalyzeDataTypeInfo, 9> kNiftiDataTypes{{
    {256, "int8", 8},
    {512, "uint16", 16},
    {768, "uint32", 32},
    {1024, "int64", 64},
    {1280, "uint64", 64},
    {1536, "float128", 128},
    {1792, "complex128", 128},
    {2048, "complex256", 256},
    {2304, "RGBA", 32},
}};

// The pointer leads into the table passed in, and is null when no row has the code.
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

float Single(const TCheckContext& c, std::size_t field) {
    return c.Values[field].Single();
}

bool HasLayout(const TCheckContext& c) {
    return c.In.Layout != TMemoryLayout::None;
}

// The gate for rules that depend on field values. Rules that look only at the magic use HasLayout
// instead, because those bytes read the same in either order.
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
    if (!Readable(c) || !InDimRange(Integer(c, kDim[0]))) return std::nullopt;
    return Integer(c, kDim[0]);
}

// Dimensions past dim[0] are not looked at: with dim[0] = 3, a zero in dim[4] does no harm. False
// also when dim[0] itself is unusable.
bool DimsValid(const TCheckContext& c) {
    const auto count = DimCount(c);
    if (!count) return false;
    for (std::int64_t i = 1; i <= *count; ++i)
        if (Integer(c, kDim[static_cast<std::size_t>(i)]) < 1) return false;
    return true;
}

// NIfTI-1's added codes count only under its magic: 512 gives uint16 in a NIfTI-1 header and null
// in a plain Analyze one, where CheckDatatype reports it.
const TAnalyzeDataTypeInfo* DataTypeOf(const TCheckContext& c) {
    const std::int64_t code = Integer(c, kDatatype);
    if (const auto* type = FindDataType(code, AnalyzeDataTypes)) return type;
    return IsNifti(c) ? FindDataType(code, kNiftiDataTypes) : nullptr;
}

// The bits of one voxel, when the datatype names a voxel type and bitpix agrees with it.
std::optional<std::int64_t> VoxelBits(const TCheckContext& c) {
    if (!Readable(c)) return std::nullopt;
    const auto* type = DataTypeOf(c);
    // A row with 0 bits describes no voxel, so it gives no size to calculate with, even when
    // bitpix is 0 too.
    if (type == nullptr || type->Bits == 0 || Integer(c, kBitpix) != type->Bits)
        return std::nullopt;
    return type->Bits;
}

// NaN and the infinities fail at isfinite; -0 passes, since it compares equal to 0.
bool IsWholeNonNegative(float value) {
    return std::isfinite(value) && value >= 0 && value == std::floor(value);
}

TNiftiMagic MagicOf(const THeaderCheckInput& in) {
    // Without bytes read there is nothing to recognise, and the header counts as plain Analyze.
    if (!in.BytesRead) return TNiftiMagic::None;
    const std::string_view magic(reinterpret_cast<const char*>(in.Bytes.data()) + kMagicOffset, 4);
    if (magic == kPairMagic) return TNiftiMagic::Pair;
    if (magic == kSingleMagic) return TNiftiMagic::Single;
    return TNiftiMagic::None;
}

// Needs a layout other than None, which CheckHeader and CheckByteOrder make sure of first. The
// cast to int16 restores the sign: the bytes 04 00, which are 4 in little-endian, read 1024 here.
std::int64_t SwappedDim0(const THeaderCheckInput& in) {
    const auto& row = AnalyzeMetaData[kDim[0]];
    return static_cast<std::int16_t>(
        ReadUnsigned(in.Bytes, row.Offset, FieldByteSize(row), SwappedLayout(in.Layout)));
}

// The cast to int16 makes the bytes FF FF read as -1 and not 65535, so a negative code is seen as
// out of range.
std::int64_t NiftiCode(const TCheckContext& c, const TNiftiCode& code) {
    return static_cast<std::int16_t>(ReadUnsigned(c.In.Bytes, code.Offset, 2, c.In.Layout));
}

// ---- writing findings

// The field's name without its struct prefix ("dim.", "hist."): "dim[3]", "vox_offset".
std::string_view ShortName(std::size_t field) {
    const std::string_view name = AnalyzeMetaData[field].Name;
    // For a name without a dot, find returns npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    return name.substr(name.find('.') + 1);
}

std::string SingleText(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    return ShortestSingleText(std::bit_cast<std::uint32_t>(value));
}

// Starts most messages about a single field, as in "dim[0] is 9"; the value's own kind decides
// between the float and the integer text.
std::string FieldIs(const TCheckContext& c, std::size_t field) {
    const TFieldValue& value = c.Values[field];
    const std::string number = value.Kind == TFieldValueKind::Single
                                   ? SingleText(value.Single())
                                   : std::to_string(value.Integer);
    return std::string(ShortName(field)) + " is " + number;
}

// A set of severities, one bit per TCheckSeverity.
using TSeveritySet = std::uint8_t;

// The enumerator's value is the bit's position, so value 2 gives 4. TSeveritySet has eight bits,
// so a severity with a value above 7 would need a wider type.
constexpr TSeveritySet SeverityBit(TCheckSeverity severity) {
    return static_cast<TSeveritySet>(1u << static_cast<unsigned>(severity));
}

// The severities that a row's text names; 0 when a word of it names none.
constexpr TSeveritySet DocumentedSeverities(std::string_view text) {
    constexpr std::string_view kJoin = " or ";
    TSeveritySet set = 0;
    // "note or warning" takes two turns: "note" sets its bit, 4 + 4 characters are removed, and
    // "warning" is then as long as the text left, which ends the loop. Without a join, find
    // returns npos and the word is the whole text.
    for (;;) {
        const std::string_view word = text.substr(0, text.find(kJoin));
        TSeveritySet bit = 0;
        for (std::size_t i = 0; i < CheckSeverityNames.size(); ++i)
            if (CheckSeverityNames[i] == word) bit = SeverityBit(static_cast<TCheckSeverity>(i));
        // One unknown word voids the whole set, so a typing error beside a valid word still fails
        // the static_assert below the table.
        if (bit == 0) return 0;
        set |= bit;
        if (word.size() == text.size()) return set;
        text.remove_prefix(word.size() + kJoin.size());
    }
}

// Undoes SeverityBit for a set of one bit: 4 has two trailing zeros, hence value 2. The set must
// not be empty.
TCheckSeverity LowestSeverity(TSeveritySet set) {
    return static_cast<TCheckSeverity>(std::countr_zero(set));
}

}  // namespace

// The findings of one rule: each carries the rule's id, and the row's one severity unless the
// row documents a choice, when the rule names one of those.
class TRuleFindings {
public:
    // The row's severity text is parsed here, once for each rule run. The findings list belongs to
    // CheckHeader and is shared by the rules in turn.
    TRuleFindings(const TCheckRule& rule, TCheckFindings& findings)
        : id_(rule.Id), documented_(DocumentedSeverities(rule.Severity)), findings_(findings) {}

    // The two overloads without a severity are for rows that document just one; a row with "or"
    // has to use the two below.
    void Add(std::string message) { Push(OnlySeverity(), {}, std::move(message)); }
    void Add(std::size_t field, std::string message) {
        Push(OnlySeverity(), AnalyzeMetaData[field].Name, std::move(message));
    }
    void Add(TCheckSeverity severity, std::string message) {
        Push(Documented(severity), {}, std::move(message));
    }
    void Add(TCheckSeverity severity, std::size_t field, std::string message) {
        Push(Documented(severity), AnalyzeMetaData[field].Name, std::move(message));
    }

private:
    TCheckSeverity OnlySeverity() const {
        // Where asserts are compiled out, a row with a choice would get its lowest severity here.
        assert(std::has_single_bit(documented_) && "the row documents a choice: name the severity");
        return LowestSeverity(documented_);
    }
    TCheckSeverity Documented(TCheckSeverity severity) const {
        assert((documented_ & SeverityBit(severity)) != 0 && "a severity the row does not name");
        return severity;
    }
    // The one place that appends to the list, so a finding always bears its rule's id; field is
    // empty when the finding concerns no catalogue field.
    void Push(TCheckSeverity severity, std::string_view field, std::string message) {
        findings_.push_back({severity, id_, field, std::move(message)});
    }

    std::string_view id_;
    TSeveritySet documented_;
    TCheckFindings& findings_;
};

namespace {

// ---- the rules, in the order of the table

void CheckSize(const TCheckContext& c, TRuleFindings& findings) {
    // Needs neither a layout nor readable fields, so it still speaks when the other rules have
    // nothing to go by.
    if (c.In.FileSize == AnalyzeHeaderSize) return;
    std::string message = "the file has " + std::to_string(c.In.FileSize) +
                          " bytes; an Analyze 7.5 header has exactly 348";
    constexpr std::int64_t kSmallestSingleFile = 352;  // header, then a 4-byte extender
    // A file of 349 to 351 bytes keeps the plain message even with the magic, as header and
    // extender do not fit in it.
    if (c.In.FileSize >= kSmallestSingleFile && c.Magic == TNiftiMagic::Single)
        message = "the file has " + std::to_string(c.In.FileSize) +
                  " bytes and bytes 344-347 are \"n+1\": it looks like a single-file NIfTI-1 "
                  "image, whose header is its first 348 bytes";
    findings.Add(std::move(message));
}

void CheckSizeofHdr(const TCheckContext& c, TRuleFindings& findings) {
    // A file of another length is left to CheckSize, and a header with a layout has already read
    // 348 in one of the orders.
    if (c.In.FileSize != AnalyzeHeaderSize || !c.In.BytesRead || HasLayout(c)) return;
    const auto reading = [&](TMemoryLayout layout) {
        // The bytes 01 00 00 00 are shown as 1 little-endian and 16777216 big-endian.
        return std::to_string(static_cast<std::int32_t>(ReadUnsigned(c.In.Bytes, 0, 4, layout)));
    };
    findings.Add(kSizeofHdr, "sizeof_hdr reads " + reading(TMemoryLayout::LilEndian) +
                                 " little-endian and " + reading(TMemoryLayout::BigEndian) +
                                 " big-endian, 348 in neither byte order");
}

// Takes None as little-endian too, so callers must have a layout; CheckByteOrder has one whenever
// the order is in doubt.
std::string_view LayoutText(TMemoryLayout layout) {
    return layout == TMemoryLayout::BigEndian ? "big-endian" : "little-endian";
}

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
    // Asks for a layout but not for a believable byte order: the magic is plain characters, so the
    // finding holds even when dim[0] is in doubt.
    if (!HasLayout(c) || c.Magic != TNiftiMagic::Pair) return;
    findings.Add(
        kMagic,
        "bytes 344-347 are \"ni1\": a NIfTI-1 pair header, whose fields at offsets 39, 56-69, "
        "74-75, 112-123, 132-139 and 252-347 carry NIfTI-1 meanings (dim_info, intent "
        "parameters and code, slice start and end, scl_slope/scl_inter, slice code and timing, "
        "units, qform/sform codes, quaternion, srow, intent_name, magic), so their Analyze names "
        "in the table do not apply");
}

void CheckNiftiSingle(const TCheckContext& c, TRuleFindings& findings) {
    if (!HasLayout(c) || c.Magic != TNiftiMagic::Single) return;
    findings.Add(
        kMagic,
        "bytes 344-347 are \"n+1\", which says the voxels follow the header in this file, but "
        "the file ends with its 348-byte header");
}

void CheckDim0(const TCheckContext& c, TRuleFindings& findings) {
    // With readable fields, DimCount is empty only when dim[0] is out of range, so that case needs
    // no test of its own.
    if (!Readable(c) || DimCount(c)) return;
    findings.Add(kDim[0], FieldIs(c, kDim[0]) + ", outside 1..7");
}

void CheckDims(const TCheckContext& c, TRuleFindings& findings) {
    const auto count = DimCount(c);
    if (!count) return;
    // Each bad dimension gets its own finding: dim[0..3] of 3, 64, 0, -1 reports dim[2] and
    // dim[3]. A bad dim[0] is left to CheckDim0.
    for (std::size_t i = 1; i <= static_cast<std::size_t>(*count); ++i)
        if (Integer(c, kDim[i]) < 1)
            findings.Add(kDim[i],
                         FieldIs(c, kDim[i]) + "; with dim[0] = " + std::to_string(*count) +
                             ", dim[1] to dim[" + std::to_string(*count) + "] must be at least 1");
}

void CheckDatatype(const TCheckContext& c, TRuleFindings& findings) {
    if (!Readable(c)) return;
    const std::int64_t code = Integer(c, kDatatype);
    std::string message;
    // The codes 0 and 255 are tested before the look-up, so that they are reported even if the
    // Analyze table has rows for them.
    if (code == kUnknownDatatype) {
        message = "datatype is 0 (unknown): readers cannot tell the voxel type";
    } else if (code == kAllDatatype) {
        message = "datatype is 255 (all), which names no voxel type";
    } else if (DataTypeOf(c) != nullptr) {
        return;
    } else if (const auto* nifti = FindDataType(code, kNiftiDataTypes)) {
        message = "datatype is " + std::to_string(code) + " (" + std::string(nifti->Name) +
                  "), a NIfTI-1 code that Analyze 7.5 readers do not know";
    } else {
        message = "datatype is " + std::to_string(code) + ", not a voxel type code of " +
                  (IsNifti(c) ? "NIfTI-1" : "Analyze 7.5");
    }
    findings.Add(kDatatype, std::move(message));
}

void CheckBitpix(const TCheckContext& c, TRuleFindings& findings) {
    if (!Readable(c)) return;
    const auto* type = DataTypeOf(c);
    // An unknown datatype, or one without a voxel size, leaves nothing to compare with;
    // CheckDatatype reports the unknown code, so one cause does not give two findings.
    if (type == nullptr || type->Bits == 0 || Integer(c, kBitpix) == type->Bits) return;
    findings.Add(kBitpix, FieldIs(c, kBitpix) + ", but datatype " + std::to_string(type->Code) +
                              " (" + std::string(type->Name) + ") takes " +
                              std::to_string(type->Bits) + " bits per voxel");
}

void CheckPixdim(const TCheckContext& c, TRuleFindings& findings) {
    const auto count = DimCount(c);
    if (!count) return;
    constexpr std::int64_t kSpatialDims = 3;
    // With dim[0] = 2 only pixdim[1] and pixdim[2] are checked, and with dim[0] = 4 the fourth is
    // not, since it is no voxel size in space.
    for (std::size_t i = 1; i <= static_cast<std::size_t>(std::min(*count, kSpatialDims)); ++i) {
        const float size = Single(c, kPixdim[i]);
        // The finite test is needed beside the sign test because +Inf is greater than 0.
        if (std::isfinite(size) && size > 0) continue;
        findings.Add(kPixdim[i], FieldIs(c, kPixdim[i]) + "; the voxel size along dimension " +
                                     std::to_string(i) + " must be positive and finite");
    }
}

void CheckVoxOffset(const TCheckContext& c, TRuleFindings& findings) {
    if (!Readable(c) || IsWholeNonNegative(Single(c, kVoxOffset))) return;
    findings.Add(kVoxOffset, FieldIs(c, kVoxOffset) +
                                 "; the voxels' byte offset must be a whole number from 0 up");
}

void CheckOrient(const TCheckContext& c, TRuleFindings& findings) {
    // In a NIfTI-1 header this byte is the first half of qform_code, so its value says nothing
    // about an orientation.
    if (!Readable(c) || IsNifti(c) || Integer(c, kOrient) <= kLastOrient) return;
    findings.Add(kOrient, FieldIs(c, kOrient) + ", not an orientation code (0 to 5)");
}

// A slope of 0 (or one that is not finite) means no scaling to SPM and to NIfTI-1 readers alike.
void CheckSpmScale(const TCheckContext& c, TRuleFindings& findings) {
    if (!Readable(c)) return;
    const float slope = Single(c, kFunused1);
    const float intercept = Single(c, kFunused2);
    const bool adds = std::isfinite(intercept) && intercept != 0;
    // Slope 1 with intercept 0 changes nothing and is silent; slope 1 with intercept -1024 is
    // reported. Slope 0 is silent whatever the intercept, and an intercept that is not finite
    // counts as none.
    if (!std::isfinite(slope) || slope == 0 || (slope == 1 && !adds)) return;
    const std::string s = SingleText(slope);
    const std::string i = SingleText(intercept);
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
    // In a NIfTI-1 header the originator's bytes belong to the xform codes and what follows them,
    // so they hold no origin.
    if (!Readable(c) || IsNifti(c)) return;
    std::array<std::int64_t, 3> origin{};
    for (std::size_t i = 0; i < origin.size(); ++i) origin[i] = Integer(c, kOriginator[i]);
    // Three zeros mean that no origin was set; a zero in only some of them is still checked as a
    // coordinate.
    if (origin == std::array<std::int64_t, 3>{}) return;
    for (std::size_t i = 0; i < origin.size(); ++i) {
        const std::int64_t size = Integer(c, kDim[i + 1]);
        // For a size of 64 the coordinates -63 to 127 pass, and -64 and 128 do not. A size of 0 or
        // less lets none pass. The sizes are read whatever dim[0] says, and int64 leaves ample
        // room for doubling an int16.
        if (origin[i] > -size && origin[i] < 2 * size) continue;
        findings.Add(Warning, kOriginator[i],
                     FieldIs(c, kOriginator[i]) + ", outside " + std::to_string(-size) + " < o < " +
                         std::to_string(2 * size) + " for dim[" + std::to_string(i + 1) +
                         "] = " + std::to_string(size) +
                         ": SPM ignores the origin and uses the volume's centre");
        // The first coordinate outside is enough for the origin to be ignored, so the rule gives
        // one finding at most.
        return;
    }
    findings.Add(Note, kOriginator[0],
                 "originator[0..2] is (" + std::to_string(origin[0]) + ", " +
                     std::to_string(origin[1]) + ", " + std::to_string(origin[2]) +
                     "): SPM takes it as the origin voxel");
}

void CheckNiftiCodes(const TCheckContext& c, TRuleFindings& findings) {
    if (!Readable(c) || c.Magic != TNiftiMagic::Pair) return;
    for (const TNiftiCode& code : kNiftiXformCodes) {
        const std::int64_t value = NiftiCode(c, code);
        if (value >= 0 && value <= kLastXformCode) continue;
        findings.Add(std::string(code.Name) + " (int16 at offset " + std::to_string(code.Offset) +
                     ") is " + std::to_string(value) + ", outside 0..4");
    }
}

void CheckNiftiQfac(const TCheckContext& c, TRuleFindings& findings) {
    if (!Readable(c) || c.Magic != TNiftiMagic::Pair) return;
    const std::int64_t qform = NiftiCode(c, kNiftiXformCodes[0]);
    const float qfac = Single(c, kPixdim[0]);
    // A qform_code of 0 or below makes the value of pixdim[0] irrelevant here; with a positive
    // one, even a pixdim[0] of 0 is reported.
    if (qform <= 0 || qfac == 1 || qfac == -1) return;
    findings.Add(kPixdim[0], FieldIs(c, kPixdim[0]) + " while qform_code is " +
                                 std::to_string(qform) + ": NIfTI-1 wants qfac 1 or -1 there");
}

// A header that says its voxels are in its own file has no image file to look for.
bool HasImageFile(const TCheckContext& c) {
    // LookedFor separates a search that found nothing from one that was never made; without it,
    // CheckImageMissing would report a file nobody looked for.
    return HasLayout(c) && c.Magic != TNiftiMagic::Single && c.In.Image.LookedFor;
}

std::string ImageName(const TCheckContext& c) {
    return PathNamePart(c.In.Image.Path, HostPathStyle);
}

void CheckImageMissing(const TCheckContext& c, TRuleFindings& findings) {
    if (!HasImageFile(c) || c.In.Image.Found) return;
    findings.Add("no image file beside the header: looked for " + ImageName(c) +
                 ", then for its name with .img in any case");
}

constexpr std::int64_t kMaxBytes = std::numeric_limits<std::int64_t>::max();

// a * b for a, b >= 0, or nullopt past the largest int64.
std::optional<std::int64_t> Multiply(std::int64_t a, std::int64_t b) {
    // Dividing first finds the overflow without causing it, and the test for 0 keeps the division
    // defined. Seven dimensions of 32767 come to about 2^105 voxels, so a header can really reach
    // this.
    if (a != 0 && b > kMaxBytes / a) return std::nullopt;
    return a * b;
}

struct TImageExpectation {
    std::optional<std::int64_t> Bytes;  // nullopt: more than the largest int64
    std::string Reason;                 // "vox_offset 0 + 64x64x32 voxels of 16 bits"
};

// Relies on CheckImageSize having found the dimensions at least 1 and the offset finite, whole and
// not negative; Multiply and the cast to int64 need that.
TImageExpectation ExpectedImage(const TCheckContext& c, std::int64_t bits) {
    const std::int64_t dims = Integer(c, kDim[0]);
    const float offset = Single(c, kVoxOffset);
    TImageExpectation expected;
    expected.Reason = "vox_offset " + SingleText(offset) + " + ";
    // Counts in bits from the start: 16 bits times 64x64x32 voxels is 2097152 bits, which makes
    // 262144 bytes.
    std::optional<std::int64_t> total = bits;
    for (std::size_t i = 1; i <= static_cast<std::size_t>(dims); ++i) {
        const std::int64_t size = Integer(c, kDim[i]);
        expected.Reason += (i > 1 ? "x" : "") + std::to_string(size);
        // Once the product overflows, total stays empty, but the loop goes on so that Reason names
        // every dimension.
        if (total) total = Multiply(*total, size);
    }
    expected.Reason += " voxels of " + std::to_string(bits) + " bits";
    // Bits are rounded up to whole bytes, which only matters for 1-bit voxels.
    constexpr float kLargestOffset = 9.2e18f;  // below 2^63
    // The margin of 7 keeps the rounding below from overflowing, and the bound on offset keeps its
    // cast to int64 defined.
    if (total && *total <= kMaxBytes - 7 && offset < kLargestOffset) {
        // Ten 1-bit voxels take (10 + 7) / 8 = 2 bytes.
        const std::int64_t data = (*total + 7) / 8;
        const auto start = static_cast<std::int64_t>(offset);
        // Compares by subtraction, because start + data could itself pass the largest int64.
        if (data <= kMaxBytes - start) expected.Bytes = start + data;
    }
    return expected;
}

void CheckImageSize(const TCheckContext& c, TRuleFindings& findings) {
    const auto bits = VoxelBits(c);
    // Anything the size calculation rests on must hold first. Where one of these conditions fails,
    // the rule for that field or for the missing image speaks instead, and a size worked out from
    // bad fields would only mislead.
    if (!HasImageFile(c) || !c.In.Image.Found || !DimsValid(c) || !bits ||
        !IsWholeNonNegative(Single(c, kVoxOffset)))
        return;
    const TImageExpectation expected = ExpectedImage(c, *bits);
    const std::int64_t size = c.In.Image.Size;
    // An empty Bytes equals no size, so an expectation past int64 goes on to the error below.
    if (expected.Bytes == size) return;
    const std::string has =
        "the image file " + ImageName(c) + " has " + std::to_string(size) + " bytes";
    if (expected.Bytes && size > *expected.Bytes) {
        findings.Add(Warning, has + ", more than the " + std::to_string(*expected.Bytes) +
                                  " that the header describes (" + expected.Reason + ")");
        return;
    }
    const std::string promised =
        expected.Bytes ? std::to_string(*expected.Bytes) : "more than " + std::to_string(kMaxBytes);
    // Reached when the file is too short for its voxels, or when the described size does not fit
    // in int64, which no file can satisfy.
    findings.Add(Error,
                 has + ", but the header describes " + promised + " (" + expected.Reason + ")");
}

// The order of the rows is the order of the findings. The severity text is read by the code as
// well as shown: it must be severity names joined by " or ", and a rule may report only with those
// it names.
constexpr std::array<TCheckRule, 18> kRules{{
    {"size", "error", "the file is not 348 bytes (said when it looks like a single-file NIfTI-1)",
     CheckSize},
    {"sizeof-hdr", "error", "sizeof_hdr reads 348 in neither byte order", CheckSizeofHdr},
    {"byte-order", "warning", "dim[0] lies in 1..7 only in the byte order opposite to sizeof_hdr's",
     CheckByteOrder},
    {"nifti-pair", "note", "magic \"ni1\": a NIfTI-1 pair header, whose fields differ",
     CheckNiftiPair},
    {"nifti-single", "warning", "magic \"n+1\" in a 348-byte file, which cannot hold the voxels",
     CheckNiftiSingle},
    {"dim0", "error", "dim[0] outside 1..7", CheckDim0},
    {"dim", "error", "dim[i] < 1 for some i in 1..dim[0]", CheckDims},
    {"datatype", "error", "datatype 0 (unknown), 255 (all) or no known code", CheckDatatype},
    {"bitpix", "error", "bitpix differs from the bits per voxel of the datatype", CheckBitpix},
    {"pixdim", "warning", "pixdim[i] zero, negative, NaN or infinite for i in 1..min(dim[0], 3)",
     CheckPixdim},
    {"vox-offset", "warning", "vox_offset negative, not finite or not whole", CheckVoxOffset},
    {"orient", "warning", "hist.orient above 5", CheckOrient},
    {"spm-scale", "note", "funused1 scales the voxel values (SPM; scl_slope in NIfTI-1)",
     CheckSpmScale},
    {"spm-origin", "note or warning",
     "originator[0..2] set: SPM's origin voxel (a warning when SPM ignores it)", CheckSpmOrigin},
    {"nifti-codes", "warning", "NIfTI-1 pair: qform_code or sform_code outside 0..4",
     CheckNiftiCodes},
    {"nifti-qfac", "warning", "NIfTI-1 pair: qform_code > 0 and pixdim[0] neither 1 nor -1",
     CheckNiftiQfac},
    {"img-missing", "warning", "no .img file beside the header", CheckImageMissing},
    {"img-size", "error or warning",
     "the .img file is shorter (error) or longer (warning) than the header describes",
     CheckImageSize},
}};

// Runs while compiling, so TRuleFindings never gets an empty set from a row of this table.
constexpr bool EveryRowDocumentsItsSeverities() {
    for (const TCheckRule& rule : kRules)
        if (DocumentedSeverities(rule.Severity) == 0) return false;
    return true;
}
static_assert(EveryRowDocumentsItsSeverities(), "a row's severity text names no severity");

}  // namespace

// Fills in only what the load knows; Image and Data keep their defaults, and the image rules stay
// silent until the caller sets Image.
THeaderCheckInput HeaderCheckInput(const TAnalyzeHeaderLoader& loader, const THeaderRead& read) {
    THeaderCheckInput input;
    input.FileSize = loader.FileSize;
    input.BytesRead = read.Complete || read.PrefixRead;
    // An incomplete read supplies its own bytes, which count only if PrefixRead is set; BytesRead
    // tells the rules that look at raw bytes whether they may.
    input.Bytes = read.Complete ? loader.HeaderBytes : read.Bytes;
    // A layout is taken over only from a load that succeeded. None silences the rules on field
    // values, so a failed load is not judged by fields it never settled.
    input.Layout = loader.Status == TLoadStatus::OK ? loader.Layout : TMemoryLayout::None;
    return input;
}

// The span views the static table, so it stays valid for the whole run of the program.
std::span<const TCheckRule> HeaderCheckRules() {
    return kRules;
}

TCheckFindings CheckHeader(const THeaderCheckInput& input) {
    TCheckContext context{input, DecodeFields(input.Bytes, input.Layout), MagicOf(input)};
    // Set after the context is built, as it needs the decoded dim[0]. A dim[0] of 1024 that reads
    // 4 when swapped puts the order in doubt; a 0 reads 0 both ways and is left to CheckDim0.
    // HasLayout comes first because SwappedDim0 needs a layout to swap.
    context.OrderInDoubt = HasLayout(context) && !InDimRange(Integer(context, kDim[0])) &&
                           InDimRange(SwappedDim0(input));
    TCheckFindings findings;
    for (const TCheckRule& rule : kRules) {
        TRuleFindings ruleFindings(rule, findings);
        rule.Check(context, ruleFindings);
    }
    return findings;
}
