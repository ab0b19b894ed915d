/*
 * Checks which files the edit planner accepts and which changes it plans. PlanSet turns parsed
 * assignments into field changes and PlanFix turns findings into them; both take the first 348
 * bytes and the full file size, and answer with a refusal or a list of changes. The findings come
 * from CheckHeader, so planner and checks are tested together.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "EditPlan.h"
#include "HeaderFixture.h"

namespace {

using fixture::HeaderImage;
using fixture::Order;

std::string Text(const HeaderImage& image) {
    return {reinterpret_cast<const char*>(image.Bytes().data()), image.Bytes().size()};
}

// A 64x64x32 float volume whose bitpix says 16.
HeaderImage WrongBitpix(Order order) {
    // dim[4] is not written, so it reads 0 when an assignment changes it.
    HeaderImage image(order);
    image.SetInt16(40, 3).SetInt16(42, 64).SetInt16(44, 64).SetInt16(46, 32);
    image.SetInt16(70, 16).SetInt16(72, 16).SetSingle(80, 1).SetSingle(84, 1).SetSingle(88, 1);
    return image;
}

// An empty refusal means that the file must be accepted.
struct FileCase {
    const char* label;
    std::string content;
    std::string refusal;
};

TEST(EditPlan, EditsOnlyHeadersWithAByteOrder) {
    const std::string header = Text(WrongBitpix(Order::Big));
    std::string single = header;
    single.replace(344, 4, std::string("n+1\0", 4));
    std::string pair = header;
    pair.replace(344, 4, std::string("ni1\0", 4));
    std::string unordered = header;
    // The last byte of the big-endian 348, 00 00 01 5C, becomes 5D, which makes 349 there and no
    // 348 the other way round.
    unordered[3] = 0x5D;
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
        // substr stops at the end of a short file, so only the size tells a longer file from an
        // exact one.
        const std::string_view head = std::string_view(c.content).substr(0, 348);
        const auto size = static_cast<std::int64_t>(c.content.size());
        const TEditPlan plan = PlanSet(head, size, edits);
        EXPECT_EQ(plan.Refusal, c.refusal);
        EXPECT_EQ(plan.Edits(), c.refusal.empty());
        if (plan.Edits()) {
            EXPECT_EQ(plan.Changes, (std::vector<TFieldChange>{{"dim.dim[4]", "0", "2"}}));
        }
        EXPECT_EQ(PlanFix(head, size, {}).Refusal, c.refusal);
    }
}

// What --check finds in a 348-byte header beside a missing image file.
TCheckFindings FindingsOf(std::string_view header) {
    // Copies input.Bytes.size() characters whatever the length of header, which must hold at least
    // that many.
    THeaderCheckInput input;
    input.FileSize = static_cast<std::int64_t>(header.size());
    input.BytesRead = true;
    std::copy_n(header.begin(), input.Bytes.size(), input.Bytes.begin());
    input.Layout = DetectLayout(input.Bytes);
    input.Image = {true, false, "/scans/brain.img", 0, {}, {}};
    return CheckHeader(input);
}

TEST(EditPlan, FixListsWhatItLeavesAsCheckWouldFindIt) {
    for (Order order : {Order::Little, Order::Big}) {
        const std::string header = Text(WrongBitpix(order));
        const TEditPlan plan = PlanFix(header, 348, FindingsOf(header));
        EXPECT_EQ(plan.Changes, (std::vector<TFieldChange>{{"dim.bitpix", "16", "32"}}));
        ASSERT_EQ(plan.NotFixed.size(), 1u);
        // No header edit can supply an image file, so this finding has to stay.
        EXPECT_EQ(plan.NotFixed[0].Rule, "img-missing");
        const std::string fixed = plan.NewHead();
        // Planning again on the fixed header must change nothing.
        EXPECT_EQ(PlanFix(fixed, 348, FindingsOf(fixed)).Changes, std::vector<TFieldChange>{});
    }
}

}  // namespace
