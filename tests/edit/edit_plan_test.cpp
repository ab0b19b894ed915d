/*
 * Tests the planning of header edits on byte strings in memory, without writing a file. A plan is
 * made from the first bytes of a file and its full size, and either refuses with a reason or lists
 * the changed fields and gives the new first bytes. Small builders make Analyze, NIfTI-1 and
 * NIfTI-2 content in a chosen byte order, and others make the input that the fixing plan takes its
 * findings from. Several tests plan again on the result and expect no change, so a plan has to
 * reach its end in one pass.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "EditPlan.h"
#include "HeaderFixture.h"

namespace {

using fixture::HeaderImage;
using fixture::Order;

// The length is passed along because a header is full of NUL bytes, at which a string made from
// the pointer alone would end.
std::string Text(const HeaderImage& image) {
    return {reinterpret_cast<const char*>(image.Bytes().data()), image.Bytes().size()};
}

// A 64x64x32 float volume whose bitpix says 16.
HeaderImage WrongBitpix(Order order) {
    // Datatype 16 is a 32-bit float, so bitpix at offset 72 should be 32. The magic at 344 stays
    // unset, which makes this an Analyze header until a test writes one there.
    HeaderImage image(order);
    image.SetInt16(40, 3).SetInt16(42, 64).SetInt16(44, 64).SetInt16(46, 32);
    image.SetInt16(70, 16).SetInt16(72, 16).SetSingle(80, 1).SetSingle(84, 1).SetSingle(88, 1);
    return image;
}

struct FileCase {
    const char* label;
    std::string content;
    std::string refusal;
};

TEST(EditPlan, EditsOnlyHeadersWithAByteOrder) {
    const std::string header = Text(WrongBitpix(Order::Big));
    std::string single = header;
    // The length 4 keeps the closing NUL, which is part of the magic; the literal alone would give
    // three bytes and shorten the header by one.
    single.replace(344, 4, std::string("n+1\0", 4));
    std::string pair = header;
    pair.replace(344, 4, std::string("ni1\0", 4));
    std::string unordered = header;
    // In big-endian order sizeof_hdr is 00 00 01 5C, that is 348. With 5D as its last byte it
    // reads 349, and reversed it is far larger, so neither order gives 348.
    unordered[3] = 0x5D;
    // Exactly 348 bytes need no magic. A longer file does, as only a NIfTI-1 header can have
    // extensions or voxels after it: one extra byte on the plain header is enough for a refusal.
    const FileCase cases[] = {
        {"header", header, ""},
        {"single-file NIfTI-1", single + std::string(4 + 1000, '\0'), ""},
        {"NIfTI-1 pair header with extensions", pair + std::string(64, '\x01'), ""},
        {"short", header.substr(0, 100), "the file has 100 bytes, fewer than a header's 348"},
        {"longer, not NIfTI-1", header + "x",
         "the file has 349 bytes, and its bytes 344-347 name no NIfTI-1 header that could start "
         "it"},
        {"no byte order", unordered,
         "sizeof_hdr reads 348 in neither byte order, so no byte order to write in"},
    };
    const THeaderEdit edits[] = {*ParseAssignment("dim.dim[4]=2").Edit};
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The plan sees at most a header's bytes and learns the real length from `size`, so the
        // refusals that name a length depend on `size` being the whole file's.
        const std::string_view head = std::string_view(c.content).substr(0, 348);
        const auto size = static_cast<std::int64_t>(c.content.size());
        const TEditPlan plan = PlanSet(head, size, edits);
        EXPECT_EQ(plan.Refusal, c.refusal);
        EXPECT_EQ(plan.Edits(), c.refusal.empty());
        if (plan.Edits()) {
            EXPECT_EQ(plan.Changes, (std::vector<TFieldChange>{{"dim.dim[4]", "0", "2"}}));
        }
        // Fixing refuses the same files with the same words, even with an empty check input.
        EXPECT_EQ(PlanFix(head, size, {}).Refusal, c.refusal);
    }
}

// What --check reads of a 348-byte header beside a missing image file.
THeaderCheckInput CheckedAs(std::string_view header) {
    // `header` must hold at least as many bytes as input.Bytes, since copy_n does not check. The
    // layout is detected from the copied bytes, so the copy has to come first.
    THeaderCheckInput input;
    input.FileSize = static_cast<std::int64_t>(header.size());
    input.BytesRead = true;
    std::copy_n(header.begin(), input.Bytes.size(), input.Bytes.begin());
    input.Layout = DetectLayout(input.Bytes);
    input.Image = {true, false, "/scans/brain.img", 0, {}, {}, {}, {}, {}, false};
    return input;
}

TEST(EditPlan, FixListsWhatItLeavesAsCheckWouldFindIt) {
    for (Order order : {Order::Little, Order::Big}) {
        const std::string header = Text(WrongBitpix(order));
        // The header has two findings: the wrong bitpix, which can be repaired, and the missing
        // image, which no change to the header can mend and which is therefore listed in NotFixed.
        const TEditPlan plan = PlanFix(header, 348, CheckedAs(header));
        EXPECT_EQ(plan.Changes, (std::vector<TFieldChange>{{"dim.bitpix", "16", "32"}}));
        ASSERT_EQ(plan.NotFixed.size(), 1u);
        EXPECT_EQ(plan.NotFixed[0].Finding.Rule, "img-missing");
        const std::string fixed = plan.NewHead();
        EXPECT_EQ(PlanFix(fixed, 348, CheckedAs(fixed)).Changes, std::vector<TFieldChange>{});
    }
}

// A NIfTI-2 single file's first bytes in `order`: sizeof_hdr 540, its magic, then `rest`
// bytes of voxels.
std::string Nifti2File(Order order, std::size_t rest) {
    // All bytes start as 5A and the first 540 are then cleared, so the voxels are not zero and a
    // change that strays into them shows.
    std::string bytes(540 + rest, '\x5A');
    std::fill_n(bytes.begin(), 540, '\0');
    // 0x021C is 540. For big-endian the same bytes are stored from index 3 down to 0.
    const std::uint8_t size[] = {0x1C, 0x02, 0, 0};  // 540, little-endian
    for (std::size_t i = 0; i < 4; ++i)
        bytes[order == Order::Little ? i : 3 - i] = static_cast<char>(size[i]);
    bytes.replace(4, 8, std::string("n+2\0\r\n\x1A\n", 8));
    return bytes;
}

struct NiftiPlanCase {
    const char* label;
    std::string content;
    std::string assignment;  // NAME=VALUE
    std::string refusal;
    std::vector<TFieldChange> changes;
};

TEST(EditPlan, NiftiNamesByTheHeadersFormat) {
    const std::string analyze = Text(WrongBitpix(Order::Big));
    std::string single = analyze;
    single.replace(344, 4, std::string("n+1\0", 4));
    single += std::string(200, '\x5A');
    // 540 + 8 = 548 bytes with a good sizeof_hdr but a broken magic: the size field alone must not
    // make it NIfTI-2.
    std::string noMagic = Nifti2File(Order::Little, 8);
    noMagic[4] = 'x';
    // The same assignment can depend on the format: dim[1]=70000 fits the int64 of NIfTI-2 but not
    // the int16 of NIfTI-1. The file of 539 bytes is one short of a NIfTI-2 header and is then
    // judged as a NIfTI-1 file, hence the wording of its refusal.
    const NiftiPlanCase cases[] = {
        {"NIfTI-2 double",
         Nifti2File(Order::Big, 100),
         "srow_x[3]=-90.5",
         "",
         {{"srow_x[3]", "0", "-90.5"}}},
        {"NIfTI-2 int64",
         Nifti2File(Order::Little, 0),
         "dim[1]=70000",
         "",
         {{"dim[1]", "0", "70000"}}},
        {"NIfTI-2 lacks the name",
         Nifti2File(Order::Little, 0),
         "glmax=1",
         "NIfTI-2 has no field glmax",
         {}},
        // Where NIfTI-2 keeps its magic, NIfTI-1 has data_type: that is no part of its format.
        {"NIfTI-1 bytes 4-11", single, "data_type=abc", "", {{"data_type", "", "abc"}}},
        {"NIfTI-1 int16",
         single,
         "dim[1]=70000",
         "dim[1]: 70000 is outside the int16 range -32768..32767",
         {}},
        {"Analyze under NIfTI-1 names",
         analyze,
         "qform_code=1",
         "",
         {{"qform_code", "0 = unknown", "1 = scanner"}}},
        {"NIfTI-2 short of its header",
         Nifti2File(Order::Little, 0).substr(0, 539),
         "dim[1]=1",
         "the file has 539 bytes, and its bytes 344-347 name no NIfTI-1 header that "
         "could start it",
         {}},
        {"sizeof_hdr 540 without the magic",
         noMagic,
         "dim[1]=1",
         "the file has 548 bytes, and its bytes 344-347 name no NIfTI-1 header that could start "
         "it",
         {}},
    };
    for (const NiftiPlanCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Parsing knows nothing of the file, so 'glmax=1' and 'dim[1]=70000' must pass here; the
        // plan refuses them once it knows the format.
        const TNiftiAssignmentParse parse = ParseNiftiAssignment(c.assignment);
        ASSERT_TRUE(parse.Assignment) << parse.Error;
        const std::string_view head = std::string_view(c.content).substr(0, 540);
        const TEditPlan plan = PlanNiftiSet(head, static_cast<std::int64_t>(c.content.size()),
                                            std::span(&*parse.Assignment, 1));
        EXPECT_EQ(plan.Refusal, c.refusal);
        EXPECT_EQ(plan.Changes, c.changes);
        if (!plan.Edits()) continue;
        // As many bytes as were read come back; only the field's bytes differ.
        ASSERT_EQ(plan.NewHead().size(), head.size());
        // The widest field set here is 8 bytes, a double or an int64, so more differing bytes
        // would mean that a neighbour was touched.
        std::size_t differ = 0;
        for (std::size_t i = 0; i < head.size(); ++i) differ += plan.NewHead()[i] != head[i];
        EXPECT_GT(differ, 0u);
        EXPECT_LE(differ, 8u);
        EXPECT_EQ(PlanNiftiSet(plan.NewHead(), static_cast<std::int64_t>(c.content.size()),
                               std::span(&*parse.Assignment, 1))
                      .Changes,
                  std::vector<TFieldChange>{});
    }
}

// What --check reads of a file that starts with `head` (540 bytes when it holds them), without
// an image file to look for.
THeaderCheckInput CheckedFile(std::string_view head, std::int64_t size) {
    // Read as NIfTI-1 first; the layout is replaced when a whole NIfTI-2 header with its magic is
    // there. `head` must fill input.Bytes in either case.
    THeaderCheckInput input;
    input.FileSize = size;
    input.BytesRead = true;
    std::copy_n(head.begin(), input.Bytes.size(), input.Bytes.begin());
    input.Layout = DetectLayout(input.Bytes);
    if (head.size() >= 540 && head.substr(4, 3) == "n+2") {
        input.Nifti2 = true;
        std::copy_n(head.begin(), input.Nifti2Bytes.size(), input.Nifti2Bytes.begin());
        input.Layout = DetectNifti2Layout(input.Nifti2Bytes);
    }
    return input;
}

// --fix reads 540 bytes, a NIfTI-2 header's, and gives as many back: the bytes past the header
// it repairs (a .nii's extension flag and voxels) are kept.
TEST(EditPlan, FixRepairsNifti1AndNifti2AndKeepsWhatFollows) {
    std::string single = Text(WrongBitpix(Order::Little));
    single.replace(344, 4, std::string("n+1\0", 4));
    single.replace(108, 4, std::string("\0\0\xB0\x43", 4));  // vox_offset 352
    // 4 bytes of extension flag after the 348 put the voxels at 352, as vox_offset says, and 64 *
    // 64 * 32 * 4 = 524288 bytes fit 32 bits a voxel, so the file's size does not contradict the
    // repair.
    single += std::string(4 + 64 * 64 * 32 * 4, '\x5A');     // the voxels that bitpix 32 describes
    std::string two = Nifti2File(Order::Big, 300);
    two.replace(12, 4, std::string("\0\x10\0\x08", 4));  // datatype 16, bitpix 8
    const struct {
        const char* label;
        std::string content;
        std::vector<TFieldChange> changes;
    } cases[] = {{"NIfTI-1 single file", single, {{"dim.bitpix", "16", "32"}}},
                 {"NIfTI-2 single file", two, {{"bitpix", "8", "32"}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string_view head = std::string_view(c.content).substr(0, 540);
        const auto size = static_cast<std::int64_t>(c.content.size());
        const TEditPlan plan = PlanFix(head, size, CheckedFile(head, size));
        EXPECT_EQ(plan.Refusal, "");
        EXPECT_EQ(plan.Changes, c.changes);
        ASSERT_EQ(plan.NewHead().size(), head.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < head.size(); ++i) differ += plan.NewHead()[i] != head[i];
        // Both repairs change a single byte: 16 to 32 is 10 to 20 in hex, 8 to 32 is 08 to 20, and
        // the other byte of bitpix stays zero.
        EXPECT_EQ(differ, 1u);
        EXPECT_EQ(PlanFix(plan.NewHead(), size, CheckedFile(plan.NewHead(), size)).Changes,
                  std::vector<TFieldChange>{});
    }
}

}  // namespace
