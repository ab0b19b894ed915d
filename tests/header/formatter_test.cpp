/*
 * Checks the text that the loader gives for header fields, addressed by catalogue index. Images
 * are built with known bytes at known offsets, written to a scratch file and loaded back, so
 * reading and formatting are tested together. The parameterised tests run in both byte orders and
 * expect the same text; the last two cover indexes without a field and a header without a byte
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "HeaderFixture.h"
#include "HeaderLoader.h"

namespace {

using fixture::HeaderImage;
using fixture::Order;

// Offsets of the fields these tests write.
constexpr std::size_t kDataType = 4, kRegular = 38, kDim0 = 40, kDatatype = 70, kPixdim1 = 80,
                      kDescrip = 148, kOrient = 252, kOriginator0 = 253, kSmin = 344;

// Uses EXPECT because the ASSERT macros return without a value and so need a void function. The
// loader is returned after the scratch directory is gone, so its texts must come from memory.
TAnalyzeHeaderLoader Loaded(const HeaderImage& image, const char* name = "h.hdr") {
    fixture::ScratchDir dir;
    TAnalyzeHeaderLoader loader;
    loader.LoadFromFile(dir.Write(name, image));
    EXPECT_EQ(loader.Status, TLoadStatus::OK);
    return loader;
}

// Every check runs on the same header written in both byte orders.
class FieldTextTest : public testing::TestWithParam<Order> {
protected:
    HeaderImage Image() const { return HeaderImage(GetParam()); }
};

// originator starts at the odd offset 253, so its 16-bit numbers are unaligned. The orientation
// byte is unsigned: 255 must not show as -1. pixdim is padded to ten characters with five
// decimals.
TEST_P(FieldTextTest, NumbersInTheFileByteOrder) {
    HeaderImage image = Image();
    image.SetInt16(kDim0, 4)
        .SetInt16(kDim0 + 2, -32768)
        .SetInt16(kOriginator0, -1234)  // odd offset
        .SetInt16(kOriginator0 + 2, 300)
        .SetSingle(kPixdim1, 1.5f)
        .SetInt32(kSmin, -1)
        .SetInt32(32, 16384)
        .SetBytes(kOrient, {255});
    const TAnalyzeHeaderLoader loader = Loaded(image);
    EXPECT_EQ(loader.GetFieldText(0), "348");
    EXPECT_EQ(loader.GetFieldText(3), "16384");
    EXPECT_EQ(loader.GetFieldText(7), "4");
    EXPECT_EQ(loader.GetFieldText(8), "-32768");
    EXPECT_EQ(loader.GetFieldText(22), "   1.50000");
    EXPECT_EQ(loader.GetFieldText(41), "255 = Unknown orientation");
    EXPECT_EQ(loader.GetFieldText(42), "-1234");
    EXPECT_EQ(loader.GetFieldText(43), "300");
    EXPECT_EQ(loader.GetFieldText(60), "-1");
}

struct DatatypeCase {
    std::int16_t code;
    const char* text;
};

// A code without a meaning keeps its number in the text, and negative codes keep their sign.
TEST_P(FieldTextTest, DatatypeMeanings) {
    for (const DatatypeCase& c : {DatatypeCase{16, "16 = Float-32"},
                                  {4, "4 = Int-16"},
                                  {0, "0 = None/Unknown"},
                                  {3, "3 = Unknown datatype"},
                                  {-1, "-1 = Unknown datatype"},
                                  {255, "255 = \"ALL\" (Undocumented)"}}) {
        HeaderImage image = Image();
        image.SetInt16(kDatatype, c.code);
        EXPECT_EQ(Loaded(image).GetFieldText(18), c.text);
    }
}

TEST_P(FieldTextTest, OrientMeanings) {
    for (const auto& [orient, text] :
         {std::pair<std::uint8_t, const char*>{0, "0 = Transverse unflipped"},
          {5, "5 = Sagittal flipped"},
          {6, "6 = Unknown orientation"}}) {
        HeaderImage image = Image();
        image.SetBytes(kOrient, {orient});
        EXPECT_EQ(Loaded(image).GetFieldText(41), text);
    }
}

// descrip fills bytes 148 to 227 with no closing zero, so only the field's length ends it before
// AUX at 228. In data_type the text stops at the first zero, and cd is dropped. Tabs and bytes
// above 127 pass unchanged.
TEST_P(FieldTextTest, CharFieldsAreRawBytesUpToTheFirstZero) {
    HeaderImage image = Image();
    image.SetChars(kRegular, "r")
        .SetChars(kDataType, std::string("ab\0cd", 5))
        .SetChars(kDescrip, std::string(80, 'D'))
        .SetChars(kDescrip + 80, "AUX")  // the next field must not leak into descrip
        .SetChars(263, "\t\xE9\n");
    const TAnalyzeHeaderLoader loader = Loaded(image);
    EXPECT_EQ(loader.GetFieldText(5), "r");
    EXPECT_EQ(loader.GetFieldText(1), "ab");
    EXPECT_EQ(loader.GetFieldText(2), "");
    EXPECT_EQ(loader.GetFieldText(39), std::string(80, 'D'));
    EXPECT_EQ(loader.GetFieldText(40), "AUX");
    EXPECT_EQ(loader.GetFieldText(47), "\t\xE9\n");
}

INSTANTIATE_TEST_SUITE_P(BothOrders, FieldTextTest, testing::Values(Order::Little, Order::Big),
                         [](const auto& info) {
                             return info.param == Order::Little ? "Little" : "Big";
                         });

TEST(FieldText, IndexesOutsideTheCatalogue) {
    TAnalyzeHeaderLoader loader;
    // Valid indexes run from 0 to 60. The smallest 32-bit number is written as a subtraction
    // because 2147483648 does not fit an int before the minus is applied.
    for (std::int32_t index : {-1, 61, -2147483647 - 1, 2147483647})
        EXPECT_EQ(loader.GetFieldText(index), "???") << index;
    EXPECT_NE(loader.GetFieldText(0), "???");
    EXPECT_NE(loader.GetFieldText(60), "???");
}

// A 348-byte file whose first field reads 348 in neither order has no byte order: numbers show
// their bytes in file order, chars and the orientation byte as usual.
TEST(FieldText, WithoutByteOrderNumbersShowTheirBytes) {
    HeaderImage image(Order::Little);
    // 12 34 56 78 is 348 in neither order.
    image.SetBytes(0, {0x12, 0x34, 0x56, 0x78})
        .SetBytes(kDatatype, {0x10, 0x00})
        .SetBytes(kPixdim1, {0x00, 0x00, 0xC0, 0x3F})
        .SetChars(kRegular, "r")
        .SetBytes(kOrient, {3});
    fixture::ScratchDir dir;
    TAnalyzeHeaderLoader loader;
    loader.LoadFromFile(dir.Write("none.hdr", image));
    // The load fails, but the bytes stay available for display.
    ASSERT_EQ(loader.Status, TLoadStatus::Error);
    ASSERT_EQ(loader.Layout, TMemoryLayout::None);
    EXPECT_EQ(loader.GetFieldText(0), "12 34 56 78");
    EXPECT_EQ(loader.GetFieldText(18), "10 00");
    // These bytes would be 1.5 in little-endian order, but no order is assumed.
    EXPECT_EQ(loader.GetFieldText(22), "00 00 C0 3F");
    EXPECT_EQ(loader.GetFieldText(5), "r");
    EXPECT_EQ(loader.GetFieldText(41), "3 = Transverse flipped");
}

}  // namespace
