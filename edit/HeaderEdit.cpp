#include "HeaderEdit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "AsciiText.h"
#include "FieldSelection.h"
#include "HeaderColumns.h"
#include "HeaderReport.h"
#include "NiftiView.h"
#include "SingleText.h"

namespace {

constexpr char kAssign = '=';
constexpr std::string_view kMeaningSeparator = " = ";
constexpr std::string_view kHeaderSizeField = "key.sizeof_hdr";

struct TIntegerRange {
    std::int64_t Lowest;
    std::int64_t Highest;
};

// Indexed by TAnalyzeValueType; char, single and double take no integer. int8 is the one
// unsigned type, since the catalogue reads hist.orient as a byte from 0 to 255.
constexpr std::array<TIntegerRange, 7> kIntegerRanges{{
    {0, 0},
    {0, 255},
    {std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()},
    {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
    {0, 0},
    {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()},
    {0, 0},
}};

const TIntegerRange& RangeOf(const TAnalyzeMetaDataRec& field) {
    return kIntegerRanges[static_cast<std::size_t>(field.ValueType)];
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

TEditParse Refused(std::string error) {
    return {std::nullopt, std::move(error)};
}

TEditParse Parsed(THeaderEdit edit) {
    return {std::move(edit), {}};
}

// One '+' may lead a number, as people write it; from_chars takes only '-'.
std::string_view WithoutPlus(std::string_view text) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    return text;
}

std::optional<std::int64_t> WholeNumber(std::string_view text, bool& outOfRange) {
    text = WithoutPlus(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    outOfRange = error == std::errc::result_out_of_range;
    if (error != std::errc() && !outOfRange) return std::nullopt;
    return value;
}

TEditParse ParseInteger(const TAnalyzeMetaDataRec& field, std::string_view text) {
    // The shown form "16 = Float-32" is taken when its meaning is the number's.
    std::string_view number = text;
    std::optional<std::string_view> meaning;
    const std::size_t separator = text.find(kMeaningSeparator);
    if (field.Meaning != TValueMeaning::None && separator != std::string_view::npos) {
        number = text.substr(0, separator);
        meaning = text.substr(separator + kMeaningSeparator.size());
    }
    bool outOfRange = false;
    const std::optional<std::int64_t> value = WholeNumber(number, outOfRange);
    if (!value) return Refused(Quoted(number) + " is not a whole number");
    const TIntegerRange& range = RangeOf(field);
    if (outOfRange || *value < range.Lowest || *value > range.Highest)
        return Refused(std::string(number) + " is outside the " +
                       ValueTypeNames[static_cast<std::size_t>(field.ValueType)] + " range " +
                       std::to_string(range.Lowest) + ".." + std::to_string(range.Highest));
    if (meaning && *meaning != MeaningText(field.Meaning, *value))
        return Refused(Quoted(*meaning) + " is not what " + std::to_string(*value) +
                       " stands for, which is " + Quoted(MeaningText(field.Meaning, *value)));
    return Parsed(IntegerEdit(field, *value));
}

// The largest finite value of a single or a double, as --set says it in a refusal.
template <typename T>
std::string LargestText() {
    return DecimalText(std::numeric_limits<T>::max());
}

// A decimal written as the nearest single or double (`typeName`), nan and inf taken too. Out of
// the type's range, below the smallest subnormal the nearest value is a zero of the same sign,
// rounded as any decimal is; beyond the largest it would be an infinity, which nobody typing
// digits means. strtod tells the two apart even beyond a double's range (1e-400), where it gives
// a zero; the program keeps the "C" locale it starts in.
template <typename T>
TEditParse ParseFloating(const TAnalyzeMetaDataRec& field, std::string_view text,
                         std::string_view typeName) {
    const std::string_view number = WithoutPlus(text);
    T value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (end != number.data() + number.size() || error == std::errc::invalid_argument)
        return Refused(Quoted(text) + " is not a decimal number (nan, inf and -inf are taken too)");
    if (error != std::errc()) {
        const double wide = std::strtod(std::string(number).c_str(), nullptr);
        if (!(std::fabs(wide) < 1))
            return Refused(Quoted(text) + " is beyond the largest " + std::string(typeName) + ", " +
                           LargestText<T>());
        value = std::signbit(wide) ? -T(0) : T(0);
    }
    using TBits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    return Parsed({field, std::bit_cast<TBits>(value), {}});
}

std::string CodePointText(char32_t code) {
    std::string text = "U+";
    const int digits = code > 0xFFFF ? 6 : 4;
    for (int i = digits - 1; i >= 0; --i) text.push_back(UpperHexDigits[(code >> (4 * i)) & 0xF]);
    return text;
}

// The code point of the well-formed UTF-8 sequence of `length` bytes at the start of `text`.
char32_t DecodeUtf8(std::string_view text, std::size_t length) {
    constexpr std::array<unsigned char, 5> kLeadBits{0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = static_cast<unsigned char>(text[0]) & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return code;
}

TEditParse ParseChars(const TAnalyzeMetaDataRec& field, std::string_view text) {
    std::string bytes;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t length = Utf8SequenceLength(rest);
        if (length == 0) return Refused("the text is not well-formed UTF-8");
        const char32_t code = DecodeUtf8(rest, length);
        const std::optional<unsigned char> byte = Windows1252Byte(code);
        if (!byte)
            return Refused(Quoted(rest.substr(0, length)) + " (" + CodePointText(code) +
                           ") has no Windows-1252 byte");
        // A zero byte ends a char field's text: whatever followed would not be seen.
        if (*byte == 0) return Refused("the text holds a zero byte, which would end it there");
        bytes.push_back(static_cast<char>(*byte));
        rest.remove_prefix(length);
    }
    const auto size = static_cast<std::size_t>(FieldByteSize(field));
    if (bytes.size() > size)
        return Refused("the text takes " + std::to_string(bytes.size()) +
                       " bytes; the field holds " + std::to_string(size));
    bytes.resize(size, '\0');
    return Parsed({field, 0, std::move(bytes)});
}

// Why a name is not one settable field, or empty when it is one.
std::string UnsettableNameText(std::string_view name) {
    if (name == kHeaderSizeField)
        return std::string(kHeaderSizeField) +
               " cannot be set: it must stay 348, which is what tells the byte order";
    if (CatalogueIndex(name) != AnalyzeMetaData.size()) return {};
    if (!name.empty() && SelectFields(name).Error.empty())
        return Quoted(name) + " names several fields; a value goes into one field";
    return UnknownFieldText(name);
}

// The NIfTI names that are no field to set: those that tell the format, and the transform
// columns, which are worked out from fields.
std::string UnsettableNiftiNameText(std::string_view name) {
    if (name == "sizeof_hdr")
        return "sizeof_hdr cannot be set: it must stay 348 (540 in NIfTI-2), which is what tells "
               "the format and the byte order";
    if (name == "magic")
        return "magic cannot be set: it is what tells the format, and an edit keeps the format";
    const THeaderColumns& space = ColumnsNamed(true);
    const auto columns = space.Names();
    const auto column = std::find(columns.begin(), columns.end(), name);
    if (column == columns.end()) {
        if (!name.empty() && SelectFields(name, PlainQuoted, columns).Error.empty())
            return Quoted(name) + " names several fields; a value goes into one field";
        return UnknownFieldText(name, PlainQuoted, columns);
    }
    if (space.IsDerived(static_cast<std::size_t>(column - columns.begin())))
        return Quoted(name) +
               " is worked out from the header, not a field of it: set quatern_b/c/d, qoffset_*"
               " and pixdim for the qform, srow_x/y/z for the sform";
    return {};
}

std::string_view FormatName(TCatalogueKind kind) {
    return kind == TCatalogueKind::Nifti2 ? "NIfTI-2" : "NIfTI-1";
}

}  // namespace

TNiftiAssignmentParse ParseNiftiAssignment(std::string_view assignment) {
    const std::size_t assign = assignment.find(kAssign);
    if (assign == std::string_view::npos || assign == 0)
        return {std::nullopt, Quoted(assignment) + " is not FIELD=VALUE"};
    const std::string_view name = assignment.substr(0, assign);
    if (std::string error = UnsettableNiftiNameText(name); !error.empty())
        return {std::nullopt, error};
    TNiftiAssignment parsed{std::string(name), std::string(assignment.substr(assign + 1))};
    // Refused only when no format's field takes it: dim[1]=70000 fits NIfTI-2's int64, and
    // each NIfTI-1 file is then refused on its own. The refusal names each format's type, which
    // differ (int16 and int64, single and double).
    std::vector<std::pair<TCatalogueKind, std::string>> errors;
    for (const TCatalogueKind kind : {TCatalogueKind::Nifti1, TCatalogueKind::Nifti2}) {
        const auto rows = CatalogueRows(kind);
        const std::size_t row = RowIndex(rows, name);
        if (row == rows.size()) continue;
        TEditParse parse = ParseFieldValue(rows[row], parsed.Value);
        if (parse.Edit) return {std::move(parsed), {}};
        errors.emplace_back(kind, std::move(parse.Error));
    }
    const bool alike = std::all_of(errors.begin(), errors.end(),
                                   [&](const auto& e) { return e.second == errors[0].second; });
    if (alike) errors.resize(1);
    std::string error = std::string(name) + ": ";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        error += (i == 0 ? "" : "; ") + errors[i].second;
        if (errors.size() > 1) error += " (" + std::string(FormatName(errors[i].first)) + ")";
    }
    return {std::nullopt, error};
}

TNiftiEditsParse NiftiEdits(TCatalogueKind kind, std::span<const TNiftiAssignment> assignments) {
    TNiftiEditsParse parse;
    const auto rows = CatalogueRows(kind);
    for (const TNiftiAssignment& assignment : assignments) {
        const std::size_t row = RowIndex(rows, assignment.Name);
        if (row == rows.size()) {
            parse.Error = std::string(FormatName(kind)) + " has no field " + assignment.Name;
            return parse;
        }
        TEditParse value = ParseFieldValue(rows[row], assignment.Value);
        if (!value.Edit) {
            parse.Error = assignment.Name + ": " + value.Error;
            return parse;
        }
        parse.Edits.push_back(std::move(*value.Edit));
    }
    return parse;
}

TEditParse ParseAssignment(std::string_view assignment) {
    const std::size_t assign = assignment.find(kAssign);
    if (assign == std::string_view::npos || assign == 0)
        return Refused(Quoted(assignment) + " is not FIELD=VALUE");
    const std::string_view name = assignment.substr(0, assign);
    if (std::string error = UnsettableNameText(name); !error.empty()) return Refused(error);
    TEditParse parse =
        ParseFieldValue(AnalyzeMetaData[CatalogueIndex(name)], assignment.substr(assign + 1));
    if (!parse.Edit) parse.Error = std::string(name) + ": " + parse.Error;
    return parse;
}

TEditParse ParseFieldValue(const TAnalyzeMetaDataRec& field, std::string_view text) {
    switch (field.ValueType) {
        case TAnalyzeValueType::Char:
            return ParseChars(field, text);
        case TAnalyzeValueType::Single:
            return ParseFloating<float>(field, text, "single");
        case TAnalyzeValueType::Double:
            return ParseFloating<double>(field, text, "double");
        case TAnalyzeValueType::Int8:
        case TAnalyzeValueType::Int16:
        case TAnalyzeValueType::Int32:
        case TAnalyzeValueType::Int64:
            break;
    }
    return ParseInteger(field, text);
}

THeaderEdit IntegerEdit(const TAnalyzeMetaDataRec& field, std::int64_t value) {
    // Two's complement in the field's width: ReadUnsigned assembles the same bits.
    return {field, static_cast<std::uint64_t>(value), {}};
}

THeaderEdit SingleEdit(const TAnalyzeMetaDataRec& field, float value) {
    return {field, std::bit_cast<std::uint32_t>(value), {}};
}

void ApplyEdit(std::span<std::uint8_t> bytes, TMemoryLayout layout, const THeaderEdit& edit) {
    const TAnalyzeMetaDataRec& field = edit.Field;
    if (field.ValueType == TAnalyzeValueType::Char) {
        std::copy_n(edit.Chars.begin(), FieldByteSize(field), bytes.begin() + field.Offset);
        return;
    }
    WriteUnsigned(bytes, field.Offset, FieldByteSize(field), layout, edit.Bits);
}

THeaderBytes EditedHeader(const THeaderBytes& bytes, TMemoryLayout layout,
                          std::span<const THeaderEdit> edits) {
    THeaderBytes edited = bytes;
    for (const THeaderEdit& edit : edits) ApplyEdit(edited, layout, edit);
    return edited;
}

std::string EditValueText(const TAnalyzeMetaDataRec& field, const TFieldValue& value) {
    if (value.Kind == TFieldValueKind::Chars) return Windows1252ToUtf8(value.Bytes);
    if (value.Kind != TFieldValueKind::Single) return FieldText(field, value);
    return DecimalText(value.Single());
}

namespace {

// A char field's bytes up to its last non-zero one, zero bytes and all.
std::string CharsWithHiddenBytes(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return Windows1252ToUtf8(text.substr(0, text.find_last_not_of('\0') + 1));
}

}  // namespace

std::vector<TFieldChange> DescribeChanges(std::span<const std::uint8_t> before,
                                          std::span<const std::uint8_t> after, TMemoryLayout layout,
                                          std::span<const THeaderEdit> edits) {
    std::vector<TFieldChange> changes;
    std::vector<std::string_view> described;
    for (const THeaderEdit& edit : edits) {
        const TAnalyzeMetaDataRec& field = edit.Field;
        if (std::find(described.begin(), described.end(), field.Name) != described.end()) continue;
        described.push_back(field.Name);
        const auto first = static_cast<std::size_t>(field.Offset);
        const auto last = first + static_cast<std::size_t>(FieldByteSize(field));
        if (std::equal(before.begin() + first, before.begin() + last, after.begin() + first))
            continue;
        TFieldChange change{field.Name, EditValueText(field, DecodeField(before, layout, field)),
                            EditValueText(field, DecodeField(after, layout, field))};
        // The texts end at the first zero byte; when the change lies past it, the whole field
        // shows what changed.
        if (change.Old == change.New) {
            change.Old = CharsWithHiddenBytes(before.subspan(first, last - first));
            change.New = CharsWithHiddenBytes(after.subspan(first, last - first));
        }
        changes.push_back(std::move(change));
    }
    return changes;
}
