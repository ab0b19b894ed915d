/*
 * Exercises header loading from the raw file to the status, layout, path parts and file parts that
 * a loader reports. ReadHeaderFile or ReadHeader does the reading and LoadFromRead judges the
 * result under an acceptance; LoadFromFile does both in one call. The tables build file contents
 * in memory, write them to a scratch directory and compare the loader's fields. Other tests cover
 * missing, locked, special and very large files, streams of unknown length, and what is left in a
 * loader after a failed load or a Clear.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "GzipFixture.h"
#include "HeaderFixture.h"
#include "HeaderLoader.h"

namespace {

using fixture::HeaderImage;
using fixture::Order;

// Zeroed bytes are how a loader shows that it kept no header.
bool AllZero(const THeaderBytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

struct ContentCase {
    const char* label;
    std::string content;
    TLoadStatus status;
    TMemoryLayout layout;
    // True for content of exactly 348 bytes, even when its layout is not recognised and the status
    // is Error.
    bool bytesKept;
};

// Builds content of the given size that begins with the given bytes and is zero after them. The
// list must not be longer than size, or the copy would run past the end of the string.
std::string Bytes(std::initializer_list<unsigned char> first, std::size_t size) {
    std::string content(size, '\0');
    std::copy(first.begin(), first.end(), content.begin());
    return content;
}

class LoaderContentTest : public testing::TestWithParam<ContentCase> {};

TEST_P(LoaderContentTest, StatusLayoutAndBytes) {
    const ContentCase& c = GetParam();
    fixture::ScratchDir dir;
    const std::string path = dir.Write("case.hdr", c.content);
    TAnalyzeHeaderLoader loader;
    loader.LoadFromFile(path);
    EXPECT_EQ(loader.Status, c.status);
    EXPECT_EQ(loader.Layout, c.layout);
    // The size is reported for refused files as well, so a caller can say how long the wrong file
    // was.
    EXPECT_EQ(loader.FileSize, static_cast<std::int64_t>(c.content.size()));
    EXPECT_EQ(loader.FilePath, path);
    EXPECT_EQ(loader.FileDir, dir.Path().string() + "/");
    EXPECT_EQ(loader.FileName, "case.hdr");
    if (c.bytesKept) {
        EXPECT_TRUE(std::equal(loader.HeaderBytes.begin(), loader.HeaderBytes.end(),
                               reinterpret_cast<const std::uint8_t*>(c.content.data())));
    } else {
        EXPECT_TRUE(AllZero(loader.HeaderBytes));
    }
}

// The header length 348 is 0x15C, stored as 5C 01 00 00 in little-endian order and as 00 00 01 5C
// in big-endian order. The 7 in the fifth byte makes kept bytes differ from zeroed ones. Lengths
// 347 and 349 are refused although their first bytes are right.
INSTANTIATE_TEST_SUITE_P(
    Contents, LoaderContentTest,
    testing::Values(ContentCase{"little", Bytes({0x5C, 0x01, 0, 0, 7}, 348), TLoadStatus::OK,
                                TMemoryLayout::LilEndian, true},
                    ContentCase{"big", Bytes({0, 0, 0x01, 0x5C, 7}, 348), TLoadStatus::OK,
                                TMemoryLayout::BigEndian, true},
                    ContentCase{"neither", Bytes({0, 0, 0, 0, 7}, 348), TLoadStatus::Error,
                                TMemoryLayout::None, true},
                    ContentCase{"empty", "", TLoadStatus::Error, TMemoryLayout::None, false},
                    ContentCase{"short", Bytes({0x5C, 0x01}, 347), TLoadStatus::Error,
                                TMemoryLayout::None, false},
                    ContentCase{"long", Bytes({0x5C, 0x01}, 349), TLoadStatus::Error,
                                TMemoryLayout::None, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Loader, OtherFieldsDoNotMatter) {
    fixture::ScratchDir dir;
    HeaderImage image(Order::Big);
    // Status and layout depend on the length and the first four bytes, so values at offsets 32 and
    // 38 must change neither.
    image.SetInt32(32, 1).SetChars(38, "x");
    TAnalyzeHeaderLoader loader;
    loader.LoadFromFile(dir.Write("odd.hdr", image));
    EXPECT_EQ(loader.Status, TLoadStatus::OK);
    EXPECT_EQ(loader.Layout, TMemoryLayout::BigEndian);
}

// The directory and name are cut from the path text alone, so they are filled in even when nothing
// exists there. The directory keeps its closing slash.
TEST(Loader, MissingFileIsNoneWithPathParts) {
    TAnalyzeHeaderLoader loader;
    loader.LoadFromFile("/nonexistent-nimbo/dir/brain.hdr");
    EXPECT_EQ(loader.Status, TLoadStatus::None);
    EXPECT_EQ(loader.FileSize, 0);
    EXPECT_EQ(loader.FileDir, "/nonexistent-nimbo/dir/");
    EXPECT_EQ(loader.FileName, "brain.hdr");
}

TEST(Loader, UnreadableFileIsNone) {
    fixture::ScratchDir dir;
    const std::string path = dir.Write("locked.hdr", HeaderImage(Order::Little));
    ::chmod(path.c_str(), 0);
    // Root reads any file, so the load runs in a child that gives up root first.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit. Returning would run the remaining tests a second time,
    // and a plain exit would flush output buffers copied from the parent.
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        // Exit code 2 means root could not be given up, which keeps it apart from 1, a load with
        // the wrong result. A process that is not root has nothing to give up.
        if (::geteuid() == 0 && ::setuid(kNobody) != 0) ::_exit(2);
        TAnalyzeHeaderLoader loader;
        loader.LoadFromFile(path);
        // A failed expectation in the child would not reach the parent's test result, so the
        // outcome travels as an exit code.
        const bool asExpected = loader.Status == TLoadStatus::None && loader.FileSize == 0 &&
                                loader.FileName == "locked.hdr";
        ::_exit(asExpected ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit code to read, so this has to be settled first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Loader, FailedLoadKeepsPreviousLayoutAndZeroesBytes) {
    fixture::ScratchDir dir;
    TAnalyzeHeaderLoader loader;
    loader.LoadFromFile(dir.Write("good.hdr", HeaderImage(Order::Big)));
    // The later layout check proves something only if the first load really set a layout other
    // than None.
    ASSERT_EQ(loader.Layout, TMemoryLayout::BigEndian);
    loader.LoadFromFile(dir.Write("small.hdr", std::string(100, 'x')));
    EXPECT_EQ(loader.Status, TLoadStatus::Error);
    EXPECT_EQ(loader.FileSize, 100);
    // The failed load replaces status, size and bytes but not the layout, so Layout by itself does
    // not tell whether the last load worked. Read Status first.
    EXPECT_EQ(loader.Layout, TMemoryLayout::BigEndian);
    EXPECT_TRUE(AllZero(loader.HeaderBytes));
}

TEST(Loader, SizeAbove4GiBIsNeverTakenFor348) {
    fixture::ScratchDir dir;
    const auto path = dir.Path() / "huge.hdr";
    // The size is 4294967296 + 348, whose low 32 bits are exactly 348; a size cut to 32 bits would
    // pass as a header. Growing the file this way writes no data, so file systems with sparse
    // files need hardly any space.
    std::filesystem::resize_file(dir.Write("huge.hdr", ""), (std::uintmax_t{1} << 32) + 348);
    TAnalyzeHeaderLoader loader;
    loader.LoadFromFile(path.string());
    EXPECT_EQ(loader.Status, TLoadStatus::Error);
    EXPECT_EQ(loader.FileSize, (std::int64_t{1} << 32) + 348);
}

// Special files are never read and never make a load wait.
TEST(Loader, SpecialFilesGiveAStatusAtOnce) {
    fixture::ScratchDir dir;
    const std::string fifo = (dir.Path() / "pipe.hdr").string();
    // The pipe has no writer, so an ordinary blocking open for reading would wait for one and hang
    // the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::string socketPath = (dir.Path() / "sock.hdr").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the array, and the address was zeroed, so the name ends in
    // a NUL.
    socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
    // Binding alone creates the socket file; nobody needs to listen on it for the open to fail.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    // A socket cannot be opened at all; the others open without waiting and are measured.
    const std::pair<std::string, TLoadStatus> cases[] = {{fifo, TLoadStatus::Error},
                                                         {socketPath, TLoadStatus::None},
                                                         {"/dev/zero", TLoadStatus::Error},
                                                         {"/dev/null", TLoadStatus::Error},
                                                         {dir.Path().string(), TLoadStatus::Error}};
    for (const auto& [path, status] : cases) {
        TAnalyzeHeaderLoader loader;
        loader.LoadFromFile(path);
        EXPECT_EQ(loader.Status, status) << path;
        EXPECT_TRUE(AllZero(loader.HeaderBytes)) << path;
    }
    ::close(fd);
}

// One open tells what the path named, with the system's own reason when it could not be opened.
TEST(HeaderRead, TellsWhatThePathNamed) {
    fixture::ScratchDir dir;
    const std::string file = dir.Write("h.hdr", HeaderImage(Order::Little));
    const std::string loop = (dir.Path() / "loop").string();
    // The link names itself, so following it never reaches a file and the system gives up with an
    // error.
    std::filesystem::create_symlink("loop", loop);
    // The link itself exists but its target does not, which the system reports just like a missing
    // file.
    std::filesystem::create_symlink("nowhere", dir.Path() / "dangling.hdr");
    struct Case {
        std::string path;
        TPathKind kind;
        std::errc error;
        bool namesNothing;
    };
    // A default std::errc is zero, meaning no error. The paths that open carry it whatever their
    // kind, while the Unopened ones carry the system's reason. The last name has 300 characters,
    // above the usual limit of 255.
    const Case cases[] = {
        {file, TPathKind::Regular, std::errc(), false},
        {dir.Path().string(), TPathKind::Directory, std::errc(), false},
        {"/dev/null", TPathKind::Special, std::errc(), false},
        {(dir.Path() / "missing.hdr").string(), TPathKind::Unopened,
         std::errc::no_such_file_or_directory, true},
        {(dir.Path() / "dangling.hdr").string(), TPathKind::Unopened,
         std::errc::no_such_file_or_directory, true},
        {file + "/below", TPathKind::Unopened, std::errc::not_a_directory, true},
        {loop, TPathKind::Unopened, std::errc::too_many_symbolic_link_levels, true},
        {(dir.Path() / std::string(300, 'n')).string(), TPathKind::Unopened,
         std::errc::filename_too_long, true},
    };
    for (const Case& c : cases) {
        const THeaderRead read = ReadHeaderFile(c.path);
        EXPECT_EQ(read.Kind, c.kind) << c.path;
        // Compared as plain numbers, since the error holds the system's own code and the std::errc
        // values match those codes.
        EXPECT_EQ(read.Error.value(), static_cast<int>(c.error)) << c.path;
        EXPECT_EQ(NamesNothing(read), c.namesNothing) << c.path;
    }
}

// A fresh loader per file: nothing of an earlier load shows in a later one.
TEST(Loader, ReadDoneElsewhereLoadsTheSame) {
    fixture::ScratchDir dir;
    const std::string path = dir.Write("big.hdr", HeaderImage(Order::Big));
    TAnalyzeHeaderLoader direct, fromRead;
    direct.LoadFromFile(path);
    // The path is given again beside the finished read, and FileDir must come out as in the direct
    // load.
    fromRead.LoadFromRead(path, ReadHeaderFile(path));
    EXPECT_EQ(fromRead.Status, TLoadStatus::OK);
    EXPECT_EQ(fromRead.Layout, direct.Layout);
    EXPECT_EQ(fromRead.HeaderBytes, direct.HeaderBytes);
    EXPECT_EQ(fromRead.PathKind, TPathKind::Regular);
    EXPECT_EQ(fromRead.FileDir, direct.FileDir);
}

// Loading a little-endian file first makes the kept layout visible, because a new loader starts at
// None. Clear treats the layout as a failed load does: it leaves it alone.
TEST(Loader, ClearResetsAllButLayout) {
    fixture::ScratchDir dir;
    TAnalyzeHeaderLoader loader;
    loader.LoadFromFile(dir.Write("good.hdr", HeaderImage(Order::Little)));
    loader.Clear();
    EXPECT_EQ(loader.Status, TLoadStatus::None);
    EXPECT_EQ(loader.FilePath, "");
    EXPECT_EQ(loader.FileDir, "");
    EXPECT_EQ(loader.FileName, "");
    EXPECT_EQ(loader.FileSize, 0);
    EXPECT_TRUE(AllZero(loader.HeaderBytes));
    EXPECT_EQ(loader.Layout, TMemoryLayout::LilEndian);
}

TEST(Loader, ANewLoaderIsEmpty) {
    const TAnalyzeHeaderLoader loader;
    EXPECT_EQ(loader.Status, TLoadStatus::None);
    EXPECT_EQ(loader.Layout, TMemoryLayout::None);
    // The name tables are indexed by enum position, so an enumerator moved without its name would
    // show up here.
    EXPECT_STREQ(LoadStatusNames[2], "OK");
    EXPECT_STREQ(MemoryLayoutNames[1], "LilEndian");
}

// ---- the two acceptances: what the viewer shows, what the command line reads

std::string Text(const HeaderImage& image) {
    // The length is passed explicitly because header bytes contain zeros, at which a conversion
    // from a C string would stop.
    return {reinterpret_cast<const char*>(image.Bytes().data()), image.Bytes().size()};
}

// A volume of 4 x 4 x 4 elements of 8 bits, so its voxels take 64 bytes. The magic must be passed
// with its NUL, as the four-byte constants below do.
HeaderImage Nifti1(Order order, std::string_view magic, float voxOffset = 0) {
    HeaderImage image(order);
    image.SetInt16(40, 3).SetInt16(42, 4).SetInt16(44, 4).SetInt16(46, 4);
    image.SetInt16(70, 2).SetInt16(72, 8).SetSingle(108, voxOffset).SetChars(344, magic);
    return image;
}

// Holds only the first 348 of the 540 bytes of a NIfTI-2 header; callers append the rest as zeros.
HeaderImage Nifti2Header(Order order) {
    HeaderImage image(order);
    image.SetInt32(0, 540).SetChars(4, std::string_view("n+2\0", 4));
    return image;
}

struct AcceptanceCase {
    const char* label;
    std::string content;      // what the file holds
    TLoadStatus viewer;       // StoredHeader
    TLoadStatus commandLine;  // HeaderFirst
    TFileFormat format;
    bool compressed = false;
    // Counted after compression, so a cut damages the gzip stream and not the header text itself.
    std::size_t storedCut = 0;  // stored bytes missing at the end
};

// The explicit length keeps the NUL that belongs to the four-byte magic.
const std::string_view kSingleMagic{"n+1\0", 4};
const std::string_view kPairMagic{"ni1\0", 4};

std::vector<AcceptanceCase> AcceptanceCases(Order order) {
    using enum TLoadStatus;
    using enum TFileFormat;
    const std::string analyze = Text(HeaderImage(order));
    // 348 header bytes, 4 flag bytes and 64 voxel bytes make 416. The vox_offset of 352 is 348 +
    // 4, the first byte after the flag.
    const std::string single = Text(Nifti1(order, kSingleMagic, 352)) + std::string(4 + 64, '\0');
    const std::string pair = Text(Nifti1(order, kPairMagic));
    // Fills the header up to 540 bytes and adds a 4-byte flag, 544 bytes in all.
    const std::string nifti2 = Text(Nifti2Header(order)) + std::string(540 - 348 + 4, '\0');
    // The two acceptances differ where a valid header is compressed or has more data after it: the
    // first column refuses such files, the second takes them. A pair of 350 bytes fails both,
    // since two extra bytes cannot hold the four-byte flag. NIfTI-2 is recognised as a format yet
    // refused by both.
    return {
        {"analyze", analyze, OK, OK, Analyze},
        {"analyze_longer", analyze + "x", Error, Error, Analyze},
        {"analyze_compressed", analyze, Error, OK, Analyze, true},
        {"single", single, Error, OK, Nifti1Single},
        {"single_compressed", single, Error, OK, Nifti1Single, true},
        {"single_of_352", single.substr(0, 352), Error, OK, Nifti1Single},
        // A single file's magic in a 348-byte file: the header that it is.
        {"single_magic_in_header_file", single.substr(0, 348), OK, OK, Analyze},
        {"pair", pair, OK, OK, Nifti1Pair},
        {"pair_with_flag", pair + std::string(4, '\0'), Error, OK, Nifti1Pair},
        {"pair_with_extension", pair + std::string("\1\0\0\0", 4) + std::string(32, 'e'), Error, OK,
         Nifti1Pair},
        {"pair_of_350", pair + std::string(2, '\0'), Error, Error, Nifti1Pair},
        {"pair_compressed", pair, Error, OK, Nifti1Pair, true},
        {"nifti2", nifti2, Error, Error, Nifti2},
        {"nifti2_compressed", nifti2, Error, Error, Nifti2, true},
        {"cut_short", analyze, Error, Error, Analyze, true, 1},
    };
}

// Compression comes before the cut. storedCut must not be larger than the stored size, because the
// subtraction is unsigned.
std::string Stored(const AcceptanceCase& c) {
    const std::string stored = c.compressed ? fixture::Gzip(c.content) : c.content;
    return stored.substr(0, stored.size() - c.storedCut);
}

std::string Text(const THeaderBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class AcceptanceTest : public testing::TestWithParam<Order> {};

TEST_P(AcceptanceTest, ViewerAsBeforeCommandLineByWhatTheFileHolds) {
    const Order order = GetParam();
    const TMemoryLayout layout =
        order == Order::Little ? TMemoryLayout::LilEndian : TMemoryLayout::BigEndian;
    fixture::ScratchDir dir;
    for (const AcceptanceCase& c : AcceptanceCases(order)) {
        const std::string stored = Stored(c);
        // The name has no extension and is the same for every case, so only the content can decide
        // the format.
        const std::string path = dir.Write("case", stored);
        // One read feeds both loaders, so a difference between them can come only from the
        // acceptance.
        const THeaderRead read = ReadHeaderFile(path);
        TAnalyzeHeaderLoader viewer, commandLine;
        viewer.LoadFromRead(path, read);
        commandLine.LoadFromRead(path, read, TAcceptance::HeaderFirst);
        EXPECT_EQ(viewer.Status, c.viewer) << c.label;
        EXPECT_EQ(commandLine.Status, c.commandLine) << c.label;
        if (c.commandLine == TLoadStatus::OK) {
            EXPECT_EQ(commandLine.Layout, layout) << c.label;
            // For a compressed case these are the first 348 bytes after decompression, while
            // FileSize below still counts the stored, compressed bytes.
            EXPECT_EQ(Text(commandLine.HeaderBytes), c.content.substr(0, 348)) << c.label;
        }
        // The viewer shows the stored bytes of a file of exactly 348, and nothing of any other.
        if (stored.size() == 348) {
            EXPECT_EQ(Text(viewer.HeaderBytes), stored) << c.label;
        } else {
            EXPECT_TRUE(AllZero(viewer.HeaderBytes)) << c.label;
        }
        // Format and Compressed are filled in for refused files too, which lets a caller say what
        // it turned down.
        for (const TAnalyzeHeaderLoader* loader : {&viewer, &commandLine}) {
            EXPECT_EQ(loader->Format, c.format) << c.label;
            EXPECT_EQ(loader->Compressed, c.compressed) << c.label;
            EXPECT_EQ(loader->FileSize, static_cast<std::int64_t>(stored.size())) << c.label;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothOrders, AcceptanceTest, testing::Values(Order::Little, Order::Big),
                         [](const auto& info) {
                             return info.param == Order::Little ? "Little" : "Big";
                         });

TEST(Loader, RefusedFilesSayWhy) {
    fixture::ScratchDir dir;
    const std::string nifti2 =
        dir.Write("n2.nii", Text(Nifti2Header(Order::Big)) + std::string(200, 'd'));
    // A gzip header takes at least ten bytes, so twelve are enough to recognise the format but end
    // inside the compressed data.
    const std::string corrupt = dir.Write("bad.nii.gz", fixture::Gzip("x").substr(0, 12));
    const std::string good = dir.Write("good.hdr.gz", fixture::Gzip(Text(HeaderImage(Order::Big))));
    const std::pair<std::string, std::string> cases[] = {
        {nifti2, "a NIfTI-2 header, which this program does not read"},
        {corrupt, "compressed data ends early"},
        {good, ""},
    };
    for (const auto& [path, message] : cases) {
        // The message is the same under both acceptances. An empty one does not mean success: the
        // acceptance table above expects Error for a compressed Analyze header under StoredHeader,
        // and here that file has no LoadError.
        for (const TAcceptance acceptance : {TAcceptance::StoredHeader, TAcceptance::HeaderFirst}) {
            TAnalyzeHeaderLoader loader;
            loader.LoadFromRead(path, ReadHeaderFile(path), acceptance);
            // An error code of zero still has a message of its own, such as "Success", so it is
            // tested before its text is taken.
            EXPECT_EQ(loader.LoadError ? loader.LoadError.message() : "", message) << path;
        }
    }
}

// Standard input's size is known only as far as it was read.
TEST(Loader, StreamSizeBeyondWhatWasReadIsUnknown) {
    std::FILE* zeros = std::fopen("/dev/zero", "rb");
    ASSERT_NE(zeros, nullptr);
    TAnalyzeHeaderLoader loader;
    // /dev/zero never ends, so the call returns only because ReadHeader limits how much it takes.
    loader.LoadFromRead("-", ReadHeader(*OpenStream(zeros)), TAcceptance::HeaderFirst);
    std::fclose(zeros);
    EXPECT_EQ(loader.Status, TLoadStatus::Error);
    EXPECT_EQ(loader.FileSize, 353);
    // Marks 353 as a lower bound. Code that prints or compares the size has to look at this flag
    // as well.
    EXPECT_TRUE(loader.FileSizeAtLeast);
    EXPECT_EQ(loader.ContentSize, (TByteCount{353, true}));
}

// ---- where a loaded file's parts lie

struct PartsCase {
    const char* label;
    std::string content;
    // Each part is given as present, offset and size; a default TFilePart stands for a part the
    // file does not have.
    TFilePart header, extender, area, voxels;
};

// Builds a little-endian NIfTI-2 single file with the given vox_offset. A size below 540 would cut
// into the header.
std::string Nifti2Single(std::int64_t voxOffset, std::size_t size) {
    std::string text = Text(Nifti2Header(Order::Little)) + std::string(540 - 348, '\0');
    // Writes the full eight-byte magic over the four bytes set by Nifti2Header. The length is
    // needed because the magic has a NUL inside.
    text.replace(4, 8, "n+2\0\r\n\032\n", 8);
    // Stores vox_offset at 168 with the lowest byte first, whatever the machine's own order. For
    // 560, which is 0x230, the bytes are 30 02 and then six zeros.
    for (std::size_t i = 0; i < 8; ++i)
        text[168 + i] =
            static_cast<char>((static_cast<std::uint64_t>(voxOffset) >> (8 * i)) & 0xFF);
    text.resize(size, '\0');
    return text;
}

TEST(Loader, SaysWhereTheFilesPartsLie) {
    const std::string pair = Text(Nifti1(Order::Little, kPairMagic));
    // Takes the vox_offset and the total file size. With 400 and 464 the extension area runs from
    // 352 to 400, 48 bytes, and the voxels from 400 to 464, 64 bytes.
    const auto single = [](float voxOffset, std::size_t size) {
        std::string text = Text(Nifti1(Order::Little, kSingleMagic, voxOffset));
        text.resize(size, '\0');
        return text;
    };
    const TFilePart none;
    // The parts follow one another without gaps. In the NIfTI-2 case the flag starts at 540, the
    // area at 544 with 560 - 544 = 16 bytes, and the voxels at 560 with 600 - 560 = 40. An area of
    // size zero is still present, unlike the parts of a header standing alone.
    const PartsCase cases[] = {
        {"analyze", Text(HeaderImage(Order::Little)), {true, 0, 348}, none, none, none},
        {"pair_header_alone", pair, {true, 0, 348}, none, none, none},
        {"pair_with_extensions",
         pair + std::string("\1\0\0\0", 4) + std::string(32, 'e'),
         {true, 0, 348},
         {true, 348, 4},
         {true, 352, 32},
         none},
        {"single_without_extensions",
         single(352, 416),
         {true, 0, 348},
         {true, 348, 4},
         {true, 352, 0},
         {true, 352, 64}},
        {"single_with_extensions",
         single(400, 464),
         {true, 0, 348},
         {true, 348, 4},
         {true, 352, 48},
         {true, 400, 64}},
        // A vox_offset inside the header leaves the area no room and the voxels after the flag.
        {"single_offset_too_small",
         single(0, 400),
         {true, 0, 348},
         {true, 348, 4},
         {true, 352, 0},
         {true, 352, 48}},
        {"nifti2_single",
         Nifti2Single(560, 600),
         {true, 0, 540},
         {true, 540, 4},
         {true, 544, 16},
         {true, 560, 40}},
        {"not_a_header", Text(HeaderImage(Order::Little)) + "x", none, none, none, none},
    };
    fixture::ScratchDir dir;
    for (const PartsCase& c : cases) {
        const std::string path = dir.Write(std::string(c.label) + ".nii", c.content);
        TAnalyzeHeaderLoader loader;
        // Unlike HeaderFirst in the table above, this acceptance is expected to handle NIfTI-2,
        // which the nifti2_single case relies on.
        loader.LoadFromRead(path, ReadHeaderFile(path), TAcceptance::NiftiHeaderFirst);
        EXPECT_EQ(loader.Parts.Header, c.header) << c.label;
        EXPECT_EQ(loader.Parts.Extender, c.extender) << c.label;
        EXPECT_EQ(loader.Parts.ExtensionArea, c.area) << c.label;
        EXPECT_EQ(loader.Parts.Voxels, c.voxels) << c.label;
    }
}

// A stream's content runs on past what was read: the parts that reach its end have no size.
TEST(Loader, PartsOfAStreamReachAnUnknownEnd) {
    fixture::ScratchDir dir;
    const std::string path =
        dir.Write("pair.hdr", Text(Nifti1(Order::Little, kPairMagic)) + std::string(400, '\0'));
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    TAnalyzeHeaderLoader loader;
    loader.LoadFromRead("-", ReadHeader(*OpenStream(stream)), TAcceptance::HeaderFirst);
    std::fclose(stream);
    ASSERT_EQ(loader.Status, TLoadStatus::OK);
    // Without this the file would have been read to its end, and the area's size would be known
    // after all.
    ASSERT_TRUE(loader.ContentSize.AtLeast);
    // The area begins after the 348 header bytes and the 4 flag bytes. Its size is left empty
    // instead of giving the number of bytes that happened to be read.
    EXPECT_EQ(loader.Parts.ExtensionArea, (TFilePart{true, 352, std::nullopt}));
}

}  // namespace
