#include "HeaderWalk.h"

#include <dirent.h>
#include <fcntl.h>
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

namespace {

using Emit = std::function<bool(WalkItem&&)>;

bool EmitItem(const Emit& emit, std::string path, WalkItem::Origin origin, std::string problem = {},
              std::shared_ptr<const TFolderNames> folder = nullptr,
              std::shared_ptr<const WalkFolder> at = nullptr) {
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
    std::shared_ptr<const WalkFolder> at;
    std::shared_ptr<TFolderNames> folder;
    WantedEntries wanted;
    std::size_t next = 0;
};

// Lists the open folder `at` onto the stack of folders being walked; a listing that fails is
// named in its place. False when `emit` stopped the run.
bool EnterFolder(std::vector<WalkFrame>& stack, std::string directory,
                 std::shared_ptr<const WalkFolder> at, const Emit& emit) {
    WalkFrame frame;
    frame.folder = std::make_shared<TFolderNames>();
    // The listing gets a descriptor of its own: closedir closes it, and `at` stays open.
    const int listed = ::dup(at->Fd());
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
bool WalkDirectory(std::string top, std::shared_ptr<const WalkFolder> at, const Emit& emit) {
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
            ::openat(frame.at->Fd(), std::string(name).c_str(), kFolderFlags | O_NOFOLLOW);
        const bool goOn =
            fd < 0
                ? EmitItem(emit, std::move(path), WalkItem::Origin::Problem, LastError().message())
                : EnterFolder(stack, std::move(path), std::make_shared<const WalkFolder>(fd), emit);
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
            return WalkDirectory(path, std::make_shared<const WalkFolder>(fd), emit);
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

}  // namespace

WalkFolder::~WalkFolder() {
    ::close(fd_);
}

std::string WalkItem::OpenName() const {
    return at ? path.substr(path.rfind('/') + 1) : path;
}

std::string WalkItem::ReachablePath() const {
    if (!at || path.size() < PATH_MAX) return path;
    return "/proc/self/fd/" + std::to_string(at->Fd()) + "/" + OpenName();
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
            item.read = item.at ? ReadHeaderFileAt(item.at->Fd(), item.OpenName(), reads_.extent)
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

namespace {

// Items the lister hands over at once, and the longest run a thread claims while reads are
// fast: runs rather than single items keep the lock quiet.
constexpr std::size_t kRun = 64;
constexpr std::size_t kFastClaim = 16;
// While reads are fast, how far past the consumer items are claimed: they are prepared as they
// are read, and their texts are what takes memory.
constexpr std::size_t kFastAhead = 8 * kFastClaim;

// The files in flight, in the order of the run: the lister appends, readers and the consumer
// claim the next items in that order and read them, the consumer takes the ready ones in order.
// Every item passes through the same claim, so an item is consumed only after its read, and a
// slot is reused only after it was consumed.
//
// Reads served from the page cache gain nothing from more threads, which then only contend in
// the kernel: while reads are fast, only the eager readers (one, when there is text to prepare)
// help the consumer. Once half of the last eight runs of reads were slow, which is the disk or
// the network making them wait, every reader reads, one file at a time; when reads turn fast
// again, the others rest.
class ReadAhead {
public:
    ReadAhead(const HeaderWalk& walk, std::size_t window, unsigned readers, unsigned eager)
        : walk_(walk), slots_(window), ready_(window, 0), readers_(readers), eager_(eager) {}

    // The lister: appends a run of items, waiting for room as it goes; false once stopped.
    bool Append(std::vector<WalkItem>& items) {
        std::unique_lock lock(mutex_);
        for (WalkItem& item : items) {
            room_.wait(lock, [&] { return stopped_ || appended_ - consumed_ < slots_.size(); });
            if (stopped_) return false;
            slots_[Slot(appended_++)] = std::move(item);
        }
        items.clear();
        if (Slow())
            work_.notify_all();
        else
            work_.notify_one();
        readyOrWork_.notify_one();  // the consumer may be waiting for something to read
        return true;
    }

    void FinishListing() {
        std::lock_guard lock(mutex_);
        listed_ = true;
        WakeEveryone();
    }

    // Ends the run for every thread; the first failure given is kept for Rethrow.
    void Stop(std::exception_ptr failure = nullptr) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = failure;
        stopped_ = true;
        WakeEveryone();
    }

    void RethrowFailure() {
        if (failure_) std::rethrow_exception(failure_);
    }

    // Lets the readers and the consumer read, once every thread of the run has started: a run
    // that cannot start all of its threads ends before any file was read, and so before any
    // was edited.
    void Begin() {
        std::lock_guard lock(mutex_);
        begun_ = true;
        WakeEveryone();
    }

    // A reader: claims runs of items and reads them until none is left.
    void ReadUntilDone() {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stopped_ || begun_; });
        for (;;) {
            work_.wait(lock, [&] {
                return stopped_ || (listed_ && claimed_ == appended_) ||
                       (claimed_ < appended_ && busy_ < AllowedReaders() && MayClaimAhead());
            });
            if (stopped_ || claimed_ == appended_) return;
            ++busy_;
            ReadRun(lock);
            --busy_;
        }
    }

    // The consumer: how many items from the next one in order are ready, up to a run (0 when
    // none is left).
    // While the next one is not ready, the consumer reads a run itself rather than wait; once
    // reads are slow, only the next one, so that it does not sit on a slow read while ready
    // files wait.
    std::size_t WaitReady() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopped_) return 0;
            if (consumed_ < appended_ && ready_[Slot(consumed_)]) break;
            if (claimed_ < appended_ && (Slow() ? claimed_ == consumed_ : MayClaimAhead())) {
                ReadRun(lock);
                continue;
            }
            if (listed_ && consumed_ == appended_) return 0;
            readyOrWork_.wait(lock);
        }
        // At most a run at a time: the consumer prepares what no reader did, and the texts of a
        // taken batch stay until it is released.
        std::size_t count = 1;
        while (count < kRun && consumed_ + count < appended_ && ready_[Slot(consumed_ + count)])
            ++count;
        return count;
    }

    // The offset-th ready item; consumed_ only moves in Release.
    WalkItem& Item(std::size_t offset) { return slots_[Slot(consumed_ + offset)]; }

    void Release(std::size_t count) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < count; ++i) {
            WalkItem& slot = slots_[Slot(consumed_)];
            // Moved out and dropped, so that its texts' memory goes with it: assigning an empty
            // item would keep their capacity in the slot.
            { const WalkItem dropped = std::move(slot); }
            slot = WalkItem();
            ready_[Slot(consumed_++)] = 0;
        }
        if (slots_.size() - (appended_ - consumed_) >= kRun) room_.notify_one();
        work_.notify_one();  // a reader may wait for the consumer to catch up
    }

private:
    std::size_t Slot(std::size_t place) const { return place % slots_.size(); }

    bool Slow() const { return std::popcount(slowRuns_) >= 4; }

    unsigned AllowedReaders() const { return Slow() ? readers_ : eager_; }

    bool MayClaimAhead() const { return Slow() || claimed_ - consumed_ < kFastAhead; }

    void WakeEveryone() {
        room_.notify_all();
        work_.notify_all();
        readyOrWork_.notify_all();
    }

    // Claims the next run of items, reads them with the lock released and marks them ready.
    // While reads are fast the run is prepared too, so that two cores share the work; once they
    // are slow the threads wait on the storage, and the consumer prepares each item in its turn.
    void ReadRun(std::unique_lock<std::mutex>& lock) {
        const bool slow = Slow();
        const std::size_t first = claimed_;
        const std::size_t count = std::min(slow ? 1 : kFastClaim, appended_ - claimed_);
        claimed_ += count;
        lock.unlock();
        double took = 0;
        for (std::size_t i = 0; i < count; ++i) took += walk_.Read(slots_[Slot(first + i)]);
        for (std::size_t i = 0; !slow && i < count; ++i) walk_.Prepare(slots_[Slot(first + i)]);
        lock.lock();
        NoteRun(took / static_cast<double>(count));
        for (std::size_t i = 0; i < count; ++i) ready_[Slot(first + i)] = 1;
        if (first == consumed_) readyOrWork_.notify_one();
    }

    // A read from the page cache takes a few microseconds; one from a disk, far more. One slow
    // run may be a thread that lost its core, or the first touch of a folder: so the last eight
    // runs decide.
    void NoteRun(double secondsPerRead) {
        constexpr double kSlowRead = 50e-6;
        const bool wasSlow = Slow();
        slowRuns_ = static_cast<std::uint8_t>(slowRuns_ << 1 | (secondsPerRead > kSlowRead));
        if (!wasSlow && Slow()) work_.notify_all();
    }

    const HeaderWalk& walk_;
    std::vector<WalkItem> slots_;
    std::vector<char> ready_;  // per slot: read (and perhaps prepared), to be consumed
    const unsigned readers_;
    const unsigned eager_;
    std::size_t appended_ = 0, claimed_ = 0, consumed_ = 0;
    unsigned busy_ = 0;          // readers reading a run
    std::uint8_t slowRuns_ = 0;  // the last eight runs, a bit set for each slow one
    bool listed_ = false, stopped_ = false, begun_ = false;
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable room_, work_, readyOrWork_;
};

// Stops the run and joins its threads however the consumer leaves, so that no thread outlives
// the run and no exception ends the process through std::terminate.
class ThreadsOfRun {
public:
    explicit ThreadsOfRun(ReadAhead& ahead) : ahead_(ahead) {}
    ~ThreadsOfRun() {
        ahead_.Stop();
        for (std::thread& thread : threads_) thread.join();
    }

    // Starts `body` on a thread of its own; an exception it throws stops the run.
    template <typename Body>
    void Start(Body body) {
        try {
            threads_.emplace_back([this, body] {
                try {
                    body();
                } catch (...) {
                    ahead_.Stop(std::current_exception());
                }
            });
        } catch (const std::system_error& error) {
            throw std::runtime_error("cannot start a reader thread: " + error.code().message());
        }
    }

private:
    ReadAhead& ahead_;
    std::vector<std::thread> threads_;
};

}  // namespace

bool HeaderWalk::RunAhead(const std::vector<std::string>& files, const WalkRefusals& refusals) {
    ReadAhead ahead(*this, Window(jobs_), jobs_, preparer_ ? 1 : 0);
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
