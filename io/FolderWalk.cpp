#include "FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "PathParts.h"

namespace {

bool EmitItem(const TFoundEmit& emit, std::string path, TFoundOrigin origin,
              std::string problem = {}, std::shared_ptr<const TFolderNames> folder = nullptr,
              std::shared_ptr<const Descriptor> at = nullptr) {
    return emit({std::move(path), origin, std::move(problem), std::move(folder), std::move(at)});
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;

std::string Joined(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (!path.ends_with('/')) path.push_back('/');
    return path.append(name);
}

// The entries of a directory that the walk goes on with: directories to descend into, and .hdr
// names that are regular files or links (whose read then tells what they lead to). The names
// lie end to end in one string, a few bytes each beyond their text, since a folder may hold a
// great many.
class WantedEntries {
public:
    void Add(std::string_view name, bool directory) {
        entries_.push_back({names_.size(), name.size(), directory});
        names_.append(name);
    }
    void Sort() {
        std::sort(entries_.begin(), entries_.end(),
                  [this](const Entry& a, const Entry& b) { return Name(a) < Name(b); });
    }
    std::size_t Size() const { return entries_.size(); }
    std::string_view NameAt(std::size_t i) const { return Name(entries_[i]); }
    bool IsDirectoryAt(std::size_t i) const { return entries_[i].directory; }

private:
    struct Entry {
        std::size_t start;
        std::size_t size : 63;
        bool directory : 1;
    };
    std::string_view Name(const Entry& entry) const {
        return std::string_view(names_).substr(entry.start, entry.size);
    }

    std::string names_;
    std::vector<Entry> entries_;
};

// The entry's own type, links not followed: the listing tells it on most file systems, a stat
// on the others.
unsigned char OwnType(int folder, const char* name, unsigned char type) {
    if (type != DT_UNKNOWN) return type;
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISDIR(info.st_mode)) return DT_DIR;
    if (S_ISREG(info.st_mode)) return DT_REG;
    if (S_ISLNK(info.st_mode)) return DT_LNK;
    return DT_UNKNOWN;
}

// Keeps an entry of the open folder `at` if it matters: what the walk goes on with, and the
// names that may be image files.
void TakeEntry(int at, const char* entryName, unsigned char entryType, WantedEntries& wanted,
               TFolderNames& folder) {
    const std::string_view name = entryName;
    if (name == "." || name == "..") return;
    if (MayNameImageFile(name)) folder.Names.emplace_back(name);
    const unsigned char type = OwnType(at, entryName, entryType);
    if (type == DT_DIR)
        wanted.Add(name, true);
    else if ((type == DT_REG || type == DT_LNK) && IsHeaderFileName(name))
        wanted.Add(name, false);
}

// Reads a listing to its end, keeping only the names that matter, so that a folder of many other
// files costs no memory.
std::error_code ReadListing(DIR* listing, WantedEntries& wanted, TFolderNames& folder) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) return errno == 0 ? std::error_code() : LastError();
        TakeEntry(::dirfd(listing), entry->d_name, entry->d_type, wanted, folder);
    }
}

// A folder being walked: its entries in sorted order and the next one to go on with.
struct WalkFrame {
    std::string directory;
    std::shared_ptr<const Descriptor> at;
    std::shared_ptr<TFolderNames> folder;
    WantedEntries wanted;
    std::size_t next = 0;
};

// Lists the open folder `at` into `frame`.
std::error_code ListFolder(const Descriptor& at, WalkFrame& frame) {
    // The listing gets a descriptor of its own: closedir closes it, and `at` stays open.
    const int listed = ::dup(at.Get());
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (listing == nullptr) {
        const std::error_code error = LastError();
        if (listed >= 0) ::close(listed);
        return error;
    }
    const std::error_code error = ReadListing(listing, frame.wanted, *frame.folder);
    ::closedir(listing);
    return error;
}

// Lists the open folder `at` onto the stack of folders being walked, or takes a listing of it
// that was made already; a listing that fails is named in its place. False when `emit` stopped
// the run.
bool EnterFolder(std::vector<WalkFrame>& stack, std::string directory,
                 std::shared_ptr<const Descriptor> at, const TFoundEmit& emit,
                 const TListingSource& taken) {
    WalkFrame frame;
    frame.folder = std::make_shared<TFolderNames>();
    if (std::vector<TWalkEntry> entries; taken && taken(directory, entries)) {
        for (const TWalkEntry& entry : entries)
            TakeEntry(at->Get(), entry.Name.c_str(), entry.Type, frame.wanted, *frame.folder);
    } else {
        frame.folder->Error = ListFolder(*at, frame);
    }
    if (frame.folder->Error &&
        !EmitItem(emit, directory, TFoundOrigin::Problem, frame.folder->Error.message()))
        return false;
    frame.wanted.Sort();
    std::sort(frame.folder->Names.begin(), frame.folder->Names.end());
    frame.directory = std::move(directory);
    frame.at = std::move(at);
    stack.push_back(std::move(frame));
    return true;
}

// Depth first, each directory's entries in sorted order, with a stack of its own rather than
// the thread's, so that no depth can overflow it. Links to directories are not followed, so a
// loop of links cannot trap the walk; a folder is opened from its parent's descriptor without
// following a link, since the listing said it was none.
bool WalkDirectory(std::string top, std::shared_ptr<const Descriptor> at, const TFoundEmit& emit,
                   const TListingSource& taken) {
    std::vector<WalkFrame> stack;
    if (!EnterFolder(stack, std::move(top), std::move(at), emit, taken)) return false;
    while (!stack.empty()) {
        WalkFrame& frame = stack.back();
        if (frame.next == frame.wanted.Size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t entry = frame.next++;
        const std::string_view name = frame.wanted.NameAt(entry);
        std::string path = Joined(frame.directory, name);
        if (!frame.wanted.IsDirectoryAt(entry)) {
            if (!EmitItem(emit, std::move(path), TFoundOrigin::Entry, {}, frame.folder, frame.at))
                return false;
            continue;
        }
        const int fd =
            ::openat(frame.at->Get(), std::string(name).c_str(), kFolderFlags | O_NOFOLLOW);
        const bool goOn =
            fd < 0 ? EmitItem(emit, std::move(path), TFoundOrigin::Problem, LastError().message())
                   : EnterFolder(stack, std::move(path), std::make_shared<const Descriptor>(fd),
                                 emit, taken);
        if (!goOn) return false;
    }
    return true;
}

}  // namespace

bool WalkWantsEntry(std::string_view name, unsigned char type) {
    return type == DT_DIR || type == DT_UNKNOWN || IsHeaderFileName(name) || MayNameImageFile(name);
}

bool FindFiles(const std::string& path, bool recursive, const TFoundEmit& emit,
               const TListingSource& listed) {
    if (path == "-") return EmitItem(emit, path, TFoundOrigin::StandardInput);
    if (recursive)
        if (const int fd = ::open(path.c_str(), kFolderFlags); fd >= 0)
            return WalkDirectory(path, std::make_shared<const Descriptor>(fd), emit, listed);
    return EmitItem(emit, path, TFoundOrigin::Argument);
}
