/*
 * Turns header bytes into typed field values, and those values into text. Layout detection reads
 * the first four bytes in both byte orders; the layout it finds goes to DecodeField, which
 * assembles one catalogue row's bytes and tags the result with a kind. AppendFieldText switches on
 * that kind and, for an integer whose row has a meaning, looks up a naming function in a table. No
 * state is kept between calls, but char and raw-byte values are views into the header's buffer, so
 * that buffer must outlive them.
 */
#include "FieldValues.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "AsciiText.h"
#include "NiftiCatalogue.h"
#include "SingleText.h"

namespace {

constexpr std::uint32_t kHeaderSizeValue = AnalyzeHeaderSize;

// The length is not checked here: `bytes` must reach at least row.Offset plus the field's size.
std::string_view FieldBytes(std::span<const std::uint8_t> bytes, const TAnalyzeMetaDataRec& row) {
    return {reinterpret_cast<const char*>(bytes.data()) + row.Offset,
            static_cast<std::size_t>(FieldByteSize(row))};
}

// `bits` arrives zero-extended, so the cast to the field's own width is what restores the sign:
// int16 bits 0xFFFF come in as 65535 and go out as -1.
std::int64_t IntegerValue(TAnalyzeValueType type, std::uint64_t bits) {
    switch (type) {
        case TAnalyzeValueType::Int64:
            return static_cast<std::int64_t>(bits);
        case TAnalyzeValueType::Int16:
            return static_cast<std::int16_t>(bits);
        case TAnalyzeValueType::Int32:
            return static_cast<std::int32_t>(bits);
        default:
            return bits;  // int8 reads unsigned, 0 to 255
    }
}

void AppendHexBytes(std::string& out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Where plain char is signed, a byte of 0x80 or more would shift to a negative index into
        // the digits; unsigned char prevents that.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (i > 0) out.push_back(' ');
        out.push_back(UpperHexDigits[byte >> 4]);
        out.push_back(UpperHexDigits[byte & 0x0F]);
    }
}

void AppendInteger(std::string& out, std::int64_t value) {
    // The longest int64, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room and its error code needs no test.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Each appends the name that a value stands for and says whether it had one: a table cell of
// every header shows several, written straight into its line.
struct MeaningTable {
    // Appended when `append` returns false; left empty for units and dim_info, whose functions
    // return true for every value.
    std::string_view unknown;
    bool (*append)(std::string& out, std::int64_t value);
};

// An empty name counts as not found and leaves `out` untouched, so the caller can still append its
// fallback.
bool AppendName(std::string& out, std::string_view name) {
    if (name.empty()) return false;
    out.append(name);
    return true;
}

bool DatatypeName(std::string& out, std::int64_t code) {
    for (const auto& entry : AnalyzeDataTypes)
        if (entry.Code == code) return AppendName(out, entry.Name);
    return false;
}

// The range test must come first, because the code is used as an array index and may be any number
// a header holds.
bool OrientName(std::string& out, std::int64_t orient) {
    return orient >= 0 && orient < static_cast<std::int64_t>(AnalyzeOrientNames.size()) &&
           AppendName(out, AnalyzeOrientNames[static_cast<std::size_t>(orient)]);
}

bool NiftiDatatypeName(std::string& out, std::int64_t code) {
    for (const auto& entry : NiftiDataTypes)
        if (entry.Code == code) return AppendName(out, entry.Name);
    return false;
}

bool IntentName(std::string& out, std::int64_t code) {
    // A row of its own wins over the block: 2006 gives "fnirt disp field", while 2010 has no row
    // but lies in 2006 to 2018 and gives "FSL code".
    if (AppendName(out, NiftiCodeName(NiftiIntentNames, code))) return true;
    const TNiftiCodeBlock* block = NiftiIntentBlockOf(code);
    if (block == nullptr) return false;
    out.append(block->Name).append(" code");
    return true;
}

bool SliceName(std::string& out, std::int64_t code) {
    return AppendName(out, NiftiCodeName(NiftiSliceNames, code));
}

bool XformName(std::string& out, std::int64_t code) {
    return AppendName(out, NiftiCodeName(NiftiXformNames, code));
}

// Each part by its name, or "unknown N" for a code NIfTI does not define.
bool UnitsName(std::string& out, std::int64_t units) {
    const auto part = [&out](std::span<const TNiftiCodeName> table, std::int64_t code) {
        if (AppendName(out, NiftiCodeName(table, code))) return;
        out.append("unknown ");
        AppendInteger(out, code);
    };
    // The masked parts are not shifted down, since the time table lists its codes in place: 10
    // splits into 2 and 8, "mm, sec".
    part(NiftiSpaceUnitNames, units & NiftiSpaceUnitMask);
    out.append(", ");
    part(NiftiTimeUnitNames, units & NiftiTimeUnitMask);
    // With 74 the bits left over are 64, giving "mm, sec, unused bits 64". The complement is taken
    // in 64 bits, so the sign bits of a negative int32 are kept as well.
    const std::int64_t unused = units & ~std::int64_t{NiftiSpaceUnitMask | NiftiTimeUnitMask};
    if (unused != 0) {
        out.append(", unused bits ");
        AppendInteger(out, unused);
    }
    return true;
}

bool DimInfoName(std::string& out, std::int64_t info) {
    constexpr std::int64_t kPartMask = (1 << NiftiDimInfoBits) - 1;
    for (std::size_t i = 0; i < NiftiDimInfoParts.size(); ++i) {
        // For 57, binary 111001, the pairs from the lowest up are 1, 2 and 3: "freq 1, phase 2,
        // slice 3". Bits above the sixth are not shown.
        const std::int64_t dim = (info >> (NiftiDimInfoBits * i)) & kPartMask;
        out.append(i == 0 ? "" : ", ").append(NiftiDimInfoParts[i]).append(" ");
        AppendInteger(out, dim);
    }
    return true;
}

// Indexed by TValueMeaning; None has no table.
constexpr MeaningTable kMeaningTables[] = {
    {{}, nullptr},
    {"Unknown datatype", DatatypeName},
    {"Unknown orientation", OrientName},
    {"unknown datatype", NiftiDatatypeName},
    {"unknown intent", IntentName},
    {"unknown slice order", SliceName},
    {"unknown transform code", XformName},
    {{}, UnitsName},
    {{}, DimInfoName},
};

// A naming function that returns false must have written nothing, or the fallback would follow a
// partial name.
void AppendMeaning(std::string& out, TValueMeaning meaning, std::int64_t value) {
    const MeaningTable& table = kMeaningTables[static_cast<std::size_t>(meaning)];
    if (table.append == nullptr) return;
    if (!table.append(out, value)) out.append(table.unknown);
}

}  // namespace

namespace {

// Needs at least four bytes. 348 is 0x015C, so 5C 01 00 00 is little-endian and 00 00 01 5C
// big-endian; neither 348 nor 540 can match in both orders.
TMemoryLayout LayoutReading(std::span<const std::uint8_t> bytes, std::uint32_t size) {
    if (ReadUnsigned(bytes, 0, 4, TMemoryLayout::LilEndian) == size)
        return TMemoryLayout::LilEndian;
    if (ReadUnsigned(bytes, 0, 4, TMemoryLayout::BigEndian) == size)
        return TMemoryLayout::BigEndian;
    return TMemoryLayout::None;
}

}  // namespace

TMemoryLayout DetectLayout(const THeaderBytes& bytes) {
    return LayoutReading(bytes, kHeaderSizeValue);
}

TMemoryLayout DetectNifti2Layout(std::span<const std::uint8_t> bytes) {
    return LayoutReading(bytes, static_cast<std::uint32_t>(Nifti2HeaderSize));
}

TMemoryLayout SwappedLayout(TMemoryLayout layout) {
    switch (layout) {
        case TMemoryLayout::LilEndian:
            return TMemoryLayout::BigEndian;
        case TMemoryLayout::BigEndian:
            return TMemoryLayout::LilEndian;
        case TMemoryLayout::None:
            break;
    }
    return TMemoryLayout::None;
}

std::uint32_t ReadUnsigned(std::span<const std::uint8_t> bytes, std::int32_t at, std::int32_t size,
                           TMemoryLayout layout) {
    // Nothing is lost for sizes up to 4; a larger size would keep only the low 32 bits.
    return static_cast<std::uint32_t>(ReadUnsigned64(bytes, at, size, layout));
}

std::uint64_t ReadUnsigned64(std::span<const std::uint8_t> bytes, std::int32_t at,
                             std::int32_t size, TMemoryLayout layout) {
    std::uint64_t value = 0;
    for (std::int32_t i = 0; i < size; ++i) {
        // Bytes are taken most significant first, so little-endian starts at the far end: 5C 01 00
        // 00 is read as 00, 00, 01, 5C and gives 348. None takes the little-endian path, which
        // makes no difference for a single byte.
        const std::int32_t place = layout == TMemoryLayout::BigEndian ? i : size - 1 - i;
        value = (value << 8) | bytes[static_cast<std::size_t>(at + place)];
    }
    return value;
}

void WriteUnsigned(std::span<std::uint8_t> bytes, std::int32_t at, std::int32_t size,
                   TMemoryLayout layout, std::uint64_t value) {
    for (std::int32_t i = 0; i < size; ++i) {
        // Here the least significant byte goes first, the reverse of the reading loop: 348 in two
        // big-endian bytes puts 5C at at + 1, then 01 at `at`. Higher bytes of `value` are
        // dropped, so a negative number in two's complement stores correctly at any width that can
        // hold it.
        const std::int32_t place = layout == TMemoryLayout::BigEndian ? size - 1 - i : i;
        bytes[static_cast<std::size_t>(at + place)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

float TFieldValue::Single() const {
    // bit_cast needs a source of the float's own size; a single's four bytes sit in the low half
    // of Bits.
    return std::bit_cast<float>(static_cast<std::uint32_t>(Bits));
}

double TFieldValue::Double() const {
    return std::bit_cast<double>(Bits);
}

double TFieldValue::Real() const {
    switch (Kind) {
        case TFieldValueKind::Integer:
            // Beyond 2^53 a double cannot hold every integer, so a large int64 may be rounded
            // here; compare Integer itself where exactness matters.
            return static_cast<double>(Integer);
        case TFieldValueKind::Single:
            return Single();
        case TFieldValueKind::Double:
            return Double();
        default:
            break;
    }
    // Chars and Bytes have no number. A stored NaN looks the same to the caller, so use IsNumber
    // to tell them apart.
    return std::nan("");
}

TFieldValue DecodeField(std::span<const std::uint8_t> bytes, TMemoryLayout layout,
                        const TAnalyzeMetaDataRec& row) {
    TFieldValue value;
    const std::string_view raw = FieldBytes(bytes, row);
    if (row.ValueType == TAnalyzeValueType::Char) {
        value.Kind = TFieldValueKind::Chars;
        // Without a zero byte, find returns npos and substr keeps the whole field, so text that
        // fills its field is not cut.
        value.Bytes = raw.substr(0, raw.find('\0'));
        return value;
    }
    const std::int32_t size = FieldByteSize(row);
    // One byte reads the same in either order, so int8 fields still decode to integers when the
    // layout is None.
    if (size > 1 && layout == TMemoryLayout::None) {
        value.Kind = TFieldValueKind::Bytes;
        value.Bytes = raw;
        return value;
    }
    value.Bits = ReadUnsigned64(bytes, row.Offset, size, layout);
    if (row.ValueType == TAnalyzeValueType::Single) {
        value.Kind = TFieldValueKind::Single;
    } else if (row.ValueType == TAnalyzeValueType::Double) {
        value.Kind = TFieldValueKind::Double;
    } else {
        value.Kind = TFieldValueKind::Integer;
        value.Integer = IntegerValue(row.ValueType, value.Bits);
    }
    return value;
}

// Value i belongs to row i of AnalyzeMetaData, and callers must keep that pairing when they ask
// for a value's text.
TFieldValues DecodeFields(const THeaderBytes& bytes, TMemoryLayout layout) {
    TFieldValues values;
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = DecodeField(bytes, layout, AnalyzeMetaData[i]);
    return values;
}

std::string MeaningText(TValueMeaning meaning, std::int64_t value) {
    std::string text;
    AppendMeaning(text, meaning, value);
    return text;
}

void AppendFieldText(std::string& out, const TAnalyzeMetaDataRec& row, const TFieldValue& value) {
    switch (value.Kind) {
        case TFieldValueKind::Chars:
            out.append(value.Bytes);
            return;
        case TFieldValueKind::Bytes:
            AppendHexBytes(out, value.Bytes);
            return;
        case TFieldValueKind::Single:
            AppendFormatSingle(out, static_cast<std::uint32_t>(value.Bits));
            return;
        case TFieldValueKind::Double:
            out.append(DecimalText(value.Double()));
            return;
        case TFieldValueKind::Integer:
            AppendInteger(out, value.Integer);
            break;
    }
    // Only integers get here. A code field read without a byte order has already returned as
    // hexadecimal, with no meaning after it.
    if (row.Meaning == TValueMeaning::None) return;
    out.append(" = ");
    AppendMeaning(out, row.Meaning, value.Integer);
}

std::string FieldText(const TAnalyzeMetaDataRec& row, const TFieldValue& value) {
    std::string text;
    AppendFieldText(text, row, value);
    return text;
}
