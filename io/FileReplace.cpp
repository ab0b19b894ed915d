#include "FileReplace.h"

#include "ContentReader.h"
#include "GzipWriter.h"
#include "Posix.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kRandomLetters = 10;
constexpr std::string_view kLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Indexed by TReplaceStep.
constexpr std::array<std::string_view, 16> kStepTexts{
    "finding the file",
    "opening its folder",
    "opening the file",
    "locking the file",
    "examining the file",
    "the file is not writable",
    "reading the file",
    "making the new header",
    "making the backup",
    "creating the temporary file",
    "writing the temporary file",
    "giving the temporary file the file's owner, mode and attributes",
    "syncing the temporary file",
    "checking that the file did not change",
    "renaming the temporary file over the file",
    "syncing the folder after the rename",
};

TReplaceOutcome Failure(TReplaceStep step, std::error_code error) {
    TReplaceOutcome outcome;
    outcome.Step = step;
    outcome.Error = error;
    return outcome;
}

}  // namespace

std::string_view StepText(TReplaceStep step) {
    return kStepTexts[static_cast<std::size_t>(step)];
}

std::string FailureText(const TReplaceOutcome& outcome) {
    if (!outcome.Reason.empty()) return outcome.Reason;
    return std::string(StepText(outcome.Step)) + ": " + outcome.Error.message();
}

bool IsTemporaryName(std::string_view entry) {
    return entry.size() == TemporaryNameMark.size() + kRandomLetters &&
           entry.starts_with(TemporaryNameMark) &&
           entry.find_first_not_of(kLetters, TemporaryNameMark.size()) == std::string_view::npos;
}

namespace {

TReplaceOutcome Refusal(TReplaceStep step, std::string reason) {
    TReplaceOutcome outcome;
    outcome.Step = step;
    outcome.Reason = std::move(reason);
    return outcome;
}

TReplaceOutcome Done(TReplaceStatus status) {
    TReplaceOutcome outcome;
    outcome.Status = status;
    return outcome;
}

constexpr int kMostLockTries = 1000;
constexpr int kMostNameTries = 100;
constexpr int kMostLinks = 40;  // as the kernel follows them
// Large enough that a big file is compared in few calls, small enough for many editing threads.
constexpr std::size_t kChunkSize = 256 * 1024;
constexpr mode_t kPermissionBits = 07777;

// ---- temporary files that an interrupt removes

// The temporary files in flight. A file is created and entered here under the lock, and the
// thread that handles an interrupt takes the lock for good before it removes them: so no file
// is created after its removal, and none is created and not yet entered.
struct TTemporaries {
    std::mutex Lock;
    std::vector<std::pair<int, std::string> > Files;  // folder descriptor and name
};

TTemporaries& Temporaries() {
    static TTemporaries* temporaries = new TTemporaries;  // outlives every thread
    return *temporaries;
}

constexpr std::array<int, 3> kInterrupts{SIGINT, SIGTERM, SIGHUP};

// Waits for an interrupt, removes the temporary files, then lets the signal end the process.
[[noreturn]] void HandleInterrupts(sigset_t interrupts) {
    int signal = 0;
    while (::sigwait(&interrupts, &signal) != 0) {
    }
    TTemporaries& temporaries = Temporaries();
    temporaries.Lock.lock();  // never released: no temporary file is created from now on
    for (const auto& [folder, name] : temporaries.Files) ::unlinkat(folder, name.c_str(), 0);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

// A file created in a folder that is removed again unless it was renamed into place.
class TemporaryFile {
public:
    TemporaryFile(int folder, std::string name, Descriptor fd)
        : folder_(folder), name_(std::move(name)), fd_(std::move(fd)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        fd_.Reset();
        if (!renamed_) ::unlinkat(folder_, name_.c_str(), 0);
        TTemporaries& temporaries = Temporaries();
        const std::lock_guard lock(temporaries.Lock);
        auto& files = temporaries.Files;
        files.erase(std::find(files.begin(), files.end(), std::pair(folder_, name_)));
    }

    int Fd() const { return fd_.Get(); }
    const std::string& Name() const { return name_; }
    // Before the rename: open for writing, it would keep the next editor from its lease.
    void Close() { fd_.Reset(); }
    void Renamed() { renamed_ = true; }

private:
    int folder_;
    std::string name_;
    Descriptor fd_;
    bool renamed_ = false;
};

// ---- finding the file

struct TResolvedPath {
    std::string Folder;
    std::string Name;
};

TResolvedPath SplitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool IsPlainName(const std::string& name) {
    return name != "" && name != "." && name != "..";
}

// The file a path leads to, as a folder (from `start`) and a name in it that is not a link. Only
// links at the end of the path need following (the name must be their target's, so that a link
// stays a link); links among the folders lead to the same folder either way, so a plain name,
// the usual case, costs one fstatat.
std::optional<TResolvedPath> ResolvePath(int start, std::string path) {
    for (int links = 0; links <= kMostLinks; ++links) {
        struct stat info {};
        if (::fstatat(start, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        TResolvedPath plain = SplitPath(path);
        if (!S_ISLNK(info.st_mode)) {
            if (IsPlainName(plain.Name) || start != AT_FDCWD) return plain;
            // "dir/..", "." and the like: named by what they are, which is no regular file.
            const std::unique_ptr<char, decltype(&std::free)> resolved(
                ::realpath(path.c_str(), nullptr), &std::free);
            if (!resolved) return std::nullopt;
            return SplitPath(resolved.get());
        }
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256), '\0');
        const ssize_t got = ::readlinkat(start, path.c_str(), target.data(), target.size() + 1);
        if (got < 0) return std::nullopt;
        if (static_cast<std::size_t>(got) > target.size()) {
            errno = EAGAIN;  // the link changed while it was read
            return std::nullopt;
        }
        target.resize(static_cast<std::size_t>(got));
        path =
            target.starts_with('/') || plain.Folder == "." ? target : plain.Folder + "/" + target;
    }
    errno = ELOOP;
    return std::nullopt;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameContentStamp(const struct stat& a, const struct stat& b) {
    return SameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The letters of a temporary name, from a generator seeded anew in each process, since a forked
// editor must not try its parent's names.
std::string RandomLetters() {
    thread_local std::mt19937_64 generator;
    thread_local pid_t seededFor = 0;
    if (seededFor != ::getpid()) {
        seededFor = ::getpid();
        generator.seed(std::random_device()() ^ static_cast<std::uint64_t>(seededFor));
    }
    std::string letters;
    for (std::size_t i = 0; i < kRandomLetters; ++i)
        letters.push_back(kLetters[generator() % kLetters.size()]);
    return letters;
}

// Readable and writable, so that the check can read back what was written.
std::optional<TemporaryFile> CreateTemporary(int folder, std::error_code& error) {
    for (int attempt = 0; attempt < kMostNameTries; ++attempt) {
        std::string name = std::string(TemporaryNameMark) + RandomLetters();
        TTemporaries& temporaries = Temporaries();
        const std::lock_guard lock(temporaries.Lock);
        const int fd = ::openat(folder, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temporaries.Files.emplace_back(folder, name);
            return std::optional<TemporaryFile>(std::in_place, folder, std::move(name),
                                                Descriptor(fd));
        }
        if (errno != EEXIST) break;
    }
    error = LastError();
    return std::nullopt;
}

// ---- copying

bool WriteAllAt(int fd, std::string_view bytes, off_t offset, std::error_code& error) {
    while (!bytes.empty()) {
        const ssize_t done = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            error = done < 0 ? LastError() : std::make_error_code(std::errc::io_error);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
        offset += done;
    }
    return true;
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
bool ReadAt(int fd, std::int64_t offset, std::size_t size, std::string& bytes,
            std::error_code& error) {
    bytes.resize(size);
    std::error_code failed;
    bytes.resize(ReadFullyAt(
        fd, offset, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), size), failed));
    if (failed) error = failed;
    return !failed;
}

enum class TCopyResult { Copied, Shorter, Failed };

struct TCopyErrors {
    std::error_code Read, Write;
};

// Whether copy_file_range cannot copy between these two files at all, as opposed to failing.
bool KernelCopyUnavailable(int error) {
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP ||
           error == EBADF || error == EPERM;
}

bool IsWriteError(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS;
}

// Copies `length` bytes at `at` with reads and writes, for file systems that cannot copy them in
// the kernel.
TCopyResult CopyByReading(int from, int to, off_t at, off_t length, TCopyErrors& errors) {
    std::string chunk;
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(length, kChunkSize));
        if (!ReadAt(from, at, want, chunk, errors.Read)) return TCopyResult::Failed;
        if (chunk.size() < want) return TCopyResult::Shorter;
        if (!WriteAllAt(to, chunk, at, errors.Write)) return TCopyResult::Failed;
        at += static_cast<off_t>(want);
        length -= static_cast<off_t>(want);
    }
    return TCopyResult::Copied;
}

// The same range of both files: in the kernel, which shares the extents where the file system
// can (reflinks on btrfs and XFS), else with reads and writes.
TCopyResult CopyRange(int from, int to, off_t at, off_t length, TCopyErrors& errors) {
    off_t in = at, out = at;
    while (length > 0) {
        const ssize_t done =
            ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(length), 0);
        if (done > 0) {
            length -= done;
            continue;
        }
        if (done == 0) return TCopyResult::Shorter;
        if (errno == EINTR) continue;
        if (KernelCopyUnavailable(errno)) return CopyByReading(from, to, in, length, errors);
        (IsWriteError(errno) ? errors.Write : errors.Read) = LastError();
        return TCopyResult::Failed;
    }
    return TCopyResult::Copied;
}

// Copies the first `size` bytes of `from`, as many as it had when it was read, into the empty
// file `to`: its data where it has data, and holes where it has holes, so that a sparse image
// takes no more room than before.
TCopyResult CopyFileData(int from, int to, std::int64_t size, TCopyErrors& errors) {
    const auto end = static_cast<off_t>(size);
    for (off_t at = 0; at < end;) {
        off_t data = ::lseek(from, at, SEEK_DATA);
        off_t hole = end;
        if (data < 0 && errno == ENXIO) break;  // a hole to the end, or the file got shorter
        if (data < 0) {
            data = at;  // a file system that cannot tell holes: all of it is data
        } else {
            hole = ::lseek(from, data, SEEK_HOLE);
            if (hole < 0 || hole > end) hole = end;
        }
        if (data >= end) break;
        const TCopyResult copied = CopyRange(from, to, data, hole - data, errors);
        if (copied != TCopyResult::Copied) return copied;
        at = hole;
    }
    while (::ftruncate(to, end) != 0) {
        if (errno == EINTR) continue;
        errors.Write = LastError();
        return TCopyResult::Failed;
    }
    return TCopyResult::Copied;
}

// ---- what the new file carries over

// The names of a file's extended attributes; none where the file system has none.
std::optional<std::vector<std::string> > AttributeNames(int fd, std::error_code& error) {
    std::string list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return std::vector<std::string>();
        if (size < 0) break;
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            std::vector<std::string> names;
            for (std::size_t at = 0; at < list.size();) {
                const std::size_t end = list.find('\0', at);
                names.push_back(list.substr(at, end - at));
                at = end == std::string::npos ? list.size() : end + 1;
            }
            return names;
        }
        if (errno != ERANGE) break;  // the list grew between the two calls
    }
    error = LastError();
    return std::nullopt;
}

std::optional<std::string> AttributeValue(int fd, const std::string& name) {
    std::string value;
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return std::nullopt;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) return std::nullopt;
    }
}

std::string AttributeFailure(std::string_view doing, const std::string& name) {
    return std::string(doing) + " the extended attribute " + name + ": " + LastError().message();
}

// Gives `to` the extended attributes of `from`, the ACL among them (system.posix_acl_access),
// and takes away any that `to` got from its folder (a default ACL) and `from` lacks.
std::optional<TReplaceOutcome> CopyAttributes(int from, int to, TReplaceStep step) {
    std::error_code error;
    const std::optional<std::vector<std::string> > names = AttributeNames(from, error);
    if (!names) return Failure(step, error);
    for (const std::string& name : *names) {
        const std::optional<std::string> value = AttributeValue(from, name);
        if (!value) {
            if (errno == ENODATA) continue;  // removed since it was listed
            return Refusal(step, AttributeFailure("reading", name));
        }
        if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0)
            return Refusal(step, AttributeFailure("copying", name));
    }
    const std::optional<std::vector<std::string> > given = AttributeNames(to, error);
    if (!given) return Failure(step, error);
    for (const std::string& name : *given)
        if (std::find(names->begin(), names->end(), name) == names->end() &&
            ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA)
            return Refusal(step, AttributeFailure("removing", name));
    return std::nullopt;
}

// The owner and group are the old file's (RefuseUnsafe made sure they can be set). The mode
// comes last, after fchown (which clears the set-user-ID and set-group-ID bits) and after
// the ACL: a file's group bits are its ACL's mask, and setting them keeps the mask as it was.
std::optional<TReplaceOutcome> GiveIdentity(int fd, const struct stat& from, int original,
                                            TReplaceStep step) {
    if (::fchown(fd, from.st_uid, from.st_gid) != 0) return Failure(step, LastError());
    if (auto stop = CopyAttributes(original, fd, step)) return stop;
    if (::fchmod(fd, from.st_mode & kPermissionBits) != 0) return Failure(step, LastError());
    return std::nullopt;
}

bool SyncFd(int fd, std::error_code& error) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        error = LastError();
        return false;
    }
    return true;
}

constexpr std::string_view kChangedReason =
    "the file changed while it was being edited; nothing was replaced";

// ---- other processes that write the file: a read lease

enum class TLease : std::uint8_t {
    Held,
    OpenForWriting,  // another process has the file open for writing: none can be taken
    Unavailable,     // the file system has none, or the process may not take one
};

// A lease break signals the holder with SIGIO, which would end the process by default.
void IgnoreLeaseBreaks() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction was {};
        if (::sigaction(SIGIO, nullptr, &was) == 0 && (was.sa_flags & SA_SIGINFO) == 0 &&
            was.sa_handler == SIG_DFL)
            ::signal(SIGIO, SIG_IGN);
    });
}

TLease TakeReadLease(int fd) {
    IgnoreLeaseBreaks();
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return TLease::Held;
    // EINVAL where the file system has none, EACCES for another's file without CAP_LEASE.
    return errno == EAGAIN ? TLease::OpenForWriting : TLease::Unavailable;
}

// The original, open and locked, and its state once the lock was held.
struct TLockedFile {
    Descriptor Fd;
    struct stat Info {};
    TLease Lease = TLease::Unavailable;

    // Another process opened the file for writing (or truncated it) since the lease was taken:
    // it waits in its call until the lease goes, so nothing it writes may be lost to the rename.
    bool LeaseBroken() const {
        return Lease == TLease::Held && ::fcntl(Fd.Get(), F_GETLEASE) != F_RDLCK;
    }
};

// Opens and locks the file named `name` in `folder`. Another editor may rename its new file over
// the name while this one waits for the lock, which then locks a file that has no name any
// more: so, once locked, the name must still lead to the locked file, else it starts again.
std::optional<TReplaceOutcome> LockFile(int folder, const std::string& name, TLockedFile& locked) {
    for (int attempt = 0; attempt < kMostLockTries; ++attempt) {
        // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer.
        locked.Fd.Reset(::openat(folder, name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!locked.Fd.Valid()) return Failure(TReplaceStep::Open, LastError());
        // Any file can be locked; what it is counts once the lock is held.
        while (::flock(locked.Fd.Get(), LOCK_EX) != 0)
            if (errno != EINTR) return Failure(TReplaceStep::Lock, LastError());
        if (::fstat(locked.Fd.Get(), &locked.Info) != 0)
            return Failure(TReplaceStep::Examine, LastError());
        if (!S_ISREG(locked.Info.st_mode))
            return Refusal(TReplaceStep::Examine, "not a regular file");
        struct stat named {};
        const bool isNamed = ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
        if (!isNamed && errno != ENOENT) return Failure(TReplaceStep::Lock, LastError());
        if (isNamed && SameFile(named, locked.Info)) {
            locked.Lease = TakeReadLease(locked.Fd.Get());
            return std::nullopt;
        }
    }
    return Refusal(TReplaceStep::Lock, "the file kept being replaced while waiting for its lock");
}

// Whether a rename over `file` in this sticky folder would be refused: only the owner of the
// file or of the folder, or a privileged process, may replace it.
bool StickyFolderForbids(const struct stat& folder, const struct stat& file) {
    const uid_t user = ::geteuid();
    return (folder.st_mode & S_ISVTX) != 0 && user != 0 && user != file.st_uid &&
           user != folder.st_uid;
}

// Whether this process may give a new file the owner and group of `file`: a privileged one may,
// another only its own user and one of its groups.
bool MayGiveOwner(const struct stat& file) {
    const uid_t user = ::geteuid();
    if (user == 0) return true;
    if (file.st_uid != user) return false;
    if (file.st_gid == ::getegid()) return true;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    return std::find(groups.begin(), groups.begin() + std::max(count, 0), file.st_gid) !=
           groups.begin() + std::max(count, 0);
}

// What would stop the replacement later, found before anything is written, so that a dry run
// refuses exactly what a run refuses.
std::optional<TReplaceOutcome> RefuseUnsafe(int folder, const std::string& name,
                                            const TLockedFile& original,
                                            const TReplaceRequest& request) {
    const struct stat& info = original.Info;
    if (info.st_nlink > 1)
        return Refusal(TReplaceStep::Examine,
                       "the file has " + std::to_string(info.st_nlink) +
                           " hard links: replacing it would leave the other names with the old "
                           "header");
    // Its writes after the rename would go to the old file, which no name leads to any more.
    if (original.Lease == TLease::OpenForWriting)
        return Refusal(TReplaceStep::Examine, "another process has it open for writing");
    // The folder's permissions decide whether a rename may replace the file, but a file that
    // its owner made read-only is taken as meant to stay as it is.
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0)
        return Failure(TReplaceStep::Access, LastError());
    const TReplaceStep firstWrite =
        request.BackupSuffix ? TReplaceStep::Backup : TReplaceStep::Create;
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return Failure(firstWrite, LastError());
    struct stat folderInfo {};
    if (::fstat(folder, &folderInfo) != 0) return Failure(TReplaceStep::OpenFolder, LastError());
    if (StickyFolderForbids(folderInfo, info))
        return Failure(TReplaceStep::Rename,
                       std::make_error_code(std::errc::operation_not_permitted));
    // A user who may write another's file could otherwise take it over by replacing it.
    if (!MayGiveOwner(info))
        return Refusal(TReplaceStep::Ownership,
                       "the file belongs to user " + std::to_string(info.st_uid) + " and group " +
                           std::to_string(info.st_gid) +
                           ", which this user cannot give the new file: replacing it would change "
                           "its owner");
    if (request.BackupSuffix) {
        const long longest = ::fpathconf(folder, _PC_NAME_MAX);
        const std::size_t backupSize = name.size() + request.BackupSuffix->size();
        if (longest > 0 && backupSize > static_cast<std::size_t>(longest))
            return Refusal(TReplaceStep::Backup, "the backup's name would be " +
                                                     std::to_string(backupSize) +
                                                     " bytes long, and the file system allows " +
                                                     std::to_string(longest));
    }
    return std::nullopt;
}

// A copy of the old file, made before the rename: a new file, never a second link to the old
// one, since a link left by a failure would make the next edit refuse a file with two links.
std::optional<TReplaceOutcome> MakeBackup(int folder, const std::string& name,
                                          const TLockedFile& original, const std::string& suffix) {
    std::error_code error;
    std::optional<TemporaryFile> copy = CreateTemporary(folder, error);
    if (!copy) return Failure(TReplaceStep::Backup, error);
    TCopyErrors errors;
    switch (CopyFileData(original.Fd.Get(), copy->Fd(), original.Info.st_size, errors)) {
        case TCopyResult::Shorter:
            return Refusal(TReplaceStep::Verify, std::string(kChangedReason));
        case TCopyResult::Failed:
            return Failure(TReplaceStep::Backup, errors.Read ? errors.Read : errors.Write);
        case TCopyResult::Copied:
            break;
    }
    if (auto stop =
            GiveIdentity(copy->Fd(), original.Info, original.Fd.Get(), TReplaceStep::Backup))
        return stop;
    if (!SyncFd(copy->Fd(), error)) return Failure(TReplaceStep::Backup, error);
    const std::string backupName = name + suffix;
    if (::renameat(folder, copy->Name().c_str(), folder, backupName.c_str()) != 0)
        return Failure(TReplaceStep::Backup, LastError());
    copy->Renamed();
    return std::nullopt;
}

// The new file, written, takes the old one's owner, mode and attributes, and is synced.
std::optional<TReplaceOutcome> SealNewFile(const TLockedFile& original,
                                           const TemporaryFile& temporary) {
    if (auto stop =
            GiveIdentity(temporary.Fd(), original.Info, original.Fd.Get(), TReplaceStep::Ownership))
        return stop;
    std::error_code error;
    if (!SyncFd(temporary.Fd(), error)) return Failure(TReplaceStep::Sync, error);
    return std::nullopt;
}

// The new file: the old one copied, then the new head written over its first bytes.
std::optional<TReplaceOutcome> WriteNewFile(const TLockedFile& original, std::string_view head,
                                            const TemporaryFile& temporary) {
    std::error_code error;
    TCopyErrors errors;
    switch (CopyFileData(original.Fd.Get(), temporary.Fd(), original.Info.st_size, errors)) {
        case TCopyResult::Shorter:
            return Refusal(TReplaceStep::Verify, std::string(kChangedReason));
        case TCopyResult::Failed:
            return errors.Read ? Failure(TReplaceStep::Read, errors.Read)
                               : Failure(TReplaceStep::Write, errors.Write);
        case TCopyResult::Copied:
            break;
    }
    if (!WriteAllAt(temporary.Fd(), head, 0, error)) return Failure(TReplaceStep::Write, error);
    return SealNewFile(original, temporary);
}

// ---- a gzip file

// The stored bytes of the locked file in order, each summed into a CRC-32 as it is read, so that
// the check before the rename can tell that none changed without keeping them.
class TSummedBytes : public TStoredBytes {
public:
    TSummedBytes(int fd, std::int64_t size) : bytes_(fd, size) {}
    std::size_t Read(std::span<std::uint8_t> into, std::error_code& error) override {
        const std::size_t got = bytes_.Read(into, error);
        sum_ = crc32_z(sum_, into.data(), got);
        return got;
    }
    // Reads the bytes not read yet, for their share of the sum.
    bool ReadToEnd(std::error_code& error) {
        std::vector<std::uint8_t> chunk(kChunkSize);
        while (Read(chunk, error) == chunk.size()) {
        }
        return !error;
    }
    uLong Sum() const { return sum_; }

private:
    TDescriptorBytes bytes_;
    uLong sum_ = crc32_z(0, nullptr, 0);
};

bool StartsWithGzipMagic(int fd) {
    std::array<std::uint8_t, GzipMagicBytes> magic{};
    std::error_code error;
    return ReadFullyAt(fd, 0, magic, error) == magic.size() && magic[0] == 0x1F && magic[1] == 0x8B;
}

// What a gzip file holds, inflated from the locked file as the rewrite and the new file need it:
// never more than a chunk of it in memory, however large the image.
class TCompressedOriginal {
public:
    explicit TCompressedOriginal(const TLockedFile& file)
        : file_(file),
          stored_(file.Fd.Get(), file.Info.st_size),
          content_(stored_, GzipMagicBytes, kChunkSize) {
        content_.KeepGzipHeader();
    }
    TCompressedOriginal(const TCompressedOriginal&) = delete;
    TCompressedOriginal& operator=(const TCompressedOriginal&) = delete;

    // The content's first `size` bytes, and one more to know whether more follow.
    std::optional<TReplaceOutcome> ReadHead(std::size_t size, std::string& head, bool& more) {
        head.assign(size + 1, '\0');
        const std::size_t got = content_.Read(AsBytes(head));
        if (content_.Error()) return Failure(TReplaceStep::Read, content_.Error());
        more = got > size;
        if (more) beyond_ = head.substr(size);
        head.resize(std::min(got, size));
        return std::nullopt;
    }

    // Inflates the rest, as a replacement would, for a dry run to refuse what it would refuse.
    std::optional<TReplaceOutcome> ReadToEnd() {
        content_.Skip(std::numeric_limits<std::int64_t>::max());
        if (content_.Error()) return ContentFailure();
        return std::nullopt;
    }

    // The new file: `head` and then the rest of the content, compressed as one member; after it
    // the stored bytes that followed the old members.
    std::optional<TReplaceOutcome> WriteNewFile(std::string_view head,
                                                const TemporaryFile& temporary) {
        TGzipWriter writer(temporary.Fd(), content_.GzipHeader().value_or(TGzipHeaderFields{}));
        if (!writer.Write(AsBytes(head)) || !writer.Write(AsBytes(beyond_)))
            return Failure(TReplaceStep::Write, writer.Error());
        std::vector<std::uint8_t> chunk(kChunkSize);
        for (bool more = !beyond_.empty(); more;) {
            // A writer that arrived waits for the lease: it is let go at once, not at the end.
            if (file_.LeaseBroken())
                return Refusal(TReplaceStep::Verify, std::string(kChangedReason));
            const std::size_t got = content_.Read(chunk);
            if (content_.Error()) return ContentFailure();
            if (!writer.Write(std::span(chunk).first(got)))
                return Failure(TReplaceStep::Write, writer.Error());
            more = got == chunk.size();
        }
        if (!writer.Finish()) return Failure(TReplaceStep::Write, writer.Error());
        std::error_code error;
        if (!stored_.ReadToEnd(error)) return Failure(TReplaceStep::Read, error);
        if (auto stop = CopyTrailingBytes(temporary.Fd())) return stop;
        return SealNewFile(file_, temporary);
    }

    // Whether the stored bytes are still those that were inflated.
    std::optional<TReplaceOutcome> VerifyStored() const {
        TSummedBytes again(file_.Fd.Get(), file_.Info.st_size);
        std::error_code error;
        if (!again.ReadToEnd(error)) return Failure(TReplaceStep::Verify, error);
        if (again.Sum() != stored_.Sum())
            return Refusal(TReplaceStep::Verify, std::string(kChangedReason));
        return std::nullopt;
    }

private:
    static std::span<std::uint8_t> AsBytes(std::string& text) {
        return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
    }
    static std::span<const std::uint8_t> AsBytes(std::string_view text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }

    // Data that ends early may only have been cut short underneath.
    TReplaceOutcome ContentFailure() const {
        struct stat now {};
        if (file_.LeaseBroken() ||
            (::fstat(file_.Fd.Get(), &now) == 0 && !SameContentStamp(now, file_.Info)))
            return Refusal(TReplaceStep::Verify, std::string(kChangedReason));
        return Failure(TReplaceStep::Read, content_.Error());
    }

    // gzip -d passes over what follows the last member; so does the rewrite, as it stood.
    std::optional<TReplaceOutcome> CopyTrailingBytes(int to) const {
        const off_t end = ::lseek(to, 0, SEEK_CUR);
        if (end < 0) return Failure(TReplaceStep::Write, LastError());
        std::error_code error;
        std::string chunk;
        off_t written = end;
        for (std::int64_t at = content_.StoredUsed(); at < file_.Info.st_size;) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
                file_.Info.st_size - at, static_cast<std::int64_t>(kChunkSize)));
            if (!ReadAt(file_.Fd.Get(), at, want, chunk, error))
                return Failure(TReplaceStep::Read, error);
            if (chunk.size() < want)
                return Refusal(TReplaceStep::Verify, std::string(kChangedReason));
            if (!WriteAllAt(to, chunk, written, error)) return Failure(TReplaceStep::Write, error);
            at += static_cast<std::int64_t>(want);
            written += static_cast<off_t>(want);
        }
        return std::nullopt;
    }

    const TLockedFile& file_;
    TSummedBytes stored_;
    TContentReader content_;
    std::string beyond_;  // the byte read past the head, when more followed it
};

// Whether the path still names the file that was read, with the bytes that were read: the
// head as it was, and the rest as the new file has it; for a gzip file, its stored bytes as
// they were inflated.
std::optional<TReplaceOutcome> VerifyUnchanged(int folder, const std::string& name,
                                               const TLockedFile& original, std::string_view head,
                                               const TemporaryFile& temporary,
                                               const TCompressedOriginal* compressed) {
    struct stat now {
    }, named{};
    if (::fstat(original.Fd.Get(), &now) != 0) return Failure(TReplaceStep::Verify, LastError());
    const bool stillNamed = ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if (!stillNamed && errno != ENOENT) return Failure(TReplaceStep::Verify, LastError());
    if (!stillNamed || !SameFile(named, now) || !SameContentStamp(now, original.Info) ||
        original.LeaseBroken())
        return Refusal(TReplaceStep::Verify, std::string(kChangedReason));
    if (compressed) return compressed->VerifyStored();
    std::error_code error;
    std::string was, kept;
    if (!ReadAt(original.Fd.Get(), 0, head.size(), was, error))
        return Failure(TReplaceStep::Verify, error);
    if (was != head) return Refusal(TReplaceStep::Verify, std::string(kChangedReason));
    for (std::int64_t at = static_cast<std::int64_t>(head.size()); at < now.st_size;
         at += static_cast<std::int64_t>(kChunkSize)) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(now.st_size - at, static_cast<std::int64_t>(kChunkSize)));
        if (!ReadAt(original.Fd.Get(), at, want, was, error) ||
            !ReadAt(temporary.Fd(), at, want, kept, error))
            return Failure(TReplaceStep::Verify, error);
        if (was != kept) return Refusal(TReplaceStep::Verify, std::string(kChangedReason));
    }
    return std::nullopt;
}

// The new file takes the old one's name. Under a lease the two swap names, so that a writer that
// broke the lease just before (it waits in its open of the old file) can be given the old file
// back; an interrupt meanwhile waits, since it would remove what the temporary name holds.
std::optional<TReplaceOutcome> PutInPlace(int folder, const std::string& name,
                                          const TLockedFile& original, TemporaryFile& temporary) {
    if (original.Lease == TLease::Held) {
        const std::lock_guard interrupts(Temporaries().Lock);
        const char* temporaryName = temporary.Name().c_str();
        if (::renameat2(folder, temporaryName, folder, name.c_str(), RENAME_EXCHANGE) == 0) {
            if (!original.LeaseBroken()) {
                // The old file, under the temporary name now.
                ::unlinkat(folder, temporaryName, 0);
                temporary.Renamed();
                return std::nullopt;
            }
            if (::renameat2(folder, temporaryName, folder, name.c_str(), RENAME_EXCHANGE) == 0)
                return Refusal(TReplaceStep::Verify, std::string(kChangedReason));
            // The old file stays, under the temporary name, for its writer's sake.
            temporary.Renamed();
            return Failure(TReplaceStep::Rename, LastError());
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return Failure(TReplaceStep::Rename, LastError());
    }
    if (::renameat(folder, temporary.Name().c_str(), folder, name.c_str()) != 0)
        return Failure(TReplaceStep::Rename, LastError());
    temporary.Renamed();
    return std::nullopt;
}

// Runs the request's Locked once: when the file is locked, or when the replacement ends first.
class LockedNotice {
public:
    explicit LockedNotice(const std::function<void()>& notice) : notice_(notice) {}
    ~LockedNotice() { Give(); }
    LockedNotice(const LockedNotice&) = delete;
    LockedNotice& operator=(const LockedNotice&) = delete;
    void Give() {
        if (notice_ && !given_) notice_();
        given_ = true;
    }

private:
    const std::function<void()>& notice_;
    bool given_ = false;
};

}  // namespace

void RemoveTemporariesOnInterrupt() {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int signal : kInterrupts) {
        struct sigaction was {};
        if (::sigaction(signal, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
            sigaddset(&interrupts, signal);
    }
    // Blocked here, before any other thread starts, so that every thread inherits the mask and
    // only the waiting thread takes them.
    ::pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
    try {
        std::thread(HandleInterrupts, interrupts).detach();
    } catch (const std::system_error& error) {
        ::pthread_sigmask(SIG_UNBLOCK, &interrupts, nullptr);
        throw std::runtime_error("cannot start the thread that cleans up after an interrupt: " +
                                 error.code().message());
    }
}

TReplaceOutcome ReplaceFileHead(const TReplaceRequest& request) {
    LockedNotice locked(request.Locked);
    // An empty suffix would name the file itself, a '/' another folder.
    if (const auto& suffix = request.BackupSuffix;
        suffix && (suffix->empty() || suffix->find('/') != std::string::npos))
        return Refusal(TReplaceStep::Backup,
                       "the backup suffix '" + *suffix + "' is empty or holds a '/'");
    const std::optional<TResolvedPath> path = ResolvePath(request.StartFolder, request.Path);
    if (!path) return Failure(TReplaceStep::Resolve, LastError());
    const Descriptor folder(
        ::openat(request.StartFolder, path->Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) return Failure(TReplaceStep::OpenFolder, LastError());

    TLockedFile original;
    const std::optional<TReplaceOutcome> lockFailure = LockFile(folder.Get(), path->Name, original);
    locked.Give();
    if (lockFailure) return *lockFailure;

    std::error_code error;
    std::optional<TCompressedOriginal> compressed;
    if (StartsWithGzipMagic(original.Fd.Get())) compressed.emplace(original);
    std::string head;
    TFileHead given{{}, original.Info.st_size, false, compressed.has_value(), original.Fd.Get()};
    if (compressed) {
        if (auto stop = compressed->ReadHead(request.HeadSize, head, given.FileSizeAtLeast))
            return *stop;
        given.FileSize = static_cast<std::int64_t>(head.size() + (given.FileSizeAtLeast ? 1 : 0));
    } else if (!ReadAt(original.Fd.Get(), 0,
                       static_cast<std::size_t>(std::min<std::int64_t>(
                           original.Info.st_size, static_cast<std::int64_t>(request.HeadSize))),
                       head, error)) {
        return Failure(TReplaceStep::Read, error);
    }
    given.Bytes = head;
    const std::optional<std::string> newHead = request.Rewrite(given);
    // Nothing to change is nothing to refuse, whatever the file's links or permissions.
    if (!newHead || *newHead == head) return Done(TReplaceStatus::Unchanged);
    if (newHead->size() != head.size())
        return Refusal(TReplaceStep::Rewrite, "the new header is not the size of the old one");
    if (auto stop = RefuseUnsafe(folder.Get(), path->Name, original, request)) return *stop;
    if (request.DryRun) {
        if (compressed)
            if (auto stop = compressed->ReadToEnd()) return *stop;
        return Done(TReplaceStatus::Replaced);
    }

    if (request.BackupSuffix)
        if (auto stop = MakeBackup(folder.Get(), path->Name, original, *request.BackupSuffix))
            return *stop;
    std::optional<TemporaryFile> temporary = CreateTemporary(folder.Get(), error);
    if (!temporary) return Failure(TReplaceStep::Create, error);
    if (auto stop = compressed ? compressed->WriteNewFile(*newHead, *temporary)
                               : WriteNewFile(original, *newHead, *temporary))
        return *stop;
    if (request.BeforeRename) request.BeforeRename();
    if (auto stop = VerifyUnchanged(folder.Get(), path->Name, original, head, *temporary,
                                    compressed ? &*compressed : nullptr))
        return *stop;

    temporary->Close();
    if (auto stop = PutInPlace(folder.Get(), path->Name, original, *temporary)) return *stop;
    if (!SyncFd(folder.Get(), error)) {
        TReplaceOutcome outcome = Failure(TReplaceStep::SyncFolder, error);
        outcome.Renamed = true;
        return outcome;
    }
    return Done(TReplaceStatus::Replaced);
}
