/*
 * Checks that text of the form FIELD=VALUE becomes the right bytes in a 348-byte header. Text goes
 * through ParseAssignment, or ParseFieldValue where the row is known, into a TEditParse that holds
 * either an edit or an error; EditedHeader then returns changed bytes, which DecodeField and
 * EditValueText turn back into text. The layout is detected from the header before the edit, so
 * that numbers are written in the order the header already has. Some tests use fixed tables,
 * others sweep the catalogue over random headers from fixed seeds, so a failing run can be
 * repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "AnalyzeCatalogue.h"
#include "HeaderEdit.h"
#include "HeaderFixture.h"
#include "HeaderReport.h"
#include "SingleText.h"

namespace {

using fixture::HeaderImage;
using fixture::Order;

// Little has to stay first: ShownAfter stores its text on that pass and compares it on the Big
// pass.
constexpr Order kOrders[] = {Order::Little, Order::Big};

THeaderBytes BytesOf(const HeaderImage& image) {
    THeaderBytes bytes;
    // The fixture's bytes have to fit in THeaderBytes, since std::copy does not check the room at
    // the destination.
    std::copy(image.Bytes().begin(), image.Bytes().end(), bytes.begin());
    return bytes;
}

// A plain 64x64x32 float volume with a description.
THeaderBytes PlainHeader(Order order) {
    HeaderImage image(order);
    // Offsets 40 to 48 are dim[0] to dim[4]: four dimensions of 64, 64, 32 and 1. The tests below
    // count on dim[1] being 64 already.
    image.SetInt16(40, 4).SetInt16(42, 64).SetInt16(44, 64).SetInt16(46, 32).SetInt16(48, 1);
    // Datatype 16 with 32 bits per voxel, then pixdim[1] to pixdim[3] as 2, 2 and 3. The expected
    // old values in the change-description test come from here.
    image.SetInt16(70, 16).SetInt16(72, 32).SetSingle(80, 2).SetSingle(84, 2).SetSingle(88, 3);
    image.SetChars(148, "plain volume");
    return BytesOf(image);
}

// Returns a reference into the catalogue itself, and at() throws for an index outside it instead
// of reading past the end.
const TAnalyzeMetaDataRec& Row(std::string_view name) {
    return AnalyzeMetaData.at(CatalogueIndex(name));
}

// What the field shows after `assignment` was written into the plain header: the same in both
// byte orders, or the parse error.
std::string ShownAfter(std::string_view assignment) {
    const TEditParse parse = ParseAssignment(assignment);
    // The prefix lets one expected string stand for either outcome, so a case that should fail
    // cannot pass by showing a value.
    if (!parse.Edit) return "error: " + parse.Error;
    std::string shown;
    for (Order order : kOrders) {
        const THeaderBytes before = PlainHeader(order);
        const TMemoryLayout layout = DetectLayout(before);
        const THeaderEdit edits[] = {*parse.Edit};
        const THeaderBytes after = EditedHeader(before, layout, edits);
        const std::string text =
            EditValueText(parse.Edit->Field, DecodeField(after, layout, parse.Edit->Field));
        // On the Little pass there is nothing to compare with yet. A difference on the Big pass
        // comes back as a text that no expected value matches, so the case fails and shows it.
        if (order == Order::Big && text != shown) return "differs by byte order: " + text;
        shown = text;
    }
    return shown;
}

struct AssignmentCase {
    // A std::string and not a C string, because one case has a zero byte inside the value: its 17
    // characters are the 14 of "hist.aux_file=" and then a, zero, b.
    std::string assignment;
    std::string shown;  // or "error: " and the message
};

// Each case runs through ShownAfter, so a value is parsed, written and decoded in both byte
// orders. The name ends at the first equals sign: "hist.descrip=a=b" stores "a=b", and
// "dim.datatype=16=Float-32" is refused with "16=Float-32" as its value.
TEST(HeaderEdit, ParsesValuesByTheFieldsType) {
    // Singles are rounded, not refused, when they are too fine: 0.30000001 and 0.3 have the same
    // nearest single, so 0.3 is shown, and 1e-50 becomes a zero that keeps its sign. Too large is
    // different: 3.5e38 is an error and does not turn into infinity, which has to be asked for by
    // name.
    const AssignmentCase cases[] = {
        // Integers, range-checked by the field's type; int8 is read unsigned.
        {"dim.dim[1]=-32768", "-32768"},
        {"dim.dim[1]=+7", "7"},
        {"dim.dim[1]=32767", "32767"},
        {"dim.dim[1]=70000", "error: dim.dim[1]: 70000 is outside the int16 range -32768..32767"},
        {"dim.dim[1]=-32769", "error: dim.dim[1]: -32769 is outside the int16 range -32768..32767"},
        {"dim.dim[1]=1.5", "error: dim.dim[1]: '1.5' is not a whole number"},
        {"dim.dim[1]= 7", "error: dim.dim[1]: ' 7' is not a whole number"},
        {"dim.dim[1]=", "error: dim.dim[1]: '' is not a whole number"},
        {"dim.dim[1]=+-7", "error: dim.dim[1]: '+-7' is not a whole number"},
        {"dim.glmin=-2147483648", "-2147483648"},
        {"dim.glmax=2147483648",
         "error: dim.glmax: 2147483648 is outside the int32 range -2147483648..2147483647"},
        {"dim.glmax=99999999999999999999",
         "error: dim.glmax: 99999999999999999999 is outside the int32 range "
         "-2147483648..2147483647"},
        {"hist.orient=255", "255 = Unknown orientation"},
        {"hist.orient=-1", "error: hist.orient: -1 is outside the int8 range 0..255"},
        {"hist.orient=256", "error: hist.orient: 256 is outside the int8 range 0..255"},
        // A field with a meaning takes its shown form too, but only with the number's meaning.
        {"hist.orient=3 = Transverse flipped", "3 = Transverse flipped"},
        {"dim.datatype=4", "4 = Int-16"},
        {"dim.datatype=16 = Float-32", "16 = Float-32"},
        {"dim.datatype=3 = Unknown datatype", "3 = Unknown datatype"},
        {"dim.datatype=16 = Double-64",
         "error: dim.datatype: 'Double-64' is not what 16 stands for, which is 'Float-32'"},
        {"dim.datatype=16=Float-32", "error: dim.datatype: '16=Float-32' is not a whole number"},
        {"dim.bitpix=16 = Int-16", "error: dim.bitpix: '16 = Int-16' is not a whole number"},
        // Singles: the nearest single, shown as its shortest decimal.
        {"dim.pixdim[1]=0.1", "0.1"},
        {"dim.pixdim[1]=+2.5", "2.5"},
        {"dim.pixdim[1]=-0", "-0"},
        {"dim.pixdim[1]=0.30000001", "0.3"},
        {"dim.pixdim[1]=1e-45", "1e-45"},
        {"dim.pixdim[1]=1e-50", "0"},
        {"dim.pixdim[1]=-1e-50", "-0"},
        {"dim.pixdim[1]=3.4028235e38", "3.4028235e+38"},
        {"dim.pixdim[1]=nan", "NaN"},
        {"dim.pixdim[1]=inf", "+Inf"},
        {"dim.pixdim[1]=+Inf", "+Inf"},
        {"dim.pixdim[1]=-inf", "-Inf"},
        {"dim.pixdim[1]=3.5e38",
         "error: dim.pixdim[1]: '3.5e38' is beyond the largest single, 3.4028235e+38"},
        {"dim.pixdim[1]=1e400",
         "error: dim.pixdim[1]: '1e400' is beyond the largest single, 3.4028235e+38"},
        {"dim.pixdim[1]=1,5",
         "error: dim.pixdim[1]: '1,5' is not a decimal number (nan, inf and -inf are taken too)"},
        {"dim.pixdim[1]=0x10",
         "error: dim.pixdim[1]: '0x10' is not a decimal number (nan, inf and -inf are taken too)"},
        // Char fields: UTF-8 in, the Windows-1252 bytes that show it stored.
        {"hist.descrip=caf\xC3\xA9 \xE2\x82\xAC 5", "caf\xC3\xA9 \xE2\x82\xAC 5"},
        {"hist.descrip=", ""},
        {"hist.descrip=a=b", "a=b"},
        {"hist.descrip=" + std::string(80, 'x'), std::string(80, 'x')},
        {"hist.descrip=" + std::string(81, 'x'),
         "error: hist.descrip: the text takes 81 bytes; the field holds 80"},
        {"key.regular=\xC3\xA9", "\xC3\xA9"},
        {"key.regular=rr", "error: key.regular: the text takes 2 bytes; the field holds 1"},
        // U+0081 is the undefined byte 81 shown as itself; U+0080 is shown by no byte (80 is €).
        {"hist.aux_file=\xC2\x81", "\xC2\x81"},
        {"hist.aux_file=\xC2\x80",
         "error: hist.aux_file: '\xC2\x80' (U+0080) has no Windows-1252 byte"},
        {"hist.aux_file=\xCE\xB1",
         "error: hist.aux_file: '\xCE\xB1' (U+03B1) has no Windows-1252 byte"},
        {"hist.aux_file=\xF0\x9F\x98\x80",
         "error: hist.aux_file: '\xF0\x9F\x98\x80' (U+01F600) has no Windows-1252 byte"},
        {"hist.aux_file=\xFF", "error: hist.aux_file: the text is not well-formed UTF-8"},
        {std::string("hist.aux_file=a\0b", 17),
         "error: hist.aux_file: the text holds a zero byte, which would end it there"},
        // Names.
        {"key.sizeof_hdr=348",
         "error: key.sizeof_hdr cannot be set: it must stay 348, which is what tells the byte "
         "order"},
        {"dim.pixdim*=1", "error: 'dim.pixdim*' names several fields; a value goes into one field"},
        {"dim.dim[1],dim.dim[2]=1",
         "error: 'dim.dim[1],dim.dim[2]' names several fields; a value goes into one field"},
        {"dim.pixdm[1]=1", "error: unknown field 'dim.pixdm[1]'; did you mean 'dim.pixdim[1]'?"},
        {"=1", "error: '=1' is not FIELD=VALUE"},
        {"dim.pixdim[1]", "error: 'dim.pixdim[1]' is not FIELD=VALUE"},
    };
    for (const AssignmentCase& c : cases) {
        // Names the assignment in a failure message; EXPECT_EQ then lets the remaining cases run.
        SCOPED_TRACE(c.assignment);
        EXPECT_EQ(ShownAfter(c.assignment), c.shown);
    }
}

// Compares the stored bits instead of shown text, so a result one single off cannot hide behind
// formatting. From 2^24 on, singles are 2 apart and neighbours differ by 1 in their bits: 16777217
// lies between 0x4B800000 and 0x4B800001, and the tie goes to the one whose last bit is 0.
TEST(HeaderEdit, NearestSingleIsWritten) {
    // Halfway between two singles the even one wins; just past halfway the nearer one.
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"16777217", 0x4B800000},         // 2^24 + 1: a tie, to 2^24
        {"16777219", 0x4B800002},         // 2^24 + 3: a tie, to 2^24 + 4
        {"16777217.000001", 0x4B800001},  // past the tie
        {"1.4e-45", 0x00000001},          // the smallest subnormal
        {"7.1e-46", 0x00000001},          // just over half of it
        {"7e-46", 0x00000000},            // just under half of it
    };
    for (const auto& [text, bits] : cases) {
        const TEditParse parse = ParseFieldValue(Row("dim.funused3"), text);
        // Has to be an ASSERT: the next line dereferences Edit, which is empty after a failed
        // parse.
        ASSERT_TRUE(parse.Edit) << text << ": " << parse.Error;
        EXPECT_EQ(parse.Edit->Bits, bits) << text;
    }
}

TEST(HeaderEdit, WritesNumbersInTheHeadersByteOrder) {
    // Offsets literal, independent of the catalogue: dim[1] at 42, pixdim[1] at 80.
    for (Order order : kOrders) {
        const THeaderBytes before = PlainHeader(order);
        // 258 is 0x0102, so its two bytes differ and a swapped write shows. Both edits go into one
        // EditedHeader call.
        const THeaderEdit edits[] = {*ParseAssignment("dim.dim[1]=258").Edit,
                                     *ParseAssignment("dim.pixdim[1]=1").Edit};
        const THeaderBytes after = EditedHeader(before, DetectLayout(before), edits);
        const bool little = order == Order::Little;
        EXPECT_EQ(after[42], little ? 0x02 : 0x01);
        EXPECT_EQ(after[43], little ? 0x01 : 0x02);
        // 1.0f has the bits 0x3F800000. For a big-endian header the index 3 - i reads this array
        // backwards, so byte 80 is expected to be 0x3F.
        const std::array<std::uint8_t, 4> one{0x00, 0x00, 0x80, 0x3F};  // 1.0f little-endian
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(after[80 + i], one[little ? i : 3 - i]) << "byte " << i;
    }
}

// ---- varied headers: random bytes where any will do, chosen values where they matter

constexpr float kSingles[] = {0.0f,
                              -0.0f,
                              1.5f,
                              -2.25f,
                              0.1f,
                              3.0f,
                              1e-30f,
                              1e-42f,
                              -7.5e-39f,
                              123456.789f,
                              1e18f,
                              -4.2e25f,
                              1e36f,
                              3.4e38f,
                              -3.4e38f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};

// Char fields as offset and size, literal: texts of every length up to the whole field.
constexpr std::pair<std::size_t, std::size_t> kCharFields[] = {
    {4, 10},   {14, 18},  {38, 1},   {39, 1},   {56, 4},   {60, 8},   {148, 80},
    {228, 24}, {263, 10}, {273, 10}, {283, 10}, {293, 10}, {303, 10}, {313, 3}};

// The generator is passed by reference and moves on with each call, so successive headers differ.
// The passes run from general to specific: random bytes, then the singles at 76 to 147, then the
// texts, each overwriting what the earlier ones put there.
THeaderBytes VariedHeader(Order order, std::mt19937& random) {
    HeaderImage image(order);
    // Starts at 4 to leave the first four bytes as the fixture made them: they hold sizeof_hdr,
    // from which the byte order is told.
    for (std::size_t at = 4; at < 348; ++at)
        image.SetBytes(at, {static_cast<std::uint8_t>(random() & 0xFF)});
    // Singles from a list of the awkward ones half the time, else random bits.
    for (std::size_t at = 76; at < 148; at += 4)
        if (random() % 2 == 0) image.SetSingle(at, kSingles[random() % std::size(kSingles)]);
    // Texts of every length, zero-filled, but some fields left as random bytes.
    for (const auto& [offset, size] : kCharFields) {
        // About one char field in four keeps its random bytes, which may include a zero in the
        // middle.
        if (random() % 4 == 0) continue;
        // The remainder by size + 1 lets the length run from 0 to the full size, so both an empty
        // text and one with no zero after it occur.
        const std::size_t length = random() % (size + 1);
        for (std::size_t i = 0; i < size; ++i) {
            // Gives 1 to 255 and never 0, so the text ends exactly at length and not earlier.
            const auto byte = static_cast<std::uint8_t>(1 + random() % 255);
            image.SetBytes(offset + i, {i < length ? byte : std::uint8_t{0}});
        }
    }
    return BytesOf(image);
}

// The field's value as --json gives it: its number (null for NaN and the infinities) or, for a
// char field, its text.
std::optional<std::string> JsonValueText(const TFieldValue& value) {
    if (value.Kind == TFieldValueKind::Chars) return Windows1252ToUtf8(value.Bytes);
    if (value.Kind == TFieldValueKind::Integer) return std::to_string(value.Integer);
    // NaN and the infinities have no number in JSON, so there is no text to read back for them
    // here.
    if (!std::isfinite(value.Single())) return std::nullopt;
    return DecimalText(value.Single());
}

// Looks from the first zero to the end of the field. The bytes 61 62 00 63 give true and 61 62 00
// 00 give false; with no zero at all the searched range is empty and the answer is false.
bool HasBytesAfterFirstZero(const THeaderBytes& bytes, const TAnalyzeMetaDataRec& row) {
    const auto first = bytes.begin() + row.Offset;
    const auto last = first + FieldByteSize(row);
    const auto zero = std::find(first, last, 0);
    return std::any_of(zero, last, [](std::uint8_t byte) { return byte != 0; });
}

// Many bit patterns are NaN but all would be shown by the same text, so reading that text back
// could not restore the particular one a random header holds.
bool IsNaN(const TFieldValue& value) {
    return value.Kind == TFieldValueKind::Single && std::isnan(value.Single());
}

// The texts that must read back as the value they came from: --json's, and what an edit shows.
std::vector<std::string> ReadBackTexts(const TAnalyzeMetaDataRec& row, const TFieldValue& value) {
    // A finite number gives two texts, an infinity only the edit's form, and a NaN none.
    std::vector<std::string> texts;
    if (const auto json = JsonValueText(value)) texts.push_back(*json);
    if (!IsNaN(value)) texts.push_back(EditValueText(row, value));
    return texts;
}

// Writing a field's own shown value back must leave the whole header as it was, byte for byte.
// This ties the parser to both ways of showing a value, including the form with a meaning, such as
// "4 = Int-16".
TEST(HeaderEdit, EveryFieldTakesItsOwnValueBackUnchanged) {
    std::mt19937 random(348);
    int checked = 0;
    for (int round = 0; round < 200; ++round) {
        for (Order order : kOrders) {
            const THeaderBytes header = VariedHeader(order, random);
            const TMemoryLayout layout = DetectLayout(header);
            for (const TAnalyzeMetaDataRec& row : AnalyzeMetaData) {
                // sizeof_hdr refuses to be set. A text ends at its first zero, so what lies behind
                // that zero could not come back from the text shown.
                if (row.Name == "key.sizeof_hdr" || HasBytesAfterFirstZero(header, row)) continue;
                const TFieldValue value = DecodeField(header, layout, row);
                for (const std::string& text : ReadBackTexts(row, value)) {
                    const TEditParse parse = ParseFieldValue(row, text);
                    ASSERT_TRUE(parse.Edit) << row.Name << "=" << text << ": " << parse.Error;
                    const THeaderEdit edits[] = {*parse.Edit};
                    ASSERT_EQ(EditedHeader(header, layout, edits), header)
                        << row.Name << "=" << text << " in round " << round;
                    // Counts texts, not fields, so one field can add two.
                    ++checked;
                }
            }
        }
    }
    // Without this floor the test would pass even if the skips above left nothing to check.
    EXPECT_GT(checked, 200 * 2 * 50);  // most fields of most headers were round-tripped
}

// A value other than the field's present one, as text.
std::string OtherValueText(const TAnalyzeMetaDataRec& row, const TFieldValue& value) {
    switch (row.ValueType) {
        case TAnalyzeValueType::Char:
            // One character fits even the one-byte fields, and it differs from the present first
            // byte, so the write is sure to change something, also in an empty field.
            return value.Bytes.starts_with("A") ? "B" : "A";
        case TAnalyzeValueType::Single:
            // A NaN compares unequal to 1.5 and so gets "1.5", which also changes its bytes.
            return value.Single() == 1.5f ? "2.5" : "1.5";
        default:
            // Both 1 and 2 are in the range of each integer type, int8 included.
            return value.Integer == 1 ? "2" : "1";
    }
}

// Sets each settable field in turn on a random header, then compares all bytes: those outside the
// field must be equal, and at least one inside must differ.
TEST(HeaderEdit, ASetChangesExactlyThatFieldsBytes) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        for (Order order : kOrders) {
            const THeaderBytes header = VariedHeader(order, random);
            const TMemoryLayout layout = DetectLayout(header);
            for (const TAnalyzeMetaDataRec& row : AnalyzeMetaData) {
                if (row.Name == "key.sizeof_hdr") continue;
                const std::string text = OtherValueText(row, DecodeField(header, layout, row));
                // Goes through the full assignment so that each catalogue name is also looked up
                // as a user would type it.
                const TEditParse parse = ParseAssignment(std::string(row.Name) + "=" + text);
                ASSERT_TRUE(parse.Edit) << row.Name << ": " << parse.Error;
                const THeaderEdit edits[] = {*parse.Edit};
                const THeaderBytes after = EditedHeader(header, layout, edits);
                bool changed = false;
                for (std::size_t at = 0; at < header.size(); ++at) {
                    const bool inField =
                        at >= static_cast<std::size_t>(row.Offset) &&
                        at < static_cast<std::size_t>(row.Offset + FieldByteSize(row));
                    if (!inField) {
                        ASSERT_EQ(after[at], header[at]) << row.Name << " byte " << at;
                    }
                    // A difference outside the field has already ended the test above, so only
                    // bytes of the field can set this.
                    changed = changed || after[at] != header[at];
                }
                EXPECT_TRUE(changed) << row.Name;
                // Compares the first character alone because a field with a meaning shows more
                // than was typed, as "4" is shown as "4 = Int-16".
                EXPECT_EQ(EditValueText(row, DecodeField(after, layout, row)).substr(0, 1),
                          text.substr(0, 1))
                    << row.Name;
            }
        }
    }
}

TEST(HeaderEdit, DescribesEachChangedFieldOnceWithItsFinalValue) {
    for (Order order : kOrders) {
        const THeaderBytes before = PlainHeader(order);
        const TMemoryLayout layout = DetectLayout(before);
        // Six edits for three changes: dim[1] and pixdim[2] are set to what they already hold, and
        // descrip is set twice.
        THeaderEdits edits;
        for (const char* assignment :
             {"dim.dim[1]=64", "hist.descrip=first", "dim.pixdim[1]=0.5", "dim.datatype=4",
              "hist.descrip=caf\xC3\xA9", "dim.pixdim[2]=2"})
            edits.push_back(*ParseAssignment(assignment).Edit);
        // Edits apply in list order, so the second descrip replaces "first".
        const THeaderBytes after = EditedHeader(before, layout, edits);
        // The order is that of each field's first edit, not of its place in the header: descrip,
        // at offset 148, comes before pixdim[1], at 80. The intermediate "first" does not appear.
        const std::vector<TFieldChange> expected{
            {"hist.descrip", "plain volume", "caf\xC3\xA9"},
            {"dim.pixdim[1]", "2", "0.5"},
            {"dim.datatype", "16 = Float-32", "4 = Int-16"},
        };
        EXPECT_EQ(DescribeChanges(before, after, layout, edits), expected);
    }
}

}  // namespace
