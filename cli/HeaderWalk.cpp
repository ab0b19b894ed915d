#include "HeaderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "CheckedOutput.h"
#include "PathParts.h"
#include "Posix.h"
#include "ReadAhead.h"

namespace {

using Emit = std::function<bool(WalkItem&&)>;

bool EmitItem(const Emit& emit, std::string path, WalkItem::Origin origin, std::string problem = {},
              std::shared_ptr<const TFolderNames> folder = nullptr,
              std::shared_ptr<const Descriptor> at = nullptr) {
    WalkItem item;
    item.path = std::move(path);
    item.origin = origin;
    item.problem = std::move(problem);
    item.folder = std::move(folder);
    item.at = std::move(at);
    return emit(std::move(item));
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
unsigned char OwnType(DIR* listing, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type;
    struct stat info {};
    if (::fstatat(::dirfd(listing), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    if (S_ISDIR(info.st_mode)) return DT_DIR;
    if (S_ISREG(info.st_mode)) return DT_REG;
    if (S_ISLNK(info.st_mode)) return DT_LNK;
    return DT_UNKNOWN;
}

// Reads a listing to its end, keeping only the names that matter, so that a folder of many other
// files costs no memory: what the walk goes on with, and the names that may be image files.
std::error_code ReadListing(DIR* listing, WantedEntries& wanted, TFolderNames& folder) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) return errno == 0 ? std::error_code() : LastError();
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (MayNameImageFile(name)) folder.Names.emplace_back(name);
        const unsigned char type = OwnType(listing, *entry);
        if (type == DT_DIR)
            wanted.Add(name, true);
        else if ((type == DT_REG || type == DT_LNK) && IsHeaderFileName(name))
            wanted.Add(name, false);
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

// Lists the open folder `at` onto the stack of folders being walked; a listing that fails is
// named in its place. False when `emit` stopped the run.
bool EnterFolder(std::vector<WalkFrame>& stack, std::string directory,
                 std::shared_ptr<const Descriptor> at, const Emit& emit) {
    WalkFrame frame;
    frame.folder = std::make_shared<TFolderNames>();
    // The listing gets a descriptor of its own: closedir closes it, and `at` stays open.
    const int listed = ::dup(at->Get());
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (listing == nullptr) {
        frame.folder->Error = LastError();
        if (listed >= 0) ::close(listed);
    } else {
        frame.folder->Error = ReadListing(listing, frame.wanted, *frame.folder);
        ::closedir(listing);
    }
    if (frame.folder->Error &&
        !EmitItem(emit, directory, WalkItem::Origin::Problem, frame.folder->Error.message()))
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
bool WalkDirectory(std::string top, std::shared_ptr<const Descriptor> at, const Emit& emit) {
    std::vector<WalkFrame> stack;
    if (!EnterFolder(stack, std::move(top), std::move(at), emit)) return false;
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
            if (!EmitItem(emit, std::move(path), WalkItem::Origin::Entry, {}, frame.folder,
                          frame.at))
                return false;
            continue;
        }
        const int fd =
            ::openat(frame.at->Get(), std::string(name).c_str(), kFolderFlags | O_NOFOLLOW);
        const bool goOn =
            fd < 0
                ? EmitItem(emit, std::move(path), WalkItem::Origin::Problem, LastError().message())
                : EnterFolder(stack, std::move(path), std::make_shared<const Descriptor>(fd), emit);
        if (!goOn) return false;
    }
    return true;
}

// Under -r an argument is searched when it opens as a directory (following a link); anything
// else is read as a file, whose read then tells what went wrong.
bool ListArgument(const std::string& path, bool recursive, const Emit& emit) {
    if (path == "-") return EmitItem(emit, path, WalkItem::Origin::StandardInput);
    if (recursive)
        if (const int fd = ::open(path.c_str(), kFolderFlags); fd >= 0)
            return WalkDirectory(path, std::make_shared<const Descriptor>(fd), emit);
    return EmitItem(emit, path, WalkItem::Origin::Argument);
}

// Whether the consumer hands `item`, once read, to its consumer (rather than naming it on
// stderr or passing over it).
bool Reported(const WalkItem& item) {
    if (item.origin == WalkItem::Origin::Problem || item.read.Error) return false;
    const TPathKind kind = item.read.Kind;
    if (kind == TPathKind::Unopened || kind == TPathKind::Directory) return false;
    return item.origin != WalkItem::Origin::Entry || kind == TPathKind::Regular;
}

// How many readers prepare texts beside the consumer while reads are fast: one for each core
// the process may run on past the consumer's (at least one), since the texts take as long to
// make as the files to read.
unsigned EagerReaders(unsigned jobs) {
    cpu_set_t usable;
    const int cores = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 2;
    return std::min({static_cast<unsigned>(std::max(cores - 1, 1)), kMostEagerReaders, jobs});
}

}  // namespace

std::string WalkItem::OpenName() const {
    return at ? path.substr(path.rfind('/') + 1) : path;
}

std::string WalkItem::ReachablePath() const {
    if (!at || path.size() < PATH_MAX) return path;
    return "/proc/self/fd/" + std::to_string(at->Get()) + "/" + OpenName();
}

bool ListWalkItems(const std::vector<std::string>& files, bool recursive, const Emit& emit,
                   const WalkRefusals& refusals) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto refused = refusals.find(i);
        if (refused != refusals.end()
                ? !EmitItem(emit, files[i], WalkItem::Origin::Problem, refused->second)
                : !ListArgument(files[i], recursive, emit))
            return false;
    }
    return true;
}

double HeaderWalk::Read(WalkItem& item) const {
    const auto start = std::chrono::steady_clock::now();
    switch (item.origin) {
        case WalkItem::Origin::Argument:
        case WalkItem::Origin::Entry:
            item.read = item.at ? ReadHeaderFileAt(item.at->Get(), item.OpenName(), reads_.extent)
                                : ReadHeaderFile(item.path, reads_.extent);
            break;
        case WalkItem::Origin::StandardInput:
            item.read = ReadHeaderStream(stdin, reads_.extent);
            break;
        case WalkItem::Origin::Problem:
            return 0;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (reads_.images && item.origin != WalkItem::Origin::StandardInput &&
        item.read.Kind == TPathKind::Regular)
        item.image = imageFinder_.Find(item.ReachablePath(), std::move(item.folder));
    item.folder.reset();
    return took.count();
}

void HeaderWalk::Prepare(WalkItem& item) const {
    if (item.isPrepared) return;
    item.isPrepared = true;
    if (reads_.inTurn) {
        turns_.Wait(item.place);
        item.turns = &turns_;
    }
    if (preparer_ && Reported(item)) preparer_(item);
    item.PassTurn();
}

bool HeaderWalk::Run(const std::vector<std::string>& files, const WalkRefusals& refusals) {
    return jobs_ <= 1 ? RunInline(files, refusals) : RunAhead(files, refusals);
}

bool HeaderWalk::Consume(WalkItem& item) {
    Prepare(item);  // when no reader did
    if (item.origin == WalkItem::Origin::Problem) {
        Fail(item.path, item.problem);
        return true;
    }
    if (item.read.Kind == TPathKind::Unopened || item.read.Error) {
        Fail(item.path, item.read.Error.message());
        return true;
    }
    if (item.read.Kind == TPathKind::Directory && item.origin != WalkItem::Origin::Entry) {
        Fail(item.path, "Is a directory (use -r to search it for headers)");
        return true;
    }
    if (!Reported(item)) return true;  // found under -r, but no regular file
    return consumer_(item);
}

bool HeaderWalk::RunInline(const std::vector<std::string>& files, const WalkRefusals& refusals) {
    std::size_t places = 0;
    return ListWalkItems(
        files, recursive_,
        [&](WalkItem&& item) {
            item.place = places++;
            Read(item);
            return Consume(item);
        },
        refusals);
}

std::size_t HeaderWalk::Window(unsigned jobs) {
    return std::max<std::size_t>(256, std::size_t{4} * jobs);
}

bool HeaderWalk::RunAhead(const std::vector<std::string>& files, const WalkRefusals& refusals) {
    ReadAhead ahead([this](WalkItem& item) { return Read(item); },
                    [this](WalkItem& item) { Prepare(item); }, Window(jobs_), jobs_,
                    preparer_ ? EagerReaders(jobs_) : 0);
    bool goOn = true;
    {
        ThreadsOfRun threads(ahead);
        threads.Start([&] {
            std::vector<WalkItem> run;
            std::size_t places = 0;
            const bool listed = ListWalkItems(
                files, recursive_,
                [&](WalkItem&& item) {
                    item.place = places++;
                    run.push_back(std::move(item));
                    return run.size() < kRun || ahead.Append(run);
                },
                refusals);
            if (listed) ahead.Append(run);
            ahead.FinishListing();
        });
        for (unsigned i = 0; i < jobs_; ++i) threads.Start([&] { ahead.ReadUntilDone(); });
        ahead.Begin();

        for (std::size_t count; goOn && (count = ahead.WaitReady()) > 0;) {
            std::size_t done = 0;
            while (done < count && goOn) goOn = Consume(ahead.Item(done++));
            ahead.Release(done);
        }
    }
    ahead.RethrowFailure();
    return goOn;
}

void HeaderWalk::Fail(const std::string& path, const std::string& why) {
    Diagnose(path, why);
    ++failures_;
}
