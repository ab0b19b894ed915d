#include "PosixSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "AnnexKey.h"
#include "ImageFile.h"

namespace {

constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A folder's entries are reached through the folder's descriptor by their names alone.
constexpr std::string_view kFolderItself = ".";

int FolderOf(const TLocation& location) {
    return location.At ? location.At->Get() : AT_FDCWD;
}

// The errors that say nothing is there, as opposed to something there that cannot be reached.
bool NamesNothing(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

TSourceFacts FailedFacts(int error) {
    TSourceFacts facts;
    facts.Kind = NamesNothing(error) ? TSourceKind::Missing : TSourceKind::Unreadable;
    facts.Problem = TSourceProblem::Of(ErrnoError(error));
    return facts;
}

class TLocalFile : public TSourceFile {
public:
    // `fd` is read; `owned`, when valid, is it, closed with the file.
    TLocalFile(TSourceFacts facts, int fd, Descriptor owned)
        : TSourceFile(std::move(facts)), fd_(fd), owned_(std::move(owned)) {}

    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into,
                       TSourceProblem& problem) override {
        if (fd_ < 0 || offset >= facts_.Size) return 0;
        // No further than the size that fstat gave: a read past it would only find the end, at
        // the cost of a system call that every small file would pay.
        into = into.first(
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), facts_.Size - offset)));
        std::error_code error;
        const std::size_t got = ReadFullyAt(fd_, static_cast<std::int64_t>(offset), into, error);
        if (error) problem = TSourceProblem::Of(error);
        return got;
    }

    bool ReadsAtOnce() const override { return true; }
    void WillReadInOrder() override {
        if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }

private:
    int fd_;
    Descriptor owned_;
};

std::unique_ptr<TSourceFile> Opened(TSourceFacts facts, Descriptor fd = Descriptor()) {
    const int read = fd.Valid() ? fd.Get() : -1;
    return std::make_unique<TLocalFile>(std::move(facts), read, std::move(fd));
}

TSourceFacts RegularFacts(const struct stat& info) {
    TSourceFacts facts;
    facts.Kind = TSourceKind::Regular;
    facts.Size = static_cast<std::uint64_t>(info.st_size);
    facts.SizeKnown = true;
    return facts;
}

// The key of the annex that the link at `name` leads into, if it is such a link.
std::optional<TAnnexKey> AnnexKeyOfLink(int folder, const std::string& name) {
    std::string target(4096, '\0');
    const ssize_t size = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (size < 0 || static_cast<std::size_t>(size) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(size));
    return AnnexKeyOfLinkTarget(target);
}

// A link whose target is not there: content an annex has not fetched, or a link to nothing.
TSourceFacts BrokenLinkFacts(int folder, const std::string& name, int error) {
    std::optional<TAnnexKey> key = error == ENOENT ? AnnexKeyOfLink(folder, name) : std::nullopt;
    if (!key) return FailedFacts(error);
    TSourceFacts facts;
    facts.Kind = TSourceKind::AnnexedAbsent;
    facts.SizeKnown = key->Size.has_value();
    facts.Size = key->Size.value_or(0);
    facts.AnnexKey = std::move(key->Text);
    return facts;
}

TSourceFacts KindFacts(mode_t mode) {
    TSourceFacts facts;
    facts.Kind = S_ISDIR(mode) ? TSourceKind::Folder : TSourceKind::Special;
    if (facts.Kind == TSourceKind::Special) facts.SpecialKind = FileKindOfMode(mode);
    return facts;
}

// The entry's own type, links not followed: the listing tells it on most file systems, a stat
// on the others.
void TellEntryType(DIR* listing, const dirent& entry, TListedEntry& item) {
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(::dirfd(listing), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISDIR(info.st_mode)   ? DT_DIR
                   : S_ISLNK(info.st_mode) ? DT_LNK
                   : S_ISREG(info.st_mode) ? DT_REG
                                           : DT_FIFO;
    }
    item.Folder = type == DT_DIR;
    item.Link = type == DT_LNK;
    item.Special = type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

}  // namespace

std::unique_ptr<TSourceFile> TPosixSource::Open(const TLocation& location) {
    const int folder = FolderOf(location);
    const std::string& name = location.Reach;
    // O_NONBLOCK: a FIFO opens at once, without waiting for a writer, and is never read.
    Descriptor fd(::openat(folder, name.c_str(), kFileFlags));
    struct stat info {};
    if (!fd.Valid()) {
        const int error = errno;
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode))
            return Opened(BrokenLinkFacts(folder, name, error));
        // A socket cannot be opened at all; its kind is still worth naming, beside why.
        if (::fstatat(folder, name.c_str(), &info, 0) == 0 && !S_ISREG(info.st_mode)) {
            TSourceFacts facts = KindFacts(info.st_mode);
            facts.Problem = TSourceProblem::Of(ErrnoError(error));
            return Opened(std::move(facts));
        }
        return Opened(FailedFacts(error));
    }
    if (::fstat(fd.Get(), &info) != 0) return Opened(FailedFacts(errno));
    if (!S_ISREG(info.st_mode)) return Opened(KindFacts(info.st_mode));
    return Opened(RegularFacts(info), std::move(fd));
}

std::unique_ptr<TSourceFile> OpenedDescriptor(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Opened(FailedFacts(errno));
    if (!S_ISREG(info.st_mode)) return Opened(KindFacts(info.st_mode));
    return std::make_unique<TLocalFile>(RegularFacts(info), fd, Descriptor());
}

TByteSource& LocalSource() {
    static TPosixSource source;
    return source;
}

TFolderListing TPosixSource::List(const TLocation& folder, const TListFilter& keep) {
    TFolderListing listing;
    Descriptor fd(::openat(FolderOf(folder), folder.Reach.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) {
        listing.Problem = TSourceProblem::Of(LastError());
        return listing;
    }
    // Its entries are reached through it from here on, whether or not its listing can be read.
    const auto held = std::make_shared<const Descriptor>(std::move(fd));
    listing.Folder = {folder.Shown, std::string(kFolderItself), held};
    // The listing reads from a descriptor of its own, which closedir closes.
    const int listed = ::dup(held->Get());
    DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (entries == nullptr) {
        listing.Problem = TSourceProblem::Of(LastError());
        if (listed >= 0) ::close(listed);
        return listing;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (entry == nullptr) {
            if (errno != 0) listing.Problem = TSourceProblem::Of(LastError());
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        TListedEntry item;
        item.Name = name;
        TellEntryType(entries, *entry, item);
        if (!keep || keep(item)) listing.Entries.push_back(std::move(item));
    }
    ::closedir(entries);
    std::sort(listing.Entries.begin(), listing.Entries.end(),
              [](const TListedEntry& a, const TListedEntry& b) { return a.Name < b.Name; });
    return listing;
}

TLocation TPosixSource::SiblingLocation(const TLocation& beside, std::string_view name) const {
    return {WithLastPart(beside.Shown, name), WithLastPart(beside.Reach, name), beside.At};
}

TLocation TPosixSource::InsideLocation(const TLocation& folder, std::string_view name) const {
    const std::string reach =
        folder.Reach == kFolderItself ? std::string(name) : WithPartAdded(folder.Reach, name);
    return {WithPartAdded(folder.Shown, name), reach, folder.At};
}

TLocation InOpenFolder(int folder, std::string name) {
    // The folder is borrowed: the location's hold on it gives it back without closing it.
    std::shared_ptr<const Descriptor> at(new Descriptor(folder), [](const Descriptor* held) {
        auto* borrowed = const_cast<Descriptor*>(held);
        borrowed->Release();
        delete borrowed;
    });
    return {name, std::move(name), std::move(at)};
}
