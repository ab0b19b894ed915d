// Replacing header files under real faults: a full disk, read-only files and folders, a folder
// that vanishes, a file replaced underneath, other processes that write it, kills at random
// moments and racing editors. Faults
// that need a process of their own (limits, mounts, dropped privileges, kills) run in a forked
// child, which reports back through a pipe.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AnalyzeCatalogue.h"
#include "FileReplace.h"
#include "GzipWriter.h"
#include "HeaderFixture.h"
#include "Posix.h"

namespace {

namespace fs = std::filesystem;
using fixture::HeaderImage;
using fixture::Order;
using fixture::ScratchDir;

// A path that cannot be opened gives an empty string and no error, so a caller that must tell a
// missing file from an empty one has to ask fs::exists itself.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The int16 writes land at the Analyze offsets of dim[0] to dim[3] (3, 64, 64, 32), the data type
// and the bits per voxel. Tests rely on these values: setting dim.dim[1]=64 or hist.descrip=first
// must change no byte, while dim.dim[1]=9 must change some.
std::string HeaderText(Order order, std::string_view descrip = "first") {
    HeaderImage image(order);
    image.SetInt16(40, 3).SetInt16(42, 64).SetInt16(44, 64).SetInt16(46, 32);
    image.SetInt16(70, 16).SetInt16(72, 32).SetChars(148, descrip);
    return {reinterpret_cast<const char*>(image.Bytes().data()), image.Bytes().size()};
}

// A single-file NIfTI-1 image: its header, the 4-byte extender, then `voxels`.
std::string SingleFileText(Order order, std::string_view voxels) {
    std::string text = HeaderText(order);
    // The length is given because the magic ends in a NUL, at which a plain C string would stop
    // one byte short and shift the bytes behind it.
    text.replace(344, 4, std::string("n+1\0", 4));
    return text + std::string(4, '\0') + std::string(voxels);
}

// The content with `assignments` (NAME=VALUE, a row of the Analyze catalogue each) written into
// its header in the header's own byte order, as --set leaves it: a number in its type, text
// padded with NULs. Made from the catalogue alone, so that this test of the replacement needs
// no layer above io/; the edits themselves are tested in tests/edit.
std::string Edited(std::string_view text, const std::vector<std::string>& assignments) {
    std::string edited(text);
    // The header starts with its own size as an int32. 348 is 0x015C, so a little-endian header
    // begins with 0x5C (92) and a big-endian one with 0x00. Empty content makes at() throw.
    const bool little = static_cast<std::uint8_t>(text.at(0)) == AnalyzeHeaderSize % 256;
    for (const std::string& assignment : assignments) {
        const std::size_t equals = assignment.find('=');
        const std::string_view name = std::string_view(assignment).substr(0, equals);
        const std::string value = assignment.substr(equals + 1);
        const auto row = std::find_if(AnalyzeMetaData.begin(), AnalyzeMetaData.end(),
                                      [&](const TAnalyzeMetaDataRec& r) { return r.Name == name; });
        // A misspelt field name throws here and does not pass as an edit that changed nothing.
        if (row == AnalyzeMetaData.end()) throw std::invalid_argument(assignment);
        const auto at = static_cast<std::size_t>(row->Offset);
        const auto size = static_cast<std::size_t>(FieldByteSize(*row));
        if (row->ValueType == TAnalyzeValueType::Char) {
            // The replacement is exactly as long as the field, so the offsets behind it stay put.
            // A value that is too long is cut, and one that fills the field leaves no NUL. The min
            // keeps the unsigned subtraction from wrapping when the value is longer than the
            // field.
            edited.replace(
                at, size,
                value.substr(0, size) + std::string(size - std::min(size, value.size()), '\0'));
            continue;
        }
        // A Single goes in as its bit pattern, so 1.5 becomes 0x3FC00000; what is neither Char nor
        // Single is parsed as an integer. Only the low `size` bytes are used below: 258 is 0x0102
        // and becomes 02 01 in a little-endian int16, 01 02 in a big-endian one.
        const std::uint64_t bits = row->ValueType == TAnalyzeValueType::Single
                                       ? std::bit_cast<std::uint32_t>(std::stof(value))
                                       : static_cast<std::uint64_t>(std::stoll(value));
        for (std::size_t i = 0; i < size; ++i)
            edited[at + i] = static_cast<char>(bits >> (8 * (little ? i : size - 1 - i)));
    }
    return edited;
}

// A request that writes `assignments` into the header at `path`, as --set does.
TReplaceRequest SetRequest(const fs::path& path, const std::vector<std::string>& assignments) {
    TReplaceRequest request;
    request.Path = path.string();
    // The assignments are captured by value, because the request outlives the temporary vectors
    // that the tests pass in. A bad field name therefore throws when Rewrite is called, not when
    // the request is built.
    request.Rewrite = [assignments](const TFileHead& head) -> std::optional<std::string> {
        std::string edited = Edited(head.Bytes, assignments);
        // An empty optional means that no byte differs, which the tests expect to be reported as
        // "unchanged".
        return edited != head.Bytes ? std::optional(std::move(edited)) : std::nullopt;
    };
    return request;
}

// Returns bare names, not paths, of what lies in the file's own folder. The iterator throws when
// that folder is gone, so a test that removes the folder has to check in another way.
std::vector<std::string> TemporariesOf(const fs::path& file) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (IsTemporaryName(entry.path().filename().string()))
            found.push_back(entry.path().filename().string());
    return found;
}

// ---- child processes

// Runs `body` in a forked child and returns what it returned; a child that dies says how.
std::string InChild(const std::function<std::string()>& body) {
    // The body must return what it finds as text: a gtest expectation that fails in the child is
    // recorded only in the child's memory and would be lost to the test.
    int channel[2];
    if (::pipe(channel) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const std::string said = body();
        // The message goes out in one write, and _exit follows so that the child runs neither the
        // fixture's destructors nor gtest's remaining code, and does not flush a second copy of
        // output buffered before the fork.
        const ssize_t written = ::write(channel[1], said.data(), said.size());
        ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string said;
    char chunk[512];
    // The read ends when the last write end closes, which is why the parent has closed its own
    // copy first. Reading before waitpid also keeps a child with a long message from blocking on a
    // full pipe that nobody empties.
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Without WUNTRACED, this is the case of a child ended by a signal. What it managed to send is
    // kept in the text.
    if (!WIFEXITED(status)) return "child died: " + said;
    return said;
}

// Root passes permission bits by its capabilities; without them it is held to them as its
// files' owner, as any user is.
bool DropCapabilities() {
    // Pid 0 means the caller itself. Version 3 takes each set as two 32-bit words, hence the
    // array, and the zeroed data empties the effective, permitted and inheritable sets. Nothing
    // emptied from the permitted set can be taken back, so call this in a forked child only.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    return ::syscall(SYS_capset, &header, data) == 0;
}

std::string OutcomeText(const TReplaceOutcome& outcome) {
    if (outcome.Status == TReplaceStatus::Replaced) return "replaced";
    if (outcome.Status == TReplaceStatus::Unchanged) return "unchanged";
    return FailureText(outcome);
}

// ---- the plain cases

class FileReplace : public testing::Test {
protected:
    // gtest builds a new fixture for each test, so tests do not share a scratch folder; cases
    // looped over within one test do.
    ScratchDir scratch_;
    fs::path Header(std::string_view name = "a.hdr", Order order = Order::Little) {
        return scratch_.Write(std::string(name), HeaderText(order));
    }
};

// 258 is 0x0102, whose two bytes differ, so a value written in the wrong byte order would show.
// The mode 0640 is an unusual one, which makes a mode carried over from the old file
// distinguishable from a usual creation default.
TEST_F(FileReplace, ChangesOnlyTheHeadersBytesAndKeepsTheMode) {
    for (Order order : {Order::Little, Order::Big}) {
        const fs::path path = Header("a.hdr", order);
        ::chmod(path.c_str(), 0640);
        const std::string before = ReadWhole(path);
        const TReplaceOutcome outcome =
            ReplaceFileHead(SetRequest(path, {"dim.dim[1]=258", "hist.descrip=second"}));
        EXPECT_EQ(OutcomeText(outcome), "replaced");
        // The whole file is compared with the old content plus the two edits, so a stray change
        // anywhere else fails as well.
        EXPECT_EQ(ReadWhole(path), Edited(before, {"dim.dim[1]=258", "hist.descrip=second"}));
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
        EXPECT_TRUE(TemporariesOf(path).empty());
    }
}

// The file is 348 + 4 + 300,000 = 300,352 bytes long. The generator's seed is fixed, so each run
// copies the same voxels and a failure can be repeated.
TEST_F(FileReplace, CopiesALongerFileWholeWithOnlyTheHeaderChanged) {
    std::string voxels;
    std::mt19937 random(1);
    // Past several copy chunks, ending inside one.
    for (int i = 0; i < 300000; ++i) voxels.push_back(static_cast<char>(random()));
    const std::string content = SingleFileText(Order::Big, voxels);
    const fs::path path = scratch_.Write("a.nii", content);
    EXPECT_EQ(OutcomeText(ReplaceFileHead(SetRequest(path, {"dim.pixdim[1]=1.5"}))), "replaced");
    EXPECT_EQ(ReadWhole(path), Edited(content, {"dim.pixdim[1]=1.5"}));
}

TEST_F(FileReplace, WritesNothingWhenNoByteChanges) {
    const fs::path path = Header();
    struct stat before {};
    ::stat(path.c_str(), &before);
    EXPECT_EQ(OutcomeText(ReplaceFileHead(SetRequest(path, {"hist.descrip=first"}))), "unchanged");
    struct stat after {};
    ::stat(path.c_str(), &after);
    // A file put in place by a rename would have another inode, and one rewritten in place a new
    // modification time. Together the two checks rule out both ways of writing.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The chain is c.hdr to links/b.hdr to ../a.hdr. Each relative target counts from the folder of
// its own link, so resolving "../a.hdr" from the folder of c.hdr would miss the file. The
// temporary file must not stay in the links folder either.
TEST_F(FileReplace, EditsALinksTargetAndKeepsTheLink) {
    const fs::path path = Header();
    fs::create_directory(scratch_.Path() / "links");
    const fs::path link = scratch_.Path() / "links" / "b.hdr";
    fs::create_symlink("../a.hdr", link);
    const fs::path second = scratch_.Path() / "c.hdr";
    fs::create_symlink("links/b.hdr", second);
    const std::string before = ReadWhole(path);
    EXPECT_EQ(OutcomeText(ReplaceFileHead(SetRequest(second, {"dim.dim[2]=7"}))), "replaced");
    EXPECT_EQ(ReadWhole(path), Edited(before, {"dim.dim[2]=7"}));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../a.hdr");
    EXPECT_TRUE(fs::is_symlink(second));
    EXPECT_TRUE(TemporariesOf(link).empty());
    // Relative names, with and without a folder, a link among the folders.
    const fs::path working = fs::current_path();
    // The alias points at its own folder, so alias/a.hdr names the same a.hdr through a linked
    // folder.
    fs::create_directory_symlink(".", scratch_.Path() / "alias");
    fs::current_path(scratch_.Path());
    // One statement each: the operands of + may be evaluated in any order.
    std::string outcomes = OutcomeText(ReplaceFileHead(SetRequest("a.hdr", {"dim.dim[2]=8"})));
    outcomes += ", " + OutcomeText(ReplaceFileHead(SetRequest("c.hdr", {"dim.dim[2]=9"})));
    outcomes += ", " + OutcomeText(ReplaceFileHead(SetRequest("alias/a.hdr", {"dim.dim[2]=10"})));
    // The working folder belongs to the whole process, so it is put back before anything is
    // checked.
    fs::current_path(working);
    EXPECT_EQ(outcomes, "replaced, replaced, replaced");
    // The three edits set the same field to 8, 9 and 10, so the last value alone remains and the
    // content before them plus 10 describes the file.
    EXPECT_EQ(ReadWhole(path), Edited(before, {"dim.dim[2]=10"}));
    EXPECT_TRUE(fs::is_symlink(second));
}

struct RefusalCase {
    const char* Label;
    // Sets up the obstacle in the scratch folder and returns the path to edit, which may be the
    // header itself or something beside it.
    std::function<fs::path(const ScratchDir&, const fs::path& header)> make;
    std::string Text;
};

TEST_F(FileReplace, RefusesWhatItMustNotReplace) {
    const RefusalCase cases[] = {
        {"hard link",
         [](const ScratchDir& scratch, const fs::path& header) {
             fs::create_hard_link(header, scratch.Path() / "other.hdr");
             return header;
         },
         "the file has 2 hard links: replacing it would leave the other names with the old "
         "header"},
        {"fifo",
         [](const ScratchDir& scratch, const fs::path&) {
             // A blocking open of a fifo for reading waits until a writer comes, so this case
             // would hang, not merely fail, if the kind of file were found out by such an open.
             const fs::path fifo = scratch.Path() / "fifo.hdr";
             ::mkfifo(fifo.c_str(), 0600);
             return fifo;
         },
         "not a regular file"},
        {"directory",
         [](const ScratchDir& scratch, const fs::path&) {
             fs::create_directory(scratch.Path() / "dir.hdr");
             return scratch.Path() / "dir.hdr";
         },
         "not a regular file"},
        {"missing",
         [](const ScratchDir& scratch, const fs::path&) { return scratch.Path() / "missing.hdr"; },
         "finding the file: No such file or directory"},
        {"link to nothing",
         [](const ScratchDir& scratch, const fs::path&) {
             fs::create_symlink("nothing.hdr", scratch.Path() / "dangling.hdr");
             return scratch.Path() / "dangling.hdr";
         },
         "finding the file: No such file or directory"},
        {"folder missing",
         [](const ScratchDir& scratch, const fs::path&) {
             return scratch.Path() / "gone" / "a.hdr";
         },
         "finding the file: No such file or directory"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const fs::path header = Header();
        const std::string before = ReadWhole(header);
        const fs::path path = c.make(scratch_, header);
        EXPECT_EQ(OutcomeText(ReplaceFileHead(SetRequest(path, {"dim.dim[1]=1"}))), c.Text);
        EXPECT_EQ(ReadWhole(header), before);
        EXPECT_TRUE(TemporariesOf(header).empty());
        // The folder is emptied between cases. Otherwise other.hdr would keep the second link on
        // a.hdr, and the later cases would start from a header that is refused for that alone.
        for (const auto& entry : fs::directory_iterator(scratch_.Path())) fs::remove_all(entry);
    }
}

TEST_F(FileReplace, KeepsTheOldFileAsABackup) {
    const fs::path path = Header();
    ::chmod(path.c_str(), 0604);
    const std::string first = ReadWhole(path);
    TReplaceRequest request = SetRequest(path, {"dim.dim[1]=1"});
    request.BackupSuffix = "~";
    EXPECT_EQ(OutcomeText(ReplaceFileHead(request)), "replaced");
    const fs::path backup = path.string() + "~";
    EXPECT_EQ(ReadWhole(backup), first);
    EXPECT_EQ(fs::status(backup).permissions(), fs::perms(0604));
    // A second edit replaces the older backup, and neither file has a second link.
    const std::string second = ReadWhole(path);
    request = SetRequest(path, {"dim.dim[1]=2"});
    request.BackupSuffix = "~";
    EXPECT_EQ(OutcomeText(ReplaceFileHead(request)), "replaced");
    EXPECT_EQ(ReadWhole(backup), second);
    // A link count of 1 matters for the next edit: a backup left as a second link to the file
    // would make that edit be refused as a hard link.
    EXPECT_EQ(fs::hard_link_count(path), 1u);
    EXPECT_EQ(fs::hard_link_count(backup), 1u);
    request.BackupSuffix = ".orig";
    // Only Rewrite is taken from a new request, because assigning the whole request would drop the
    // suffix just set.
    request.Rewrite = SetRequest(path, {"dim.dim[1]=3"}).Rewrite;
    EXPECT_EQ(OutcomeText(ReplaceFileHead(request)), "replaced");
    // The field has gone from 64 to 1, 2 and then 3, so the file before this third edit is the
    // first content with 2 in it.
    EXPECT_EQ(ReadWhole(path.string() + ".orig"), Edited(first, {"dim.dim[1]=2"}));
    // An empty suffix would name the file itself as its backup, and one with a slash could name a
    // place in another folder. The file already holds 3 by now, so the refusal has to come ahead
    // of the answer "unchanged".
    for (const char* bad : {"", "/x"}) {
        request.BackupSuffix = bad;
        EXPECT_EQ(OutcomeText(ReplaceFileHead(request)),
                  "the backup suffix '" + std::string(bad) + "' is empty or holds a '/'");
    }
    EXPECT_TRUE(TemporariesOf(path).empty());
}

// ---- other processes that write the file

// Root without CAP_LEASE, editing another user's file: no lease can be taken, as on a file
// system without leases. Empty when that is so, else why not.
std::string WithoutLeases(const fs::path& path) {
    if (::geteuid() != 0) return "not root";
    // A process may take a lease on its own user's files, or on any file with CAP_LEASE. Giving
    // the file away removes the first ground and clearing the capability below removes the second.
    if (::chown(path.c_str(), 65534, 65534) != 0) return "chown failed";
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return "capget failed";
    // Only this one bit is cleared, so root keeps the capabilities by which it writes to another
    // user's file. The bit lies in the first of the two 32-bit words, hence data[0].
    const unsigned lease = 1u << CAP_LEASE;
    data[0].effective &= ~lease;
    data[0].permitted &= ~lease;
    data[0].inheritable &= ~lease;
    if (::syscall(SYS_capset, &header, data) != 0) return "capset failed";
    // The result is tried out, not assumed: a read lease is asked for on a read-only descriptor,
    // as such a lease requires. Closing the descriptor gives up a lease that was taken after all.
    const int fd = ::open(path.c_str(), O_RDONLY);
    const bool leased = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    ::close(fd);
    return leased ? "a lease could still be taken" : "";
}

// How an edit meets other writers: under its lease, or where none can be taken.
enum class TLeasing { Leased, Unleased };
constexpr TLeasing kLeasings[] = {TLeasing::Leased, TLeasing::Unleased};

std::string LeasingText(TLeasing leasing) {
    return leasing == TLeasing::Leased ? "with a lease" : "without a lease";
}

// Runs `body` as an editor of `path` with the lease or without; "skip: ..." where the machine
// cannot give the case.
std::string AsEditor(TLeasing leasing, const fs::path& path,
                     const std::function<std::string()>& body) {
    // The leased case runs in the test's own process. The other gives up a capability it could not
    // regain, so it needs a child, and its body can report only through the returned text. Callers
    // look for the "skip: " prefix.
    if (leasing == TLeasing::Leased) return body();
    return InChild([&] {
        const std::string why = WithoutLeases(path);
        return why.empty() ? body() : "skip: " + why;
    });
}

// Another process that changes the file as a writer would: it first opens the file for writing
// without waiting, which starts the break of a lease held on it at once, and says so; then it
// makes the change, which waits for the lease to go. The constructor returns once the change is
// made or waits on the lease.
class OtherWriter {
public:
    OtherWriter(const fs::path& path, const std::function<void(const fs::path&)>& change,
                bool opensForWriting) {
        // When the pipe cannot be made, child_ stays -1 and Finish has nothing to wait for.
        if (::pipe(channel_) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            // Not the editor's descriptor of the file: a copy of it here would keep its lease.
            ::close_range(3, static_cast<unsigned>(channel_[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(channel_[1]) + 1, ~0U, 0);
            if (opensForWriting) {
                // With a lease held on the file, this open fails at once with EWOULDBLOCK, yet the
                // kernel has begun to break the lease. Without one it succeeds and is closed
                // again, and the first byte sent is then the "d" after the change.
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
                if (fd < 0 && errno == EWOULDBLOCK && ::write(channel_[1], "b", 1) != 1) ::_exit(1);
            }
            // The change opens the file in the ordinary, blocking way, so under a lease it stays
            // here until the editor lets the lease go.
            change(path);
            ::_exit(::write(channel_[1], "d", 1) == 1 ? 0 : 1);
        }
        ::close(channel_[1]);
        char said = 0;
        // One byte decides: 'b' means the writer now waits on the lease, 'd' that the change is
        // already made. After a 'b' the later 'd' stays unread in the pipe, which has room for it.
        heldByLease_ = ::read(channel_[0], &said, 1) == 1 && said == 'b';
    }
    // A copy would wait for the same child and close the same descriptor a second time.
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;
    ~OtherWriter() { Finish(); }

    bool HeldByLease() const { return heldByLease_; }
    // Once the change is made.
    void Finish() {
        // The destructor calls this too, so a second call must do nothing. Call it only once the
        // edit has returned: inside BeforeRename it would wait for a writer that itself waits for
        // the editor's lease. The read end is closed after the wait, so that the child's last byte
        // does not meet a closed pipe.
        if (child_ <= 0) return;
        ::waitpid(child_, nullptr, 0);
        ::close(channel_[0]);
        child_ = -1;
    }

private:
    int channel_[2] = {-1, -1};
    pid_t child_ = -1;
    bool heldByLease_ = false;
};

// ---- changes underneath

struct UnderneathCase {
    const char* Label;
    // Must work on whatever path it is given, as it is applied first to a copy, to learn the
    // expected content, and then to the file being edited.
    std::function<void(const fs::path&)> change;
    bool opensForWriting;  // and so breaks a lease
};

// Sets the file's modification time back to what it was, so that only its bytes tell the change.
void KeepingTimes(const fs::path& path, const std::function<void()>& change) {
    // The modification time is what is restored. The kernel still stamps the inode's change time,
    // which a program cannot set back this way.
    const fs::file_time_type modified = fs::last_write_time(path);
    change();
    fs::last_write_time(path, modified);
}

void Overwrite(const fs::path& path, std::size_t at, std::string_view bytes) {
    // Opening for input and output together keeps the existing content, where output alone would
    // truncate it. The file must exist already.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file as `change` leaves it, tried on a copy.
std::string ChangedCopy(const fs::path& path, const UnderneathCase& c) {
    const fs::path copy = path.parent_path() / ("copy-" + path.filename().string());
    fs::copy_file(path, copy);
    c.change(copy);
    // A change that removes or renames away the file yields an empty string, the same value that
    // the caller uses for a missing file.
    std::string changed = fs::exists(copy) ? ReadWhole(copy) : "";
    fs::remove(copy);
    return changed;
}

// Gzip data, as a compressed single file holds it.
std::string Gzipped(const ScratchDir& scratch, std::string_view content) {
    const fs::path path = scratch.Path() / "made.gz";
    const Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    TGzipWriter writer(fd.Get(), TGzipHeaderFields{});
    writer.Write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    // Finish comes before the file is read back, since gzip data ends in a checksum and length
    // that can be written only after the last content byte.
    writer.Finish();
    std::string made = ReadWhole(path);
    fs::remove(path);
    return made;
}

TEST_F(FileReplace, ReplacesNothingWhenTheFileChangesUnderneath) {
    const UnderneathCase cases[] = {
        {"renamed over",
         [](const fs::path& path) {
             // The new file is made beside the old one, because a rename works only within one
             // file system. It never opens the old file for writing, so it breaks no lease.
             const fs::path other = path.string() + ".new";
             std::ofstream(other, std::ios::binary) << HeaderText(Order::Big, "other");
             fs::rename(other, path);
         },
         false},
        {"header bytes, times kept",
         [](const fs::path& path) { KeepingTimes(path, [&] { Overwrite(path, 148, "FIRST"); }); },
         true},
        {"bytes past the header, times kept",
         [](const fs::path& path) { KeepingTimes(path, [&] { Overwrite(path, 2000, "x"); }); },
         true},
        {"grown", [](const fs::path& path) { std::ofstream(path, std::ios::app) << "more"; }, true},
        {"truncated", [](const fs::path& path) { fs::resize_file(path, 1000); }, true},
        {"touched",
         [](const fs::path& path) {
             // The bytes stay as they were and only the time moves, by an hour, so that the
             // clock's resolution cannot hide the change.
             fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
         },
         false},
        {"removed", [](const fs::path& path) { fs::remove(path); }, false},
    };
    // Voxels that compress to more than the 2,000 bytes that a case overwrites within.
    std::string voxels;
    std::mt19937 random(5);
    for (int i = 0; i < 4000; ++i) voxels.push_back(static_cast<char>(random() % 7));
    const std::string single = SingleFileText(Order::Little, voxels);
    const std::pair<const char*, std::string> files[] = {{"a.nii", single},
                                                         {"a.nii.gz", Gzipped(scratch_, single)}};
    for (TLeasing leasing : kLeasings) {
        for (const auto& [name, stored] : files) {
            for (const UnderneathCase& c : cases) {
                for (bool backup : {false, true}) {
                    SCOPED_TRACE(std::string(c.Label) + ", " + name + ", " + LeasingText(leasing) +
                                 (backup ? ", with a backup" : ""));
                    const fs::path path = scratch_.Write(name, stored);
                    // The expected content is worked out before the edit starts, from the same
                    // change made without an editor in the way.
                    const std::string changed = ChangedCopy(path, c);
                    const std::string said = AsEditor(leasing, path, [&] {
                        TReplaceRequest request = SetRequest(path, {"dim.dim[1]=9"});
                        if (backup) request.BackupSuffix = "~";
                        // The writer is declared outside the hook so that it outlives the call. It
                        // is created within the hook, where the edit is under way but the rename
                        // has not happened, and its constructor returns only when the change is
                        // made or is waiting on the lease.
                        std::optional<OtherWriter> writer;
                        request.BeforeRename = [&] {
                            writer.emplace(path, c.change, c.opensForWriting);
                        };
                        std::string text = OutcomeText(ReplaceFileHead(request));
                        // The change must have landed before the file is compared. In the case
                        // without a lease this body also runs in a child that leaves through
                        // _exit, so the writer cannot be left for others to wait for.
                        if (writer) writer->Finish();
                        return text;
                    });
                    if (said.starts_with("skip: ")) {
                        std::cout << "skipped " << LeasingText(leasing) << ": " << said << "\n";
                        continue;
                    }
                    EXPECT_EQ(said,
                              "the file changed while it was being edited; nothing was replaced");
                    // The other writer's version has to survive exactly: neither the old content
                    // nor the edit may have replaced it, and a removed file must not come back.
                    EXPECT_EQ(fs::exists(path) ? ReadWhole(path) : "", changed);
                    EXPECT_TRUE(TemporariesOf(path).empty());
                    fs::remove(path);
                    fs::remove(path.string() + "~");
                }
            }
        }
    }
}

// A process that holds the file open for writing, in one of these ways, until it is let go.
struct OpenWriterCase {
    const char* Label;
    // Runs in the child and may leave its descriptor open on purpose, since it stays open until
    // that child exits.
    std::function<void(const fs::path&)> hold;
};

class HeldOpen {
public:
    // One pipe tells the test that the file is held, the other tells the child to go. Holding() is
    // false when the pipes could not be made or the child died before reporting.
    HeldOpen(const fs::path& path, const std::function<void(const fs::path&)>& hold) {
        if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready_[0]);
            ::close(release_[1]);
            hold(path);
            char go;
            // Nothing is ever written to the release pipe. The read returns 0 when its last write
            // end closes, which also happens if the test process dies, so the holder does not
            // linger.
            if (::write(ready_[1], "r", 1) != 1 || ::read(release_[0], &go, 1) < 0) ::_exit(1);
            ::_exit(0);
        }
        ::close(ready_[1]);
        ::close(release_[0]);
        char ready;
        ready_ok_ = ::read(ready_[0], &ready, 1) == 1;
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    ~HeldOpen() { Release(); }

    bool Holding() const { return ready_ok_; }
    // Closing the pipe lets the child go and the wait makes sure it has gone, so on return its
    // descriptors and mappings no longer count as writers. This relies on no other process still
    // having a copy of the pipe's write end.
    void Release() {
        if (child_ <= 0) return;
        ::close(release_[1]);
        ::waitpid(child_, nullptr, 0);
        ::close(ready_[0]);
        child_ = -1;
    }

private:
    int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
    pid_t child_ = -1;
    bool ready_ok_ = false;
};

TEST_F(FileReplace, RefusesAFileThatAnotherProcessHasOpenForWriting) {
    const OpenWriterCase cases[] = {
        {"open for writing", [](const fs::path& path) { ::open(path.c_str(), O_WRONLY); }},
        {"open for reading and writing",
         [](const fs::path& path) { ::open(path.c_str(), O_RDWR); }},
        {"mapped shared and writable, its descriptor closed",
         [](const fs::path& path) {
             // The mapping keeps its own reference to the open file, so closing the descriptor
             // does not end the write access.
             const int fd = ::open(path.c_str(), O_RDWR);
             ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
             ::close(fd);
         }},
    };
    for (TLeasing leasing : kLeasings) {
        for (const OpenWriterCase& c : cases) {
            SCOPED_TRACE(std::string(c.Label) + ", " + LeasingText(leasing));
            const fs::path path = Header("w.hdr");
            const std::string before = ReadWhole(path);
            HeldOpen holder(path, c.hold);
            ASSERT_TRUE(holder.Holding());
            const std::string said = AsEditor(leasing, path, [&] {
                // The three requests show when the writer matters: a dry run that would change
                // something, an edit to the value already there, and a real change. The second
                // also tests the first, as 64 would no longer be "unchanged" if the dry run had
                // written its 9.
                TReplaceRequest dry = SetRequest(path, {"dim.dim[1]=9"});
                dry.DryRun = true;
                // One statement each: the operands of + may be evaluated in any order.
                std::string outcomes = OutcomeText(ReplaceFileHead(dry));
                outcomes +=
                    "; " + OutcomeText(ReplaceFileHead(SetRequest(path, {"dim.dim[1]=64"})));
                outcomes += "; " + OutcomeText(ReplaceFileHead(SetRequest(path, {"dim.dim[1]=9"})));
                return outcomes;
            });
            if (said.starts_with("skip: ")) {
                std::cout << "skipped " << LeasingText(leasing) << ": " << said << "\n";
                continue;
            }
            // Without a lease the writer cannot be seen, and the edit goes on as it always did.
            const std::string refused = "another process has it open for writing";
            EXPECT_EQ(said, leasing == TLeasing::Leased ? refused + "; unchanged; " + refused
                                                        : "replaced; unchanged; replaced");
            // Without a lease the last edit does go through, so the old content is expected only
            // under one.
            if (leasing == TLeasing::Leased) {
                EXPECT_EQ(ReadWhole(path), before);
            }
            EXPECT_TRUE(TemporariesOf(path).empty());
            holder.Release();
            // The same edit succeeds once the holder has gone, so the holder alone was the reason
            // for the refusal.
            if (leasing == TLeasing::Leased) {
                EXPECT_EQ(OutcomeText(ReplaceFileHead(SetRequest(path, {"dim.dim[1]=9"}))),
                          "replaced");
            }
            fs::remove(path);
        }
    }
}

// A process that appends numbered records to the file until it is told to stop, holding it open
// all along or opening it for each record, and then says how many it wrote.
class Appender {
public:
    Appender(const fs::path& path, bool holdsItOpen) {
        if (::pipe(said_) != 0 || ::pipe(stop_) != 0) return;
        child_ = ::fork();
        if (child_ != 0) {
            ::close(said_[1]);
            ::close(stop_[0]);
            char ready;
            // The byte arrives after the first record is written, so edits start only once the
            // file is growing. Setting child_ to -1 on failure makes Stop report -1.
            if (::read(said_[0], &ready, 1) != 1) child_ = -1;
            return;
        }
        ::close(said_[0]);
        ::close(stop_[1]);
        ::fcntl(stop_[0], F_SETFL, O_NONBLOCK);
        int held = holdsItOpen ? ::open(path.c_str(), O_WRONLY | O_APPEND) : -1;
        int count = 0;
        char stop;
        // The stop pipe does not block, so EAGAIN means that the parent still holds its end and
        // the loop goes on. Closing that end makes the read return 0 and stops the loop, between
        // records and not within one.
        for (; ::read(stop_[0], &stop, 1) < 0 && errno == EAGAIN; ++count) {
            const int fd = holdsItOpen ? held : ::open(path.c_str(), O_WRONLY | O_APPEND);
            const std::string record = Record(count);
            // Each record goes out in a single append. A short or failed write ends the child with
            // status 1, which Stop turns into -1, so the count it reports covers complete records
            // only.
            if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()))
                ::_exit(1);
            if (!holdsItOpen) ::close(fd);
            if (count == 0 && ::write(said_[1], "r", 1) != 1) ::_exit(1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        const std::string total = std::to_string(count);
        ::_exit(::write(said_[1], total.data(), total.size()) > 0 ? 0 : 1);
    }
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // The text is filled with dots to 1,024 bytes and a newline follows, so a record has 1,025
    // bytes whatever its number. The test rebuilds the expected tail from the numbers alone.
    static std::string Record(int number) {
        std::string record = "record " + std::to_string(number) + " ";
        record.resize(1024, '.');
        return record + "\n";
    }

    // How many records it wrote; -1 when it failed.
    int Stop() {
        if (child_ <= 0) return -1;
        ::close(stop_[1]);
        std::string total;
        char chunk[32];
        // The child sends its total just before it exits, and the end of the pipe marks it as
        // complete, so this loop also waits for the last record.
        for (ssize_t got; (got = ::read(said_[0], chunk, sizeof chunk)) > 0;)
            total.append(chunk, got);
        int status = 0;
        ::waitpid(child_, &status, 0);
        ::close(said_[0]);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::stoi(total) : -1;
    }

private:
    int said_[2] = {-1, -1}, stop_[2] = {-1, -1};
    pid_t child_ = -1;
};

// A record written through a descriptor of a file that a rename has just replaced would go into
// the old inode and vanish from the path. The count kept by the appender is what exposes such a
// loss.
TEST_F(FileReplace, AWriterThatAppendsDuringEditsLosesNothing) {
    const std::string start = SingleFileText(Order::Little, std::string(3000, 'v'));
    for (bool holdsItOpen : {true, false}) {
        SCOPED_TRACE(holdsItOpen ? "holding it open" : "opening it for each record");
        const fs::path path = scratch_.Write("grows.nii", start);
        Appender appender(path, holdsItOpen);
        std::set<std::string> outcomes;
        for (int edit = 0; edit < 10; ++edit) {
            // Each edit writes another description, so none can end as "unchanged". The set keeps
            // the distinct outcomes, which are checked after the appender has stopped.
            outcomes.insert(OutcomeText(
                ReplaceFileHead(SetRequest(path, {"hist.descrip=edit " + std::to_string(edit)}))));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const int written = appender.Stop();
        ASSERT_GT(written, 0);
        std::string records;
        for (int i = 0; i < written; ++i) records += Appender::Record(i);
        const std::string now = ReadWhole(path);
        // The edits do not alter the length, so only records add to it: with 40 of them, the 348 +
        // 4 + 3,000 = 3,352 bytes grow by 41,000 to 44,352.
        ASSERT_EQ(now.size(), start.size() + records.size()) << "records were lost";
        EXPECT_EQ(now.substr(start.size()), records);
        // A writer that opens the file for each record may also have it open as an edit starts.
        const std::set<std::string> allowed =
            holdsItOpen ? std::set<std::string>{"another process has it open for writing"}
                        : std::set<std::string>{
                              "replaced", "another process has it open for writing",
                              "the file changed while it was being edited; nothing was replaced"};
        // A run in which no edit got through is accepted, since that depends on timing. What is
        // required is that no outcome falls outside the set.
        for (const std::string& outcome : outcomes) EXPECT_TRUE(allowed.count(outcome)) << outcome;
        EXPECT_TRUE(TemporariesOf(path).empty());
        fs::remove(path);
    }
}

TEST_F(FileReplace, AFolderThatVanishesLeavesNothingBehind) {
    const fs::path folder = scratch_.Path() / "scans";
    fs::create_directory(folder);
    const fs::path path = folder / "a.hdr";
    std::ofstream(path, std::ios::binary) << HeaderText(Order::Little);
    TReplaceRequest request = SetRequest(path, {"dim.dim[1]=9"});
    // The temporary file goes with the folder, so the edit loses both its target and its own work
    // just before the rename.
    request.BeforeRename = [&] { fs::remove_all(folder); };
    EXPECT_EQ(OutcomeText(ReplaceFileHead(request)),
              "the file changed while it was being edited; nothing was replaced");
    EXPECT_FALSE(fs::exists(folder));
}

// ---- read-only files and folders, without the privileges that would pass them

struct ReadOnlyCase {
    const char* Label;
    fs::perms fileMode;
    fs::perms folderMode;
    bool backup;
    std::string Text;
};

// A rename needs write permission on the folder, not on the file it replaces, so the read-only
// file would be replaced if its own mode were not looked at. In the read-only folder the message
// depends on which new file is made first, and with a backup that is the backup.
TEST_F(FileReplace, ReadOnlyFilesAndFoldersAreLeftIntact) {
    const ReadOnlyCase cases[] = {
        {"read-only file", fs::perms(0444), fs::perms(0755), false,
         "the file is not writable: Permission denied"},
        {"read-only folder", fs::perms(0644), fs::perms(0555), false,
         "creating the temporary file: Permission denied"},
        {"read-only folder, backup", fs::perms(0644), fs::perms(0555), true,
         "making the backup: Permission denied"},
    };
    for (const ReadOnlyCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const fs::path folder = scratch_.Path() / "scans";
        fs::create_directory(folder);
        const fs::path path = folder / "a.hdr";
        std::ofstream(path, std::ios::binary) << HeaderText(Order::Little);
        // The modes are set after the header is written, the folder's last, as they would
        // otherwise stand in the way of the setup when the test is not run by root.
        fs::permissions(path, c.fileMode);
        fs::permissions(folder, c.folderMode);
        const std::string said = InChild([&] {
            // The capabilities are dropped in the child alone, so the test process can still clean
            // up.
            if (!DropCapabilities()) return std::string("capset failed");
            TReplaceRequest request = SetRequest(path, {"dim.dim[1]=9"});
            if (c.backup) request.BackupSuffix = "~";
            return OutcomeText(ReplaceFileHead(request));
        });
        EXPECT_EQ(said, c.Text);
        EXPECT_EQ(ReadWhole(path), HeaderText(Order::Little));
        EXPECT_TRUE(TemporariesOf(path).empty());
        EXPECT_FALSE(fs::exists(path.string() + "~"));
        // Write permission is given back first, because a user without root's capabilities could
        // not remove the file from the folder.
        fs::permissions(folder, fs::perms(0755));
        fs::remove_all(folder);
    }
}

// ---- a full disk

TEST_F(FileReplace, AFileSizeLimitFailsTheEditAndKeepsTheFile) {
    // The file has 348 + 4 + 5,000 = 5,352 bytes, more than the limit of 4,096 below, so a full
    // copy must fail part of the way through.
    const fs::path path =
        scratch_.Write("a.nii", SingleFileText(Order::Big, std::string(5000, 'v')));
    const std::string before = ReadWhole(path);
    for (bool backup : {false, true}) {
        const std::string said = InChild([&] {
            // By default this signal would kill the child at the limit. Ignored, it leaves the
            // write to fail with EFBIG, which the edit can report. The limit counts for files, not
            // for the pipe that carries the answer.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            TReplaceRequest request = SetRequest(path, {"dim.dim[1]=9"});
            if (backup) request.BackupSuffix = "~";
            return OutcomeText(ReplaceFileHead(request));
        });
        // The backup fails at the same limit, so it too is written out in full, and before the
        // temporary file.
        EXPECT_EQ(said, backup ? "making the backup: File too large"
                               : "writing the temporary file: File too large");
        EXPECT_EQ(ReadWhole(path), before);
        EXPECT_TRUE(TemporariesOf(path).empty());
        EXPECT_FALSE(fs::exists(path.string() + "~"));
    }
}

// In a mount namespace of its own, a small tmpfs over the scratch folder, filled up.
std::string OnFullDisk(const fs::path& folder, const std::function<std::string()>& body) {
    if (::unshare(CLONE_NEWNS) != 0) return "skip: unshare: " + std::string(std::strerror(errno));
    // Mounts are made private first, since on a system that shares them the tmpfs would otherwise
    // appear outside this namespace as well. Call this in a child: the mount then goes away with
    // the last process in the namespace, and nothing has to be unmounted.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        return "skip: mount: " + std::string(std::strerror(errno));
    return body();
}

void FillUp(const fs::path& folder) {
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    // The flush after each block brings the write error out at once, where a buffered stream could
    // report it later. The loop ends at the first failure and the filler stays in place to keep
    // the disk full.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
           filler.flush()) {
    }
}

TEST_F(FileReplace, AFullDiskFailsTheEditAndKeepsTheFile) {
    const fs::path folder = scratch_.Path() / "small";
    fs::create_directory(folder);
    for (bool backup : {false, true}) {
        const std::string said = InChild([&] {
            return OnFullDisk(folder, [&] {
                const fs::path path = folder / "a.hdr";
                // The header is written before the disk is filled, so the file under edit is
                // complete and only what the edit adds lacks room.
                std::ofstream(path, std::ios::binary) << HeaderText(Order::Little);
                FillUp(folder);
                TReplaceRequest request = SetRequest(path, {"hist.descrip=changed"});
                if (backup) request.BackupSuffix = "~";
                std::string text = OutcomeText(ReplaceFileHead(request));
                // These checks run inside the child because the tmpfs is visible only there. Each
                // failure is appended to the outcome, so the comparison in the parent catches it.
                if (ReadWhole(path) != HeaderText(Order::Little)) text += "; file changed";
                if (!TemporariesOf(path).empty()) text += "; temporary file left";
                if (fs::exists(path.string() + "~")) text += "; backup left";
                return text;
            });
        });
        if (said.starts_with("skip: ")) GTEST_SKIP() << "no private tmpfs here: " << said;
        EXPECT_EQ(said, backup ? "making the backup: No space left on device"
                               : "writing the temporary file: No space left on device");
    }
}

// ---- kills at random moments

struct KillCounters {
    // Lives in a mapping shared with the children. The counter is atomic, and what a child added
    // stays after it is killed.
    std::atomic<int> Edits{0};
};

TEST_F(FileReplace, AKillAtAnyMomentLeavesTheOldOrTheNewFile) {
    const std::string a = HeaderText(Order::Little, "state A");
    // The two states differ in two fields that lie apart, so a header with only one of them
    // written would match neither.
    const std::string b = Edited(a, {"hist.descrip=state B", "dim.pixdim[1]=2.5"});
    const fs::path path = scratch_.Write("a.hdr", a);
    const fs::path backup = path.string() + "~";
    auto* counters = static_cast<KillCounters*>(::mmap(
        nullptr, sizeof(KillCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(counters, MAP_FAILED);
    // The mapping is raw memory, so the object is constructed in it before a child uses it.
    new (counters) KillCounters;
    const auto toggle = [&](bool withBackup) {
        TReplaceRequest request;
        request.Path = path.string();
        if (withBackup) request.BackupSuffix = "~";
        // State A becomes B and anything else becomes A, so a request always has something to
        // change and can be repeated without end. Both texts are captured by reference and must
        // outlive the request.
        request.Rewrite = [&](const TFileHead& head) -> std::optional<std::string> {
            return std::string(head.Bytes == a ? b : a);
        };
        return request;
    };
    // A kill comes after up to twenty edits' time, so that it falls at any moment of an edit.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) ReplaceFileHead(toggle(false));
    // If the ten edits took 5 ms, the longest wait is 20 * 5 / 10 = 10 ms. The 1 added below keeps
    // the modulus from being zero.
    const auto longest = 20 * (std::chrono::steady_clock::now() - start) / 10;
    const auto longestMicroseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(longest).count() + 1;
    std::mt19937 random(99);
    int rounds = 0;
    // Each child edits back and forth until it is killed.
    while (counters->Edits < 1000 || rounds < 100) {
        ASSERT_LT(rounds, 20000) << "edits do not get done: " << counters->Edits;
        // Rounds 2, 5, 8 and so on make backups. A backup stays for the rounds between, where it
        // is checked again.
        const bool withBackup = rounds % 3 == 2;
        const pid_t child = ::fork();
        if (child == 0) {
            const TReplaceRequest request = toggle(withBackup);
            // The count goes up after the edit has returned, so a kill in between leaves an edit
            // uncounted but never counts one that was not made.
            for (;;)
                if (ReplaceFileHead(request).Status == TReplaceStatus::Replaced) ++counters->Edits;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % longestMicroseconds));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ++rounds;
        const std::string now = ReadWhole(path);
        ASSERT_TRUE(now == a || now == b) << "round " << rounds;
        const std::vector<std::string> left = TemporariesOf(path);
        // One editor has at most one temporary file at a time, and the leftovers of a round are
        // removed below, so a second would mean that an edit makes more than it cleans up.
        ASSERT_LE(left.size(), 1u) << "round " << rounds;
        if (fs::exists(backup)) {
            const std::string kept = ReadWhole(backup);
            ASSERT_TRUE(kept == a || kept == b) << "backup in round " << rounds;
        }
        for (const std::string& name : left) fs::remove(scratch_.Path() / name);
        // A kill while a backup is being made must not leave the file with a second name, as the
        // following edits would then be refused for its hard links.
        ASSERT_EQ(fs::hard_link_count(path), 1u);
    }
    RecordProperty("kills", rounds);
    RecordProperty("edits", counters->Edits.load());
    ::munmap(counters, sizeof(KillCounters));
}

// ---- racing editors

TEST_F(FileReplace, EightEditorsAtOnceLoseNoEdit) {
    constexpr int kEditors = 8;
    constexpr int kRounds = 100;
    // The editors write different fields, so no edit overwrites another by design. One can be lost
    // only when an editor puts back a header that it read before another's replacement.
    const char* fields[kEditors] = {"dim.dim[5]",         "dim.dim[6]",        "dim.dim[7]",
                                    "dim.unused1",        "dim.dim_un0",       "key.session_error",
                                    "hist.originator[3]", "hist.originator[4]"};
    const fs::path path = Header("a.hdr", Order::Big);
    // Each child has its own start pipe, so a quick one cannot take another's signal. The answers
    // share one pipe, as it does not matter which child they come from.
    int go[kEditors][2];
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    pid_t children[kEditors];
    for (int k = 0; k < kEditors; ++k) {
        ASSERT_EQ(::pipe(go[k]), 0);
        children[k] = ::fork();
        if (children[k] != 0) {
            ::close(go[k][0]);
            continue;
        }
        // Only the parent may hold a go pipe open for writing, so that its end ends every child.
        for (int j = 0; j <= k; ++j) ::close(go[j][1]);
        ::close(done[0]);
        for (int round = 1; round <= kRounds; ++round) {
            char signal;
            // Anything but one byte means that the parent has closed its end, and the child leaves
            // with 2. The final status check tells this apart from a normal end.
            if (::read(go[k][0], &signal, 1) != 1) ::_exit(2);
            const TReplaceOutcome outcome = ReplaceFileHead(
                SetRequest(path, {std::string(fields[k]) + "=" + std::to_string(round)}));
            const char result = outcome.Status == TReplaceStatus::Replaced ? 'y' : 'n';
            if (::write(done[1], &result, 1) != 1) ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(done[1]);
    for (int round = 1; round <= kRounds; ++round) {
        // The signals go out only after the children have been forked, and close together, so that
        // their edits overlap.
        for (int k = 0; k < kEditors; ++k) ASSERT_EQ(::write(go[k][1], "g", 1), 1);
        // Waiting for eight answers makes the round complete: no edit is under way when the file
        // is read. A 'y' stands for a replacement, so an editor that gives up because of the
        // others fails the round too.
        for (int k = 0; k < kEditors; ++k) {
            char result = 0;
            ASSERT_EQ(::read(done[0], &result, 1), 1);
            EXPECT_EQ(result, 'y') << "round " << round;
        }
        std::vector<std::string> expected;
        for (const char* field : fields) expected.push_back(field + ("=" + std::to_string(round)));
        const std::string now = ReadWhole(path);
        // Writing the expected values into the current content changes nothing only if they are
        // already there. In round 5 a lost edit would leave its field at 4 and the two texts would
        // differ.
        ASSERT_EQ(now, Edited(now, expected)) << "an edit was lost in round " << round;
        ASSERT_TRUE(TemporariesOf(path).empty());
    }
    for (int k = 0; k < kEditors; ++k) ::close(go[k][1]);
    ::close(done[0]);
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

}  // namespace
