/*
 * Drives the header reader with files and streams built byte by byte, stored plain or
 * gzip-compressed, and checks what comes back in THeaderRead: sizes, error, format and extensions.
 * Fixtures build a header, the helpers here pad, cut or damage it, and a scratch directory holds
 * the result. The bytes then go through ReadHeaderFile by path or through ReadHeader on an open
 * stream, with a TReadExtent saying how far to read. MeasureContent is checked beside them, since
 * it has to agree on size and error. Most size limits come from one layout: 348 header bytes, four
 * extender bytes, and one more byte that proves something follows.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "GzipFixture.h"
#include "HeaderFile.h"
#include "HeaderFixture.h"

namespace {

using fixture::Gzip;
using fixture::HeaderImage;
using fixture::Order;
using fixture::Varied;

// Pointer and length are both passed, so the zero bytes of a binary header stay in the string. The
// result is a copy and outlives a temporary image, as in Text(HeaderImage(Order::Little)).
std::string Text(const HeaderImage& image) {
    return {reinterpret_cast<const char*>(image.Bytes().data()), image.Bytes().size()};
}

// `size` bytes: the header's first bytes, then varied ones.
std::string Content(const HeaderImage& image, std::size_t size) {
    // substr stops at the end of the image by itself: size 100 gives the first 100 header bytes
    // and no padding, size 5000 gives all 348 and then 4652 varied ones.
    std::string content = Text(image).substr(0, size);
    if (size > content.size()) content += Varied(size - content.size());
    return content;
}

// Turns header bytes into a string so that EXPECT_EQ compares them by content, zeros included. The
// size must not exceed what THeaderBytes holds.
std::string FirstBytes(const THeaderBytes& bytes, std::size_t size = 348) {
    return {reinterpret_cast<const char*>(bytes.data()), size};
}

// Builds a NIfTI-1 style header: offset 40 is dim[0], set to three dimensions, and the four magic
// bytes fill 344 to 347, the last of the header.
HeaderImage WithMagic(Order order, std::string_view magic) {
    HeaderImage image(order);
    image.SetInt16(40, 3).SetChars(344, magic);
    return image;
}

// The explicit length 4 keeps the closing zero, which is part of the magic. Built from the literal
// alone, the view would end after three characters.
const std::string_view kSingle{"n+1\0", 4};
const std::string_view kPair{"ni1\0", 4};

// Gives the full std::error_code, so a comparison covers the category as well as the value.
std::error_code Compressed(TCompressedDataError error) {
    return MakeErrorCode(error);
}

// ---- what the content is, compressed or not

// Compressed data is inflated as far as 353 bytes for a header: its size beyond that is known
// only to a Whole read. An uncompressed file's size is its own.
TEST(HeaderRead, ContentOfEverySizeCompressedOrNot) {
    fixture::ScratchDir dir;
    const HeaderImage image = WithMagic(Order::Big, "none");
    for (const std::size_t size : {0, 2, 100, 347, 348, 351, 352, 353, 354, 70000}) {
        const std::string content = Content(image, size);
        const auto length = static_cast<std::int64_t>(size);
        const std::string plain = dir.Write("plain.hdr", content);
        const std::string packed = dir.Write("packed.hdr.gz", Gzip(content));
        // Only the length is used here, so Gzip has to give the same length each time for the same
        // content.
        const auto packedSize = static_cast<std::int64_t>(Gzip(content).size());

        const THeaderRead asStored = ReadHeaderFile(plain);
        EXPECT_FALSE(asStored.Compressed) << size;
        // The second member of TByteCount is AtLeast: false marks an exact count, true a lower
        // bound.
        EXPECT_EQ(asStored.ContentSize, (TByteCount{length, false})) << size;

        const THeaderRead inflated = ReadHeaderFile(packed);
        EXPECT_FALSE(inflated.Error) << size << ": " << inflated.Error.message();
        EXPECT_TRUE(inflated.Compressed) << size;
        // Size counts the stored bytes and ContentSize the inflated ones, so for a compressed file
        // the two differ.
        EXPECT_EQ(inflated.Size, (TByteCount{packedSize, false})) << size;
        // Reaching byte 353 proves only that the content goes past 352, so the count becomes a
        // lower bound even when 353 is the true size. Size 352 gives {352, false}, while 353 and
        // 70000 both give {353, true}.
        const TByteCount expected = size > 352 ? TByteCount{353, true} : TByteCount{length, false};
        EXPECT_EQ(inflated.ContentSize, expected) << size;
        EXPECT_EQ(ReadHeaderFile(packed, TReadExtent::Whole).ContentSize,
                  (TByteCount{length, false}))
            << size;

        for (const THeaderRead* read : {&asStored, &inflated}) {
            // A header counts as read only when all 348 bytes are there: 347 gives false, 348
            // gives true.
            EXPECT_EQ(read->HeaderRead, size >= 348) << size;
            if (read->HeaderRead) {
                EXPECT_EQ(FirstBytes(read->Header), content.substr(0, 348));
            }
            // The extender takes bytes 348 to 351, so it is compared only when all four exist. At
            // 351 bytes nothing is expected of it.
            if (size >= 352) {
                EXPECT_EQ(static_cast<char>(read->Extender[0]), content[348]);
            }
        }
    }
}

// The stored bytes stay what the viewer goes by: a compressed file's own first 348 bytes.
TEST(HeaderRead, StoredBytesOfACompressedFileAreItsOwn) {
    fixture::ScratchDir dir;
    // Level 0 stores the data without compressing it, so the length can be worked out: 10 + 5 +
    // 325 + 8 = 348. The compressed file is then exactly as long as a plain header.
    const std::string packed = Gzip(Varied(325), 0);
    ASSERT_EQ(packed.size(), 348u) << "header, stored block and trailer around 325 bytes";
    const THeaderRead read = ReadHeaderFile(dir.Write("odd.hdr", packed));
    // Complete goes by the stored length, which is 348 here, although the content inside is
    // shorter.
    EXPECT_TRUE(read.Complete);
    EXPECT_EQ(FirstBytes(read.Bytes), packed);
    EXPECT_TRUE(read.Compressed);
    EXPECT_EQ(read.ContentSize, (TByteCount{325, false}));
    // The content inflates to 325 bytes, 23 short of a header, so the 348 stored bytes must not be
    // taken for one.
    EXPECT_FALSE(read.HeaderRead);
}

// ---- faults of compressed data: one error each, never a partial header

struct FaultCase {
    const char* label;
    // Takes the intact member and returns what the file will hold. That can be longer than the
    // member, as when a cut second one is appended.
    std::function<std::string(const std::string& member)> damage;
    std::error_code error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.label;
}

std::string Cut(const std::string& member, std::size_t keep) {
    return member.substr(0, keep);
}

// The member is passed by value, so the caller's copy stays intact. XOR with 0x40 changes exactly
// one bit, so the byte is certain to differ: the method byte 8 at offset 2 becomes 0x48. At offset
// 11 the low byte of the block length goes from 0x5C to 0x1C and no longer matches its complement
// two bytes on. at() throws if the offset lies outside the member.
std::string Flip(std::string member, std::size_t at) {
    member.at(at) = static_cast<char>(member.at(at) ^ 0x40);
    return member;
}

// The member holds a 348-byte header in one stored block, so that where each byte lies is known:
// 10 bytes of gzip header, 5 of block header, the data, then CRC-32 and the size.
const FaultCase kFaults[] = {
    {"magic_only", [](const auto& m) { return Cut(m, 2); },
     Compressed(TCompressedDataError::EndsEarly)},
    {"inside_gzip_header", [](const auto& m) { return Cut(m, 7); },
     Compressed(TCompressedDataError::EndsEarly)},
    {"inside_block_header", [](const auto& m) { return Cut(m, 12); },
     Compressed(TCompressedDataError::EndsEarly)},
    {"inside_the_data", [](const auto& m) { return Cut(m, 200); },
     Compressed(TCompressedDataError::EndsEarly)},
    {"without_trailer", [](const auto& m) { return Cut(m, m.size() - 8); },
     Compressed(TCompressedDataError::EndsEarly)},
    {"last_byte_missing", [](const auto& m) { return Cut(m, m.size() - 1); },
     Compressed(TCompressedDataError::EndsEarly)},
    {"method_not_deflate", [](const auto& m) { return Flip(m, 2); },
     Compressed(TCompressedDataError::Corrupt)},
    {"block_length", [](const auto& m) { return Flip(m, 11); },
     Compressed(TCompressedDataError::Corrupt)},
    {"data_byte", [](const auto& m) { return Flip(m, 100); },
     Compressed(TCompressedDataError::Corrupt)},
    {"checksum", [](const auto& m) { return Flip(m, m.size() - 8); },
     Compressed(TCompressedDataError::Corrupt)},
    {"size_in_trailer", [](const auto& m) { return Flip(m, m.size() - 4); },
     Compressed(TCompressedDataError::Corrupt)},
    {"second_member_cut", [](const auto& m) { return m + Cut(m, 12); },
     Compressed(TCompressedDataError::EndsEarly)},
};

class CompressedFaultTest : public testing::TestWithParam<FaultCase> {};

// Runs once for each entry of kFaults. Each damaged file must give its own error from both extents
// and from MeasureContent, with no header bytes left in the result.
TEST_P(CompressedFaultTest, GivesItsErrorAndNoHeader) {
    const FaultCase& c = GetParam();
    fixture::ScratchDir dir;
    const std::string member = Gzip(Text(HeaderImage(Order::Little)), 0);
    // The offsets in kFaults hold only for this layout, so a different length ends the test before
    // a wrong byte is damaged.
    ASSERT_EQ(member.size(), 10u + 5 + 348 + 8);
    const std::string path = dir.Write("bad.hdr.gz", c.damage(member));
    // Both extents must see the fault. The content is 348 bytes, under the 353 that a header read
    // asks for, so even that read runs on into the trailer.
    for (const TReadExtent extent : {TReadExtent::Header, TReadExtent::Whole}) {
        const THeaderRead read = ReadHeaderFile(path, extent);
        EXPECT_EQ(read.Kind, TPathKind::Regular);
        EXPECT_EQ(read.Error, c.error) << read.Error.message();
        EXPECT_TRUE(read.Compressed);
        EXPECT_FALSE(read.HeaderRead);
        // With a bad checksum all 348 bytes have been inflated before the fault shows, yet the
        // header must still come back zeroed.
        EXPECT_EQ(FirstBytes(read.Header), std::string(348, '\0'));
    }
    EXPECT_EQ(MeasureContent(path).Error, c.error);
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Faults, CompressedFaultTest, testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(HeaderRead, FaultsSayWhatIsWrong) {
    EXPECT_EQ(Compressed(TCompressedDataError::Corrupt).message(), "compressed data is corrupt");
    EXPECT_EQ(Compressed(TCompressedDataError::EndsEarly).message(), "compressed data ends early");
}

// A header needs only the start of the data: a fault further on shows only to a Whole read.
TEST(HeaderRead, FaultPastTheHeaderShowsOnlyToAWholeRead) {
    fixture::ScratchDir dir;
    const std::string member = Gzip(Content(HeaderImage(Order::Little), 100000));
    // Cutting 100 bytes removes the 8-byte trailer and the last 92 bytes of deflate data, far
    // behind the part that holds the header.
    const std::string path = dir.Write("cut.nii.gz", Cut(member, member.size() - 100));
    const THeaderRead header = ReadHeaderFile(path);
    EXPECT_FALSE(header.Error);
    EXPECT_TRUE(header.HeaderRead);
    const THeaderRead whole = ReadHeaderFile(path, TReadExtent::Whole);
    EXPECT_EQ(whole.Error, Compressed(TCompressedDataError::EndsEarly));
    // The start of the data inflates without trouble, as the header read above shows, but an error
    // met later withdraws the header too.
    EXPECT_FALSE(whole.HeaderRead);
}

// ---- several members, and what follows the last

TEST(HeaderRead, MembersJoinAsGzipJoinsThem) {
    fixture::ScratchDir dir;
    const std::string content = Content(HeaderImage(Order::Big), 5000);
    // The splits fall inside the header, on its edges and at both ends. At 100 the header takes
    // 100 bytes from the first member and 248 from the second; 0 makes the first member empty and
    // 5000 the second.
    for (const std::size_t split : {0, 1, 100, 347, 348, 352, 353, 4999, 5000}) {
        // Three members follow each other: one compressed, one stored at level 0 and one empty.
        // The empty one adds no bytes and must not be reported as an error.
        const std::string joined =
            Gzip(content.substr(0, split)) + Gzip(content.substr(split), 0) + Gzip("");
        const std::string path = dir.Write("joined.nii.gz", joined);
        const THeaderRead read = ReadHeaderFile(path, TReadExtent::Whole);
        EXPECT_FALSE(read.Error) << split << ": " << read.Error.message();
        // The exact size is the sum over the members, so it stays 5000 wherever the content is
        // split.
        EXPECT_EQ(read.ContentSize, (TByteCount{5000, false})) << split;
        EXPECT_EQ(FirstBytes(read.Header), content.substr(0, 348)) << split;
        EXPECT_EQ(MeasureContent(path).Bytes, 5000) << split;
    }
}

TEST(HeaderRead, BytesAfterTheLastMemberAreLeftAlone) {
    fixture::ScratchDir dir;
    const std::string header = Text(HeaderImage(Order::Little));
    // None of these tails begins with the two gzip magic bytes 1F 8B; the last is the first of
    // them alone. A tail that does begin with both is read as another member, as second_member_cut
    // in kFaults shows.
    for (const std::string& tail :
         {std::string(512, '\0'), std::string("trailing text"), std::string("\x1F")}) {
        const std::string path = dir.Write("tail.hdr.gz", Gzip(header) + tail);
        // The 348 bytes of content are fewer than the 353 asked for, so even a header read goes
        // past the member's end and meets the tail.
        const THeaderRead read = ReadHeaderFile(path);
        EXPECT_FALSE(read.Error) << read.Error.message();
        EXPECT_EQ(read.ContentSize, (TByteCount{348, false}));
    }
}

// ---- standard input and other streams

std::FILE* OpenOrFail(const std::string& path) {
    // The caller closes the stream. A failed open is recorded with ADD_FAILURE because the ASSERT
    // macros can't be used in a function that returns a value.
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) ADD_FAILURE() << path;
    return stream;
}

// An endless stream is read only as far as the header needs, plus a byte to know that more
// follows, whatever extent is asked for when its header says nothing more follows.
TEST(StreamRead, StopsAfterTheHeaderOfAnEndlessStream) {
    for (const TReadExtent extent : {TReadExtent::Header, TReadExtent::Whole}) {
        std::FILE* zeros = OpenOrFail("/dev/zero");
        // The temporary from OpenStream lasts until the end of this statement, so it is gone
        // before the FILE is closed. Closing is left to the test.
        const THeaderRead read = ReadHeader(*OpenStream(zeros), extent);
        std::fclose(zeros);
        EXPECT_FALSE(read.Error);
        // 348 header bytes, 4 of extender and 1 more make 353. Zeros are not gzip data, so the
        // stored size and the content size are the same.
        EXPECT_EQ(read.Size, (TByteCount{353, true}));
        EXPECT_EQ(read.ContentSize, (TByteCount{353, true}));
        EXPECT_TRUE(read.PrefixRead);
        EXPECT_FALSE(read.Complete);
    }
}

TEST(StreamRead, TakesNoMoreThanTheHeaderNeeds) {
    fixture::ScratchDir dir;
    std::FILE* stream =
        OpenOrFail(dir.Write("long.nii", Content(HeaderImage(Order::Little), 9000)));
    const THeaderRead read = ReadHeader(*OpenStream(stream));
    // The position has to be taken before fclose. It shows how much was consumed: 353 of the 9000
    // bytes, leaving the rest for whoever reads the stream next.
    EXPECT_EQ(std::ftell(stream), 353);
    std::fclose(stream);
    EXPECT_TRUE(read.HeaderRead);
}

TEST(StreamRead, ShortStreamsAreMeasuredExactly) {
    fixture::ScratchDir dir;
    const HeaderImage image(Order::Big);
    for (const std::size_t size : {0, 100, 348, 352}) {
        for (const bool packed : {false, true}) {
            const std::string content = Content(image, size);
            // The same file name is written again on each pass, after the previous stream has been
            // closed.
            std::FILE* stream = OpenOrFail(dir.Write("s", packed ? Gzip(content) : content));
            const THeaderRead read = ReadHeader(*OpenStream(stream));
            std::fclose(stream);
            EXPECT_EQ(read.Kind, TPathKind::Regular);
            EXPECT_EQ(read.Compressed, packed);
            EXPECT_EQ(read.ContentSize, (TByteCount{static_cast<std::int64_t>(size), false}));
            // Complete needs a stored length of exactly 348, which none of the compressed versions
            // has, not even the one whose content is 348 bytes.
            EXPECT_EQ(read.Complete, !packed && size == 348) << size;
            EXPECT_EQ(read.HeaderRead, size >= 348) << size;
        }
    }
}

// A Whole read goes on to the end of a stream whose header says that its voxels follow.
// Nothing bounds what follows a header on a stream (cat s.nii /dev/zero): a whole read stops
// where the header ends, as a header read does.
TEST(StreamRead, WholeReadOfASingleFileStopsAtItsHeader) {
    fixture::ScratchDir dir;
    const std::string content = Content(WithMagic(Order::Little, kSingle), 70000);
    for (const bool packed : {false, true}) {
        std::FILE* stream = OpenOrFail(dir.Write("single", packed ? Gzip(content) : content));
        const THeaderRead read = ReadHeader(*OpenStream(stream), TReadExtent::Whole);
        std::fclose(stream);
        EXPECT_EQ(read.Format, TFileFormat::Nifti1Single);
        // By path, a Whole read would give the exact 70000. On a stream the same extent gives only
        // the lower bound.
        EXPECT_EQ(read.ContentSize, (TByteCount{353, true})) << packed;
        // The number itself is left unchecked, because how many stored bytes it takes to inflate
        // 353 depends on the compression.
        EXPECT_TRUE(read.Size.AtLeast);
    }
}

TEST(StreamRead, FailedReadKeepsTheSystemsError) {
    fixture::ScratchDir dir;
    // On Linux a directory can be opened for reading and only the first read fails, so the error
    // has to arise inside ReadHeader and not at fopen.
    std::FILE* directory = std::fopen(dir.Path().c_str(), "rb");
    ASSERT_NE(directory, nullptr);
    const THeaderRead read = ReadHeader(*OpenStream(directory));
    std::fclose(directory);
    // Two error codes are equal only if their categories match too, so the reader must report
    // errno values in the generic category.
    EXPECT_EQ(read.Error, std::make_error_code(std::errc::is_a_directory));
    EXPECT_FALSE(read.HeaderRead);
}

// ---- the format

struct FormatCase {
    const char* label;
    HeaderImage image;
    // The image is cut or padded with varied bytes to this size before it is read.
    std::size_t size;
    TFileFormat format;
};

TEST(HeaderRead, FormatFromTheFirstBytesCompressedOrNot) {
    // A NIfTI-2 header starts with its own size, 540, as a 32-bit number, followed by the magic at
    // offset 4. The image is only 348 bytes long, so Content pads the rest: the format has to
    // follow from the leading bytes.
    const auto nifti2 = [](Order order) {
        HeaderImage image(order);
        image.SetInt32(0, 540).SetChars(4, std::string_view("n+2\0", 4));
        return image;
    };
    using enum TFileFormat;
    // A pair's magic counts from 348 bytes on, but a single file's only from 352, so 351 falls
    // back to Analyze. For NIfTI-2 the leading number is enough: 4 bytes are recognised, while 3
    // cannot hold it.
    const FormatCase cases[] = {
        {"analyze", HeaderImage(Order::Little), 348, Analyze},
        {"analyze_longer", HeaderImage(Order::Big), 1000, Analyze},
        {"pair", WithMagic(Order::Big, kPair), 348, Nifti1Pair},
        {"pair_extended", WithMagic(Order::Little, kPair), 352, Nifti1Pair},
        {"single", WithMagic(Order::Little, kSingle), 352, Nifti1Single},
        {"single_large", WithMagic(Order::Big, kSingle), 70000, Nifti1Single},
        // Too short to hold its voxels: read as the 348-byte header it is.
        {"single_magic_in_header_file", WithMagic(Order::Little, kSingle), 348, Analyze},
        {"single_magic_351", WithMagic(Order::Little, kSingle), 351, Analyze},
        {"magic_without_zero", WithMagic(Order::Little, "n+1 "), 352, Analyze},
        {"nifti2_little", nifti2(Order::Little), 540, Nifti2},
        {"nifti2_big", nifti2(Order::Big), 544, Nifti2},
        {"nifti2_short", nifti2(Order::Big), 4, Nifti2},
        {"three_bytes", nifti2(Order::Little), 3, Analyze},
    };
    fixture::ScratchDir dir;
    for (const FormatCase& c : cases) {
        const std::string content = Content(c.image, c.size);
        // The names "f" and "f.gz" say nothing about a header, so the format can come only from
        // the content.
        EXPECT_EQ(ReadHeaderFile(dir.Write("f", content)).Format, c.format) << c.label;
        EXPECT_EQ(ReadHeaderFile(dir.Write("f.gz", Gzip(content))).Format, c.format) << c.label;
    }
    EXPECT_EQ(FileFormatName(Nifti1Single), "nifti1-single");
    EXPECT_EQ(FileFormatName(Nifti2), "nifti2");
}

// ---- a pair header's extensions

struct ExtensionCase {
    const char* label;
    std::vector<std::int32_t> sizes;  // each extension's esize
    std::size_t contentSize;
    // In order: whether a walk was made, the offset where the last accepted extension ends, how
    // many were accepted, and the esize that stopped it, empty when none did.
    TExtensionWalk walk;
};

TEST(HeaderRead, WholeReadFollowsAPairHeadersExtensions) {
    // The walk starts at 352, after header and extender. Sizes 32 and 16 end at 352 + 32 + 16 =
    // 400. With 32 and 20 the first ends at 384 and 20 stops the walk, as it is no multiple of 16.
    // A size of 64 would reach 416 in a file of 384, so nothing is accepted. Fewer than 8 bytes
    // left cannot hold an esize and ecode, so StopSize stays empty.
    const ExtensionCase cases[] = {
        {"two_that_fit", {32, 16}, 400, {true, 400, 2, std::nullopt}},
        {"bytes_after_them", {32}, 388, {true, 384, 1, std::nullopt}},
        {"esize_not_a_multiple", {32, 20}, 420, {true, 384, 1, 20}},
        {"esize_zero", {0}, 400, {true, 352, 0, 0}},
        {"esize_negative", {-16}, 400, {true, 352, 0, -16}},
        {"past_the_end", {64}, 384, {true, 352, 0, 64}},
        {"no_room_for_one", {}, 356, {true, 352, 0, std::nullopt}},
    };
    fixture::ScratchDir dir;
    for (const Order order : {Order::Little, Order::Big}) {
        for (const ExtensionCase& c : cases) {
            HeaderImage image = WithMagic(order, kPair);
            // A nonzero first extender byte announces extensions. The length 4 keeps the three
            // zeros behind it.
            std::string content = Text(image) + std::string("\1\0\0\0", 4);
            for (const std::int32_t size : c.sizes) {
                HeaderImage start(order);  // borrows the writer of numbers in `order`
                start.SetInt32(0, size).SetInt32(4, 4);
                // An esize counts its own 8 leading bytes, so 32 is followed by 24 of data. max
                // keeps 0 and -16 from turning into a huge unsigned length.
                content += Text(start).substr(0, 8) +
                           std::string(static_cast<std::size_t>(std::max(size - 8, 0)), 'e');
            }
            // Cuts or pads to the size under test: the extension of 64 is cut from 416 to 384, and
            // the case without any is padded from 352 to 356.
            content.resize(c.contentSize, 'x');
            for (const bool packed : {false, true}) {
                const std::string path = dir.Write("ext.hdr", packed ? Gzip(content) : content);
                const THeaderRead read = ReadHeaderFile(path, TReadExtent::Whole);
                EXPECT_FALSE(read.Error) << c.label;
                EXPECT_EQ(read.ContentSize.Bytes, static_cast<std::int64_t>(c.contentSize));
                EXPECT_EQ(read.Extensions.Walked, c.walk.Walked) << c.label;
                EXPECT_EQ(read.Extensions.End, c.walk.End) << c.label;
                EXPECT_EQ(read.Extensions.Count, c.walk.Count) << c.label;
                EXPECT_EQ(read.Extensions.StopSize, c.walk.StopSize) << c.label;
                EXPECT_FALSE(ReadHeaderFile(path).Extensions.Walked) << "only a Whole read";
            }
        }
    }
}

TEST(HeaderRead, NoExtensionsWithoutTheFlag) {
    fixture::ScratchDir dir;
    // The four bytes after the header are zero, so the flag is off and the other 96 count as plain
    // content: 348 + 100 = 448.
    const std::string content = Text(WithMagic(Order::Little, kPair)) + std::string(100, '\0');
    const THeaderRead read = ReadHeaderFile(dir.Write("flat.hdr", content), TReadExtent::Whole);
    EXPECT_FALSE(read.Extensions.Walked);
    EXPECT_EQ(read.ContentSize, (TByteCount{448, false}));
}

// ---- measuring an image

TEST(MeasureContent, InflatedSizeOrStoredSize) {
    fixture::ScratchDir dir;
    const std::string large = Varied(3 << 20);
    EXPECT_EQ(MeasureContent(dir.Write("a.img", large)).Bytes, 3 << 20);
    EXPECT_FALSE(MeasureContent(dir.Write("a.img", large)).Compressed);
    const TContentMeasure packed = MeasureContent(dir.Write("a.img.gz", Gzip(large)));
    EXPECT_FALSE(packed.Error);
    EXPECT_TRUE(packed.Compressed);
    EXPECT_EQ(packed.Bytes, 3 << 20);
    // A trailer's size counts modulo 2^32 and only for its own member: the data decides.
    const std::string zeros(5 << 20, '\0');
    // The last trailer speaks of 3 MiB only, while the expected size is the sum of both members, 8
    // MiB.
    EXPECT_EQ(MeasureContent(dir.Write("z.img.gz", Gzip(zeros) + Gzip(large))).Bytes,
              (5 << 20) + (3 << 20));
    EXPECT_EQ(MeasureContent((dir.Path() / "missing.img.gz").string()).Error,
              std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace

// Where each kind of NIfTI header keeps its flag and how far its area goes: a single file's to
// vox_offset, a pair header's to its end. Only the reads past the header bring it, and the one
// for the listing does not measure the rest of the content.
struct AreaCase {
    const char* label;
    bool nifti2;
    bool single;
};

TEST(HeaderRead, ExtensionAreaOfEachKindOfHeader) {
    const AreaCase cases[] = {
        {"nifti1_single", false, true},
        {"nifti1_pair", false, false},
        {"nifti2_single", true, true},
        {"nifti2_pair", true, false},
    };
    fixture::ScratchDir dir;
    for (const Order order : {Order::Little, Order::Big}) {
        // Only the first 8 bytes of this image are used; it serves to write two numbers in the
        // wanted byte order.
        HeaderImage numbers(order);  // one extension of esize 32, ecode 6, in `order`
        numbers.SetInt32(0, 32).SetInt32(4, 6);
        const std::string area = Text(numbers).substr(0, 8) + Varied(24);
        for (const AreaCase& c : cases) {
            std::string header;
            // The area starts after the header and its four flag bytes: 540 + 4 = 544 or 348 + 4 =
            // 352.
            const std::int64_t start = c.nifti2 ? 544 : 352;
            if (c.nifti2) {
                fixture::Nifti2Image image(order);
                if (c.single) {
                    const std::string_view magic("n+2\0\r\n\x1A\n", 8);
                    // Only a single file overwrites the magic, all eight bytes of it from offset
                    // 4. A pair keeps what the fixture put there.
                    std::copy(magic.begin(), magic.end(), image.Bytes().begin() + 4);
                }
                // Offset 16 is dim[0] and 168 is vox_offset, a 64-bit integer in NIfTI-2. For a
                // single file it is 544 + 32 = 576, just behind the one extension.
                image.Int64(16, 3).Int64(168, c.single ? start + 32 : 0);
                header.assign(reinterpret_cast<const char*>(image.Bytes().data()), 540);
            } else {
                HeaderImage image = WithMagic(order, c.single ? kSingle : kPair);
                // NIfTI-1 keeps vox_offset at 108 as a float. The value 352 + 32 = 384 is exact in
                // that type, so no rounding shifts the end of the area.
                image.SetSingle(108, c.single ? static_cast<float>(start + 32) : 0.0f);
                header = Text(image);
            }
            // Voxels directly behind the area show that vox_offset ends it: a read that went too
            // far would bring in 'v' bytes. A pair has none, so its area runs to the end of the
            // content.
            const std::string voxels = c.single ? std::string(64, 'v') : std::string();
            // Four different flag bytes would reveal a swapped or shifted extender in either byte
            // order.
            const std::string content = header + std::string("\1\2\3\4", 4) + area + voxels;
            for (const bool packed : {false, true}) {
                SCOPED_TRACE(std::string(c.label) + (order == Order::Big ? " big" : " little") +
                             (packed ? " gzip" : ""));
                const std::string path = dir.Write("area", packed ? Gzip(content) : content);
                EXPECT_FALSE(ReadHeaderFile(path).ExtensionArea.Read);
                const THeaderRead read = ReadHeaderFile(path, TReadExtent::Extensions);
                const TExtensionArea& got = read.ExtensionArea;
                ASSERT_TRUE(got.Read);
                EXPECT_EQ(read.Extender, (TNiftiExtender{1, 2, 3, 4}));
                EXPECT_EQ(got.Flag, read.Extender);
                EXPECT_EQ(got.Bounds.Start, start);
                // A pair has no vox_offset to bound its area, so End stays empty.
                EXPECT_EQ(got.Bounds.End, c.single ? std::optional(start + 32) : std::nullopt);
                EXPECT_EQ(std::string(got.Bytes.begin(), got.Bytes.end()), area);
                EXPECT_FALSE(got.Short);
                // A plain file's size is known exactly without reading it all. The compressed one
                // stays a lower bound, even for a pair whose area is the last of its content.
                EXPECT_EQ(read.ContentSize.AtLeast, packed);
                EXPECT_EQ(ReadHeaderFile(path, TReadExtent::Whole).ExtensionArea.Bytes, got.Bytes);
            }
        }
    }
}
