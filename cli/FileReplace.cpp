#include "FileReplace.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t kRandomLetters = 6;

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
    "giving the temporary file the file's owner and mode",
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

bool IsTemporaryNameOf(std::string_view entry, std::string_view fileName) {
    if (entry.size() != fileName.size() + TemporaryNameMark.size() + kRandomLetters) return false;
    return entry.starts_with(fileName) &&
           entry.substr(fileName.size()).starts_with(TemporaryNameMark);
}

#ifdef _WIN32

TReplaceOutcome ReplaceFileHead(const TReplaceRequest&) {
    return Failure(TReplaceStep::Open, std::make_error_code(std::errc::function_not_supported));
}

#else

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
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr mode_t kPermissionBits = 07777;

std::error_code LastError() {
    return {errno, std::generic_category()};
}

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Descriptor() { Reset(); }

    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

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
    }

    int Fd() const { return fd_.Get(); }
    const std::string& Name() const { return name_; }
    void Renamed() { renamed_ = true; }

private:
    int folder_;
    std::string name_;
    Descriptor fd_;
    bool renamed_ = false;
};

struct TResolvedPath {
    std::string Folder;
    std::string Name;
};

TResolvedPath SplitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The file a path leads to, as a folder and a name in it that is not a link. Only a link at the
// end of the path needs following (the name must be its target's, so that the link stays a
// link); links among the folders lead to the same folder either way, so a plain name, the
// usual case, costs one lstat.
std::optional<TResolvedPath> ResolvePath(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    TResolvedPath plain = SplitPath(path);
    if (!S_ISLNK(info.st_mode) && plain.Name != "" && plain.Name != "." && plain.Name != "..")
        return plain;
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (!resolved) return std::nullopt;
    return SplitPath(resolved.get());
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
    constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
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
std::optional<TemporaryFile> CreateTemporary(int folder, const std::string& fileName,
                                             std::error_code& error) {
    for (int attempt = 0; attempt < kMostNameTries; ++attempt) {
        std::string name = fileName + std::string(TemporaryNameMark) + RandomLetters();
        const int fd = ::openat(folder, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return std::optional<TemporaryFile>(std::in_place, folder, std::move(name),
                                                Descriptor(fd));
        if (errno != EEXIST) break;
    }
    error = LastError();
    return std::nullopt;
}

bool WriteAll(int fd, std::string_view bytes, std::error_code& error) {
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            error = done < 0 ? LastError() : std::make_error_code(std::errc::io_error);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
bool ReadAt(int fd, std::int64_t offset, std::size_t size, std::string& bytes,
            std::error_code& error) {
    bytes.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size - done,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = LastError();
            return false;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return true;
}

enum class TCopyResult { Copied, Shorter, Failed };

// Copies the original from `from` on into `to`, as many bytes as it had when it was read.
TCopyResult CopyRest(int original, int to, std::int64_t from, std::int64_t size,
                     std::error_code& readError, std::error_code& writeError) {
    std::string chunk;
    for (std::int64_t at = from; at < size; at += static_cast<std::int64_t>(chunk.size())) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(size - at, static_cast<std::int64_t>(kChunkSize)));
        if (!ReadAt(original, at, want, chunk, readError)) return TCopyResult::Failed;
        if (chunk.size() < want) return TCopyResult::Shorter;
        if (!WriteAll(to, chunk, writeError)) return TCopyResult::Failed;
    }
    return TCopyResult::Copied;
}

// The owner and group may be set only by a privileged process (the group also by its owner
// when a member of it): what cannot be set stays the editor's, as with any file it creates.
std::error_code CopyOwnerAndMode(int fd, const struct stat& from) {
    if (::fchown(fd, from.st_uid, from.st_gid) != 0) {
        if (errno != EPERM) return LastError();
        if (::fchown(fd, static_cast<uid_t>(-1), from.st_gid) != 0 && errno != EPERM)
            return LastError();
    }
    // After fchown, which clears the set-user-ID and set-group-ID bits.
    if (::fchmod(fd, from.st_mode & kPermissionBits) != 0) return LastError();
    return {};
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

// The original, open and locked, and its state once the lock was held.
struct TLockedFile {
    Descriptor Fd;
    struct stat Info {};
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
        if (isNamed && SameFile(named, locked.Info)) return std::nullopt;
    }
    return Refusal(TReplaceStep::Lock, "the file kept being replaced while waiting for its lock");
}

std::optional<TReplaceOutcome> RefuseUnsafe(int folder, const std::string& name,
                                            const struct stat& info) {
    if (info.st_nlink > 1)
        return Refusal(TReplaceStep::Examine,
                       "the file has " + std::to_string(info.st_nlink) +
                           " hard links: replacing it would leave the other names with the old "
                           "header");
    // The folder's permissions decide whether a rename may replace the file, but a file that
    // its owner made read-only is taken as meant to stay as it is.
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0)
        return Failure(TReplaceStep::Access, LastError());
    return std::nullopt;
}

// A copy of the old file, made before the rename: a new file, never a second link to the old
// one, since a link left by a failure would make the next edit refuse a file with two links.
std::optional<TReplaceOutcome> MakeBackup(int folder, const std::string& name,
                                          const TLockedFile& original, const std::string& suffix) {
    std::error_code error;
    std::optional<TemporaryFile> copy = CreateTemporary(folder, name, error);
    if (!copy) return Failure(TReplaceStep::Backup, error);
    std::error_code readError;
    switch (CopyRest(original.Fd.Get(), copy->Fd(), 0, original.Info.st_size, readError, error)) {
        case TCopyResult::Shorter:
            return Refusal(TReplaceStep::Verify, std::string(kChangedReason));
        case TCopyResult::Failed:
            return Failure(TReplaceStep::Backup, readError ? readError : error);
        case TCopyResult::Copied:
            break;
    }
    if ((error = CopyOwnerAndMode(copy->Fd(), original.Info)) || !SyncFd(copy->Fd(), error))
        return Failure(TReplaceStep::Backup, error);
    const std::string backupName = name + suffix;
    if (::renameat(folder, copy->Name().c_str(), folder, backupName.c_str()) != 0)
        return Failure(TReplaceStep::Backup, LastError());
    copy->Renamed();
    return std::nullopt;
}

// The new file: the new head, then the rest of the old file.
std::optional<TReplaceOutcome> WriteNewFile(const TLockedFile& original, std::string_view head,
                                            const TemporaryFile& temporary) {
    std::error_code error;
    std::error_code readError;
    if (!WriteAll(temporary.Fd(), head, error)) return Failure(TReplaceStep::Write, error);
    const auto from = static_cast<std::int64_t>(head.size());
    switch (CopyRest(original.Fd.Get(), temporary.Fd(), from, original.Info.st_size, readError,
                     error)) {
        case TCopyResult::Shorter:
            return Refusal(TReplaceStep::Verify, std::string(kChangedReason));
        case TCopyResult::Failed:
            return readError ? Failure(TReplaceStep::Read, readError)
                             : Failure(TReplaceStep::Write, error);
        case TCopyResult::Copied:
            break;
    }
    if ((error = CopyOwnerAndMode(temporary.Fd(), original.Info)))
        return Failure(TReplaceStep::Ownership, error);
    if (!SyncFd(temporary.Fd(), error)) return Failure(TReplaceStep::Sync, error);
    return std::nullopt;
}

// Whether the path still names the file that was read, with the bytes that were read: the
// head as it was, and the rest as the new file has it.
std::optional<TReplaceOutcome> VerifyUnchanged(int folder, const std::string& name,
                                               const TLockedFile& original, std::string_view head,
                                               const TemporaryFile& temporary) {
    struct stat now {
    }, named{};
    if (::fstat(original.Fd.Get(), &now) != 0) return Failure(TReplaceStep::Verify, LastError());
    const bool stillNamed = ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if (!stillNamed && errno != ENOENT) return Failure(TReplaceStep::Verify, LastError());
    if (!stillNamed || !SameFile(named, now) || !SameContentStamp(now, original.Info))
        return Refusal(TReplaceStep::Verify, std::string(kChangedReason));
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

}  // namespace

TReplaceOutcome ReplaceFileHead(const TReplaceRequest& request) {
    // An empty suffix would name the file itself, a '/' another folder.
    if (const auto& suffix = request.BackupSuffix;
        suffix && (suffix->empty() || suffix->find('/') != std::string::npos))
        return Refusal(TReplaceStep::Backup,
                       "the backup suffix '" + *suffix + "' is empty or holds a '/'");
    const std::optional<TResolvedPath> path = ResolvePath(request.Path);
    if (!path) return Failure(TReplaceStep::Resolve, LastError());
    const Descriptor folder(::open(path->Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) return Failure(TReplaceStep::OpenFolder, LastError());

    TLockedFile original;
    if (auto stop = LockFile(folder.Get(), path->Name, original)) return *stop;
    if (auto stop = RefuseUnsafe(folder.Get(), path->Name, original.Info)) return *stop;

    std::error_code error;
    const auto headSize = static_cast<std::size_t>(
        std::min<std::int64_t>(original.Info.st_size, static_cast<std::int64_t>(request.HeadSize)));
    std::string head;
    if (!ReadAt(original.Fd.Get(), 0, headSize, head, error))
        return Failure(TReplaceStep::Read, error);
    const std::optional<std::string> newHead = request.Rewrite({head, original.Info.st_size});
    if (!newHead || *newHead == head) return Done(TReplaceStatus::Unchanged);
    if (newHead->size() != head.size())
        return Refusal(TReplaceStep::Rewrite, "the new header is not the size of the old one");

    if (request.BackupSuffix)
        if (auto stop = MakeBackup(folder.Get(), path->Name, original, *request.BackupSuffix))
            return *stop;
    std::optional<TemporaryFile> temporary = CreateTemporary(folder.Get(), path->Name, error);
    if (!temporary) return Failure(TReplaceStep::Create, error);
    if (auto stop = WriteNewFile(original, *newHead, *temporary)) return *stop;
    if (request.BeforeRename) request.BeforeRename();
    if (auto stop = VerifyUnchanged(folder.Get(), path->Name, original, head, *temporary))
        return *stop;

    if (::renameat(folder.Get(), temporary->Name().c_str(), folder.Get(), path->Name.c_str()) != 0)
        return Failure(TReplaceStep::Rename, LastError());
    temporary->Renamed();
    if (!SyncFd(folder.Get(), error)) {
        TReplaceOutcome outcome = Failure(TReplaceStep::SyncFolder, error);
        outcome.Renamed = true;
        return outcome;
    }
    return Done(TReplaceStatus::Replaced);
}

#endif
