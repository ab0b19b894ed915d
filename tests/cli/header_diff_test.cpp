/*
 * Tests the comparison of image headers by building headers byte by byte, passing them to
 * DiffHeaders and checking the rows that come back as plain text. A row is expected only where the
 * compared values differ, with one column per header in the order given. The first half starts
 * from a common base header, changes single fields and repeats the changes in both byte orders.
 * The second half sets NIfTI-1 headers beside NIfTI-2 ones, where the same name can have another
 * offset and width. Both halves turn rows into strings through Shown, so a failure prints the
 * readable rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "HeaderDiff.h"
#include "HeaderFixture.h"

namespace {

using fixture::HeaderImage;
using fixture::Order;

// Byte offsets of three neighbouring four-byte singles. The NIfTI-1 builder further down reuses
// the last two.
constexpr std::size_t kPixdim1 = 80, kPixdim2 = 84, kPixdim3 = 88;

// A header with something in each kind of field, so that a change is a change of value.
HeaderImage BaseImage(Order order) {
    // The order is fixed here, and later setters write in it, so the same calls give equal values
    // but different bytes for Little and Big.
    HeaderImage image(order);
    image.SetInt16(42, 64)
        .SetInt16(70, 16)
        .SetSingle(kPixdim1, 2.5f)
        .SetSingle(kPixdim3, std::bit_cast<float>(0x7FC00000u))
        .SetChars(148, "scan");
    return image;
}

// Derives the status from the bytes: a header whose layout cannot be detected counts as not
// loaded. Its bytes are still handed over, so a test can check that they are left out of the
// comparison.
TComparedHeader Compared(const HeaderImage& image) {
    const TMemoryLayout layout = DetectLayout(image.Bytes());
    return {layout == TMemoryLayout::None ? TLoadStatus::Error : TLoadStatus::OK, layout,
            image.Bytes()};
}

// Each row as "name: text|text", a value not compared as "-".
std::vector<std::string> Shown(const std::vector<TDiffRow>& rows) {
    std::vector<std::string> shown;
    for (const TDiffRow& row : rows) {
        std::string line = std::string(DiffRowName(row)) + ":";
        // The space belongs to the first text only. An empty text therefore stays visible as
        // nothing between separators, distinct from the "-" of a missing one.
        for (std::size_t i = 0; i < row.Texts.size(); ++i)
            line += (i == 0 ? " " : "|") + row.Texts[i].value_or("-");
        shown.push_back(line);
    }
    return shown;
}

// The order of the images is the order of the columns in the expected rows. Without a second
// argument all fields are compared.
std::vector<std::string> Differences(const std::vector<const HeaderImage*>& images,
                                     const TFieldIndexes& fields = AllFieldIndexes()) {
    TComparedHeaders headers;
    for (const HeaderImage* image : images) headers.push_back(Compared(*image));
    return Shown(DiffHeaders(headers, fields));
}

// One edit of the base header and the rows it must cause. The base value is the left column, and
// the layout row is left out because the test adds it where it applies.
struct ChangeCase {
    const char* label;
    std::function<void(HeaderImage&)> change;
    std::vector<std::string> rows;
};

// Returns the bits, not the float, of the next larger single, so callers cast back. This holds for
// positive finite values: 2.5f is 0x40200000, and 0x40200001 reads as about 2.5000002. For a
// negative value adding one would step away from zero instead.
std::uint32_t NextUp(float value) {
    return std::bit_cast<std::uint32_t>(value) + 1;
}

const ChangeCase kChangeCases[] = {
    {"Nothing", [](HeaderImage&) {}, {}},
    {"Int16", [](HeaderImage& h) { h.SetInt16(42, 128); }, {"dim.dim[1]: 64|128"}},
    {"Int32", [](HeaderImage& h) { h.SetInt32(140, -4095); }, {"dim.glmax: 0|-4095"}},
    {"Int8",
     [](HeaderImage& h) { h.SetBytes(252, {3}); },
     {"hist.orient: 0 = Transverse unflipped|3 = Transverse flipped"}},
    {"Datatype",
     [](HeaderImage& h) { h.SetInt16(70, 4); },
     {"dim.datatype: 16 = Float-32|4 = Int-16"}},
    {"Single",
     [](HeaderImage& h) { h.SetSingle(kPixdim1, 3.0f); },
     {"dim.pixdim[1]:    2.50000|   3.00000"}},
    {"Chars",
     [](HeaderImage& h) { h.SetChars(148, "scan\xE9"); },
     {"hist.descrip: scan|scan\xC3\xA9"}},
    // Characters are compared as the text they hold, which ends at the first zero byte.
    {"CharsAfterTheirEnd",
     [](HeaderImage& h) { h.SetChars(148, std::string("scan\0old", 8)); },
     {}},
    // Same display text, other bits: the shortest decimals tell them apart.
    {"SingleOneBitUp",
     [](HeaderImage& h) { h.SetSingle(kPixdim1, std::bit_cast<float>(NextUp(2.5f))); },
     {"dim.pixdim[1]: 2.5|2.5000002"}},
    {"NegativeZero",
     [](HeaderImage& h) { h.SetSingle(kPixdim2, -0.0f); },
     {"dim.pixdim[2]:    0.00000|  -0.00000"}},
    // Every NaN is the same value, whatever its sign and payload.
    {"NaNPayload",
     [](HeaderImage& h) { h.SetSingle(kPixdim3, std::bit_cast<float>(0x7FC00123u)); },
     {}},
    {"NegativeNaN",
     [](HeaderImage& h) { h.SetSingle(kPixdim3, std::bit_cast<float>(0xFFC00000u)); },
     {}},
    {"SignallingNaN",
     [](HeaderImage& h) { h.SetSingle(kPixdim3, std::bit_cast<float>(0x7F800001u)); },
     {}},
    {"NaNToInfinity",
     [](HeaderImage& h) { h.SetSingle(kPixdim3, INFINITY); },
     {"dim.pixdim[3]:        Nan|      +Inf"}},
};

class HeaderDiffChange : public testing::TestWithParam<std::tuple<Order, ChangeCase>> {};

TEST_P(HeaderDiffChange, ListsOnlyTheChangedField) {
    const auto& [order, c] = GetParam();
    const HeaderImage first = BaseImage(order);
    HeaderImage second = BaseImage(order);
    c.change(second);
    EXPECT_EQ(Differences({&first, &second}), c.rows);

    // The same change written in the other byte order adds the layout and nothing else.
    const Order other = order == Order::Little ? Order::Big : Order::Little;
    // Starts from a base in the other order instead of swapping bytes, so the setters store the
    // same values and only the layout may differ.
    HeaderImage swapped = BaseImage(other);
    c.change(swapped);
    std::vector<std::string> rows = c.rows;
    // The layout row comes before the field rows. For the case without a change it is the only row
    // expected.
    rows.insert(rows.begin(), order == Order::Little ? "layout: LilEndian|BigEndian"
                                                     : "layout: BigEndian|LilEndian");
    EXPECT_EQ(Differences({&first, &swapped}), rows);
}

INSTANTIATE_TEST_SUITE_P(Changes, HeaderDiffChange,
                         testing::Combine(testing::Values(Order::Little, Order::Big),
                                          testing::ValuesIn(kChangeCases)),
                         [](const auto& info) {
                             // Gives names such as LittleInt16. GoogleTest accepts only letters,
                             // digits and underscores here and needs unique names, so labels must
                             // keep to that.
                             return std::string(std::get<0>(info.param) == Order::Little ? "Little"
                                                                                         : "Big") +
                                    std::get<1>(info.param).label;
                         });

TEST(HeaderDiff, AHeaderThatDidNotLoadTakesPartOnStatusAlone) {
    const HeaderImage little = BaseImage(Order::Little);
    HeaderImage changed = BaseImage(Order::Big);
    changed.SetInt16(42, 128);
    HeaderImage broken = BaseImage(Order::Little);
    // The header starts with its own size, 348. With 349 no layout is detected, so Compared
    // reports Error.
    broken.SetInt32(0, 349);
    const HeaderImage alsoBroken = broken;

    // The broken header keeps its column but shows "-" for layout and fields, while the two loaded
    // ones are still compared with each other.
    EXPECT_EQ(Differences({&little, &changed, &broken}),
              (std::vector<std::string>{"status: OK|OK|Error", "layout: LilEndian|BigEndian|-",
                                        "dim.dim[1]: 64|128|-"}));
    // With one loaded header left there is nothing to compare it with, so neither a layout nor a
    // field row appears.
    EXPECT_EQ(Differences({&little, &broken}), std::vector<std::string>{"status: OK|Error"});
    EXPECT_EQ(Differences({&broken, &alsoBroken}), std::vector<std::string>{});
}

TEST(HeaderDiff, OneHiddenDifferenceShowsTheWholeRowShortest) {
    const HeaderImage first = BaseImage(Order::Little);
    HeaderImage oneUp = first, three = first, nan = first, same = first;
    oneUp.SetSingle(kPixdim1, std::bit_cast<float>(NextUp(2.5f)));
    three.SetSingle(kPixdim1, 3.0f);
    nan.SetSingle(kPixdim1, NAN);
    // 2.5 and 2.5000002 would both show as 2.50000, so every number in the row changes to its
    // shortest text, even the 3 that was already distinct. NaN keeps its padded form.
    EXPECT_EQ(Differences({&first, &three, &oneUp, &nan, &same}),
              std::vector<std::string>{"dim.pixdim[1]: 2.5|3|2.5000002|       Nan|2.5"});
    // Without the one-bit neighbour the usual five decimals tell all values apart, so the row
    // keeps them.
    EXPECT_EQ(Differences({&first, &three, &nan}),
              std::vector<std::string>{"dim.pixdim[1]:    2.50000|   3.00000|       Nan"});
    // -0 lies between 0 and the smallest subnormal, which show alike.
    HeaderImage zero = first, minusZero = first, tiny = first;
    zero.SetSingle(kPixdim1, 0.0f);
    minusZero.SetSingle(kPixdim1, -0.0f);
    tiny.SetSingle(kPixdim1, std::numeric_limits<float>::denorm_min());
    // Each neighbouring pair already shows differently here. Only a check across all columns finds
    // that the first and the third would both read 0.00000.
    EXPECT_EQ(Differences({&zero, &minusZero, &tiny}),
              std::vector<std::string>{"dim.pixdim[1]: 0|-0|1e-45"});
}

TEST(HeaderDiff, ComparesOnlyTheChosenFieldsButAlwaysStatusAndLayout) {
    const HeaderImage first = BaseImage(Order::Little);
    HeaderImage second = BaseImage(Order::Big);
    second.SetInt16(42, 128).SetInt16(44, 32).SetChars(148, "other");
    // Indexes into the field list, not byte offsets. They select dim.dim[2] and hist.descrip, so
    // the change at offset 42, which is dim.dim[1], must not be listed.
    const TFieldIndexes dim2AndDescrip{9, 39};
    EXPECT_EQ(Differences({&first, &second}, dim2AndDescrip),
              (std::vector<std::string>{"layout: LilEndian|BigEndian", "dim.dim[2]: 0|32",
                                        "hist.descrip: scan|other"}));
}

// ---- under NIfTI names (--nifti): a NIfTI-1 header beside a NIfTI-2 one, built byte by byte

constexpr std::size_t kNifti1Pixdim1 = 80, kNifti1Glmax = 140, kNifti1QformCode = 252;
// In NIfTI-2 this element is an eight-byte double, against a four-byte single at offset 80 in
// NIfTI-1.
constexpr std::size_t kNifti2Pixdim1 = 112;

// Room for the larger of the two formats. A NIfTI-1 header fills only the front and leaves the
// rest zero.
struct NiftiHeader {
    bool two = false;
    std::array<std::uint8_t, 540> bytes{};
};

NiftiHeader Nifti1(float pixdim1) {
    NiftiHeader header;
    HeaderImage image(Order::Little);
    image.SetSingle(kNifti1Pixdim1, pixdim1).SetSingle(kPixdim2, 1).SetSingle(kPixdim3, 1);
    // The explicit length makes the closing zero byte part of the four-byte magic.
    image.SetChars(344, std::string_view("n+1\0", 4));
    std::copy(image.Bytes().begin(), image.Bytes().end(), header.bytes.begin());
    return header;
}

// Only the size and one spacing are written; all else is zero, so the qform code reads as unknown.
// No magic is needed because ComparedNifti sets the format from the flag.
NiftiHeader Nifti2(double pixdim1) {
    NiftiHeader header{true, {}};
    WriteUnsigned(header.bytes, 0, 4, TMemoryLayout::LilEndian, 540);
    WriteUnsigned(header.bytes, kNifti2Pixdim1, 8, TMemoryLayout::LilEndian,
                  std::bit_cast<std::uint64_t>(pixdim1));
    return header;
}

// Takes and returns the header by value so that calls can nest inside the case table. Only two
// bytes are written: glmax has four, so a non-negative value such as 5 reads back right because
// the upper two are already zero.
NiftiHeader With(NiftiHeader header, std::size_t offset, std::int16_t value) {
    WriteUnsigned(header.bytes, static_cast<std::int32_t>(offset), 2, TMemoryLayout::LilEndian,
                  static_cast<std::uint16_t>(value));
    return header;
}

TComparedHeader ComparedNifti(const NiftiHeader& header) {
    auto nifti = std::make_shared<TComparedNifti>();
    nifti->View.Kind = header.two ? TCatalogueKind::Nifti2 : TCatalogueKind::Nifti1;
    nifti->View.Layout = TMemoryLayout::LilEndian;
    nifti->View.Bytes = header.bytes;
    TComparedHeader compared{TLoadStatus::OK, TMemoryLayout::LilEndian, {}, std::move(nifti)};
    // Copies only as many leading bytes as the destination holds, which must not exceed the 540 of
    // the source.
    std::copy_n(header.bytes.begin(), compared.Bytes.size(), compared.Bytes.begin());
    return compared;
}

// Turns names into positions in the NIfTI column list, keeping the order given. A name that is not
// in the list would yield the list's size, which is no valid index, so the spelling must match.
TFieldIndexes NiftiColumns(std::initializer_list<std::string_view> names) {
    TFieldIndexes columns;
    const auto all = NiftiColumnNames();
    for (const std::string_view name : names)
        columns.push_back(
            static_cast<std::int32_t>(std::find(all.begin(), all.end(), name) - all.begin()));
    return columns;
}

struct NiftiDiffCase {
    const char* label;
    std::vector<NiftiHeader> headers;
    std::vector<std::string> rows;
};

const float kTenthSingle = 0.1f;

// In the last case the quaternion is zero, which means no rotation, so qform[0][0] is just the
// first spacing, 2. The other header's unset transform gives an empty text, not "-", because the
// name exists in both formats.
const NiftiDiffCase kNiftiDiffCases[] = {
    // A single and the double it widens to are one value.
    {"SingleEqualsItsDouble", {Nifti1(2.5f), Nifti2(2.5)}, {}},
    {"SingleAndDouble", {Nifti1(2.5f), Nifti2(3)}, {"pixdim[1]:    2.50000|3"}},
    // Two singles that show alike would show their shortest texts, but 0.1 is that of both the
    // single and the double nearest a tenth: the singles show the doubles they widen to.
    {"SingleSharesTheDoublesShortestText",
     {Nifti1(kTenthSingle), Nifti1(std::bit_cast<float>(NextUp(kTenthSingle))), Nifti2(0.1)},
     {"pixdim[1]: 0.10000000149011612|0.10000000894069672|0.1"}},
    {"TwoSinglesOneBitApart",
     {Nifti1(2.5f), Nifti1(std::bit_cast<float>(NextUp(2.5f))), Nifti2(2.5)},
     {"pixdim[1]: 2.5|2.5000002|2.5"}},
    // A name that one format lacks is compared among the headers that have it only.
    {"NameOfOneFormat", {With(Nifti1(2), kNifti1Glmax, 0), Nifti2(2)}, {}},
    {"NameOfOneFormatDiffers",
     {With(Nifti1(2), kNifti1Glmax, 0), With(Nifti1(2), kNifti1Glmax, 5), Nifti2(2)},
     {"glmax: 0|5|-"}},
    // A transform that is not set is compared as an empty text.
    {"TransformSetInOne",
     {With(Nifti1(2), kNifti1QformCode, 1), Nifti2(2)},
     {"qform_code: 1 = scanner|0 = unknown", "qform_orientation: RAS|", "qform[0][0]: 2|"}},
};

class NiftiDiffTest : public testing::TestWithParam<NiftiDiffCase> {};

TEST_P(NiftiDiffTest, ComparesByNiftiNames) {
    const NiftiDiffCase& c = GetParam();
    TComparedHeaders headers;
    for (const NiftiHeader& header : c.headers) headers.push_back(ComparedNifti(header));
    // The rows are expected in this order. Status and layout are equal for all these headers, so
    // neither adds a row.
    const TFieldIndexes columns =
        NiftiColumns({"pixdim[1]", "glmax", "qform_code", "qform_orientation", "qform[0][0]"});
    EXPECT_EQ(Shown(DiffHeaders(headers, columns)), c.rows);
}

INSTANTIATE_TEST_SUITE_P(Cases, NiftiDiffTest, testing::ValuesIn(kNiftiDiffCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(NiftiDiff, OffsetIsTheOneEveryHeaderHoldingTheNameAgreesOn) {
    const TComparedHeaders ones{ComparedNifti(Nifti1(1)), ComparedNifti(Nifti1(2))};
    TComparedHeaders mixed = ones;
    mixed.push_back(ComparedNifti(Nifti2(3)));
    // Fills in only the kind and the field, so the offset has to follow from the name and the
    // headers, without any row texts.
    const auto offset = [](const TComparedHeaders& headers, std::string_view name) {
        TDiffRow row;
        row.Kind = TDiffRowKind::NiftiField;
        row.Field = NiftiColumns({name}).front();
        return DiffRowOffset(headers, row);
    };
    EXPECT_EQ(offset(ones, "pixdim[1]"), std::optional<std::int32_t>(80));
    // The name sits at 80 in two headers and at 112 in the third, so there is no common offset.
    EXPECT_EQ(offset(mixed, "pixdim[1]"), std::nullopt);
    // The NIfTI-2 header has no such name and so does not spoil the agreement of the other two.
    EXPECT_EQ(offset(mixed, "glmax"), std::optional<std::int32_t>(140));
    // This element is computed from the quaternion and the spacings, so it has no single place in
    // the header.
    EXPECT_EQ(offset(mixed, "qform[0][0]"), std::nullopt);
}

}  // namespace
