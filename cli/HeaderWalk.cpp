#include "HeaderWalk.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "CheckedOutput.h"

namespace fs = std::filesystem;

namespace {

using Emit = std::function<bool(WalkItem&&)>;

// The entry's own type, links not followed. Where the directory listing carries the type (as on
// Linux and Windows) this costs no system call; entry.symlink_status() would always cost one.
fs::file_type OwnType(const fs::directory_entry& entry) {
    std::error_code ignored;
    if (entry.is_symlink(ignored)) return fs::file_type::symlink;
    if (entry.is_directory(ignored)) return fs::file_type::directory;
    if (entry.is_regular_file(ignored)) return fs::file_type::regular;
    return fs::file_type::unknown;
}

// Arguments and entries found under -r are read; the others are ready as they are listed.
bool NeedsRead(const WalkItem& item) {
    return item.origin == WalkItem::Origin::Argument || item.origin == WalkItem::Origin::Entry;
}

bool EmitItem(const Emit& emit, std::string path, WalkItem::Origin origin,
              std::string problem = {}) {
    WalkItem item;
    item.path = std::move(path);
    item.origin = origin;
    item.problem = std::move(problem);
    return emit(std::move(item));
}

// Depth first, each directory's entries in sorted order. Links to directories are not
// followed, so a loop of links cannot trap the walk.
bool WalkDirectory(const std::string& directory, const fs::directory_iterator& listing,
                   std::error_code error, const Emit& emit) {
    std::vector<std::pair<std::string, fs::directory_entry>> named;
    for (fs::directory_iterator it = listing, end; !error && it != end; it.increment(error))
        named.emplace_back(it->path().filename().string(), *it);
    if (error && !EmitItem(emit, directory, WalkItem::Origin::Problem, error.message()))
        return false;
    std::sort(named.begin(), named.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, entry] : named) {
        const fs::file_type type = OwnType(entry);
        bool goOn = true;
        if (type == fs::file_type::directory) {
            const std::string path = entry.path().string();
            std::error_code listError;
            goOn = WalkDirectory(path, fs::directory_iterator(path, listError), listError, emit);
        } else if ((type == fs::file_type::regular || type == fs::file_type::symlink) &&
                   HasHeaderExtension(name)) {
            goOn = EmitItem(emit, entry.path().string(), WalkItem::Origin::Entry);
        }
        if (!goOn) return false;
    }
    return true;
}

// Under -r an argument is searched when it lists as a directory (following a link);
// anything else is read as a file, whose read then tells what went wrong.
bool ListArgument(const std::string& path, bool recursive, const Emit& emit) {
    if (path == "-") return EmitItem(emit, path, WalkItem::Origin::StandardInput);
    if (recursive) {
        std::error_code error;
        fs::directory_iterator listing(path, error);
        if (!error) return WalkDirectory(path, listing, error, emit);
    }
    return EmitItem(emit, path, WalkItem::Origin::Argument);
}

}  // namespace

bool ListWalkItems(const std::vector<std::string>& files, bool recursive, const Emit& emit) {
    for (const std::string& path : files)
        if (!ListArgument(path, recursive, emit)) return false;
    return true;
}

void ReadWalkItem(WalkItem& item, bool withImage) {
    if (!NeedsRead(item)) return;
    item.read = ReadHeaderFile(item.path);
    if (withImage && item.read.Kind == TPathKind::Regular) item.image = FindImageFile(item.path);
}

namespace {

// Whether the consumer hands `item`, once read, to its consumer (rather than naming it on
// stderr or passing over it).
bool Reported(const WalkItem& item) {
    const TPathKind kind = item.read.Kind;
    if (kind == TPathKind::Unopened || kind == TPathKind::Directory) return false;
    return item.origin != WalkItem::Origin::Entry || kind == TPathKind::Regular;
}

}  // namespace

void HeaderWalk::Prepare(WalkItem& item) const {
    if (!preparer_ || item.isPrepared || !Reported(item)) return;
    preparer_(item);
    item.isPrepared = true;
}

bool HeaderWalk::Run(const std::vector<std::string>& files) {
    return jobs_ <= 1 ? RunInline(files) : RunAhead(files);
}

bool HeaderWalk::Consume(WalkItem& item) {
    using Origin = WalkItem::Origin;
    if (item.origin == Origin::Problem) {
        Fail(item.path, item.problem);
        return true;
    }
    if (item.origin == Origin::StandardInput) item.read = ReadHeaderStream(stdin);  // no image
    if (item.read.Kind == TPathKind::Unopened) {
        Fail(item.path, item.read.Error.message());
        return true;
    }
    if (item.read.Kind == TPathKind::Directory && item.origin != Origin::Entry) {
        Fail(item.path, "Is a directory (use -r to search it for .hdr files)");
        return true;
    }
    if (!Reported(item)) return true;  // found under -r, but no regular file
    Prepare(item);                     // when no reader did
    return consumer_(item);
}

bool HeaderWalk::RunInline(const std::vector<std::string>& files) {
    return ListWalkItems(files, recursive_, [this](WalkItem&& item) {
        ReadWalkItem(item, withImages_);
        return Consume(item);
    });
}

namespace {

// Items the lister hands over at once.
constexpr std::size_t kListerRun = 64;

// The items in flight: the lister appends, the readers fill them in any order, the consumer
// takes them in order. A slot is reused only after it was consumed. Readers claim and the
// consumer takes runs of items under one lock, and a wake-up is sent only to a waiting thread,
// so that a page-cache run pays little for the threads.
class ReadAhead {
public:
    // Each item is read, then prepared; eagerReaders start at once, the others only when reads
    // prove slow.
    ReadAhead(std::size_t window, bool withImages, std::function<void(WalkItem&)> prepare,
              unsigned eagerReaders)
        : slots_(window),
          ready_(window, false),
          withImages_(withImages),
          prepare_(std::move(prepare)),
          eagerReaders_(eagerReaders) {}

    // The lister: appends a run of items under one lock, waiting for room as it goes; false
    // once the run stopped. Runs rather than single items keep the lock quiet.
    bool Append(std::vector<WalkItem>& items) {
        std::unique_lock lock(mutex_);
        for (WalkItem& item : items) {
            listerWaits_ = true;
            room_.wait(lock, [&] { return stopped_ || appended_ - consumed_ < slots_.size(); });
            listerWaits_ = false;
            if (stopped_) return false;
            const std::size_t slot = appended_ % slots_.size();
            slots_[slot] = std::move(item);
            ready_[slot] = !NeedsRead(slots_[slot]);
            ++appended_;
        }
        items.clear();
        eagerWork_.notify_all();
        if (idleReaders_ > 0 && slowReads_) work_.notify_all();
        // The consumer may be waiting for the next item, to read it itself.
        if (consumerWaits_) done_.notify_one();
        return true;
    }

    void FinishListing() {
        std::lock_guard lock(mutex_);
        listed_ = true;
        WakeEveryone();
    }

    void Stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        WakeEveryone();
    }

    // A reader: claims a run of items and reads them outside the lock; the slots are its own
    // until they are marked ready. Reads served from the page cache gain nothing from more
    // threads, which then only contend in the kernel: so only the eager readers start at once,
    // and the others wait until reads prove slow, which is the disk or the network making them
    // wait.
    void ReadUntilDone(unsigned reader) {
        std::unique_lock lock(mutex_);
        for (;;) {
            const bool eager = reader < eagerReaders_;
            ++idleReaders_;
            (eager ? eagerWork_ : work_).wait(lock, [&] {
                return stopped_ || ((eager || slowReads_) && (listed_ || claimed_ < appended_));
            });
            --idleReaders_;
            if (stopped_ || claimed_ == appended_) return;
            const std::size_t first = ReadRun(lock);
            if (consumerWaits_ && first <= consumed_) done_.notify_one();
        }
    }

    // The consumer: how many items from the next one in order are ready (0 when none is left).
    // While the next one is not ready and some item is not yet taken, the consumer reads and
    // prepares a run itself rather than wait: no core idles while there is work.
    std::size_t WaitReady() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopped_) return 0;
            const std::size_t next = consumed_ % slots_.size();
            if (consumed_ < appended_ && ready_[next]) break;
            // Once reads prove slow the readers are many, and the consumer takes only the
            // next run, so that it does not sit on a slow read while ready files wait.
            if (claimed_ < appended_ && (!slowReads_ || claimed_ == consumed_)) {
                ReadRun(lock);
                continue;
            }
            if (listed_ && consumed_ == appended_) return 0;
            consumerWaits_ = true;
            done_.wait(lock);
            consumerWaits_ = false;
        }
        std::size_t count = 0;
        while (consumed_ + count < appended_ && ready_[(consumed_ + count) % slots_.size()])
            ++count;
        return count;
    }

    WalkItem& Item(std::size_t offset) { return slots_[(consumed_ + offset) % slots_.size()]; }

    void Release(std::size_t count) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t slot = (consumed_ + i) % slots_.size();
            slots_[slot] = WalkItem();
            ready_[slot] = false;
        }
        consumed_ += count;
        // The lister is woken for room for a run of items, not for each freed slot.
        if (listerWaits_ && slots_.size() - (appended_ - consumed_) >= kListerRun)
            room_.notify_one();
    }

private:
    void WakeEveryone() {
        room_.notify_all();
        work_.notify_all();
        eagerWork_.notify_all();
        done_.notify_all();
    }

    // Claims the next run of items, reads them with the lock released and marks them ready;
    // returns the first one's place in the order. While reads are fast the run is prepared too,
    // so that two cores share the work; once they are slow the threads wait on the storage, and
    // the consumer prepares each item, in its turn. Only the reads are timed.
    std::size_t ReadRun(std::unique_lock<std::mutex>& lock) {
        const std::size_t first = claimed_;
        const std::size_t count = std::min(kClaim, appended_ - claimed_);
        const bool prepare = !slowReads_;
        // Items that need no read are ready from the start and may be consumed, and their
        // slots reused, at any moment: the run leaves them alone.
        std::array<bool, kClaim> mine{};
        std::size_t reads = 0;
        for (std::size_t i = 0; i < count; ++i) {
            mine[i] = !ready_[(first + i) % slots_.size()];
            if (mine[i]) ++reads;
        }
        claimed_ += count;
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < count; ++i)
            if (mine[i]) ReadWalkItem(slots_[(first + i) % slots_.size()], withImages_);
        const auto took = std::chrono::steady_clock::now() - start;
        for (std::size_t i = 0; prepare && i < count; ++i)
            if (mine[i]) prepare_(slots_[(first + i) % slots_.size()]);
        lock.lock();
        if (reads > 0) NoteReads(reads, took);
        for (std::size_t i = 0; i < count; ++i)
            if (mine[i]) ready_[(first + i) % slots_.size()] = true;
        return first;
    }

    // Under the lock: counts a run of reads, and wakes every reader once half of many runs were
    // slow; one slow run may be a thread that lost its core, or the first touch of a folder.
    void NoteReads(std::size_t count, std::chrono::steady_clock::duration took) {
        ++runs_;
        if (took > count * kSlowRead) ++slowRuns_;
        if (!slowReads_ && runs_ >= kRunsToJudge && slowRuns_ * 2 >= runs_) {
            slowReads_ = true;
            work_.notify_all();
        }
    }

    static constexpr std::size_t kClaim = 16;
    // A read from the page cache takes a few microseconds; one from a disk, far more.
    static constexpr std::chrono::microseconds kSlowRead{50};
    static constexpr std::size_t kRunsToJudge = 4;

    std::vector<WalkItem> slots_;
    std::vector<bool> ready_;
    bool withImages_;
    std::function<void(WalkItem&)> prepare_;
    unsigned eagerReaders_;
    std::size_t appended_ = 0, claimed_ = 0, consumed_ = 0;
    unsigned idleReaders_ = 0;
    std::size_t runs_ = 0, slowRuns_ = 0;
    bool listed_ = false, stopped_ = false, consumerWaits_ = false, slowReads_ = false;
    bool listerWaits_ = false;
    std::mutex mutex_;
    // Eager readers wait on a variable of their own, so that waking them wakes no other.
    std::condition_variable room_, work_, eagerWork_, done_;
};

}  // namespace

bool HeaderWalk::RunAhead(const std::vector<std::string>& files) {
    // A preparer has work worth a second core even when reads are fast: one reader then starts
    // at once.
    ReadAhead ahead(
        std::max<std::size_t>(kWindow, jobs_ * 64), withImages_,
        [this](WalkItem& item) { Prepare(item); }, preparer_ ? 1 : 0);
    std::thread lister([&] {
        std::vector<WalkItem> run;
        const bool listed = ListWalkItems(files, recursive_, [&](WalkItem&& item) {
            run.push_back(std::move(item));
            return run.size() < kListerRun || ahead.Append(run);
        });
        if (listed) ahead.Append(run);
        ahead.FinishListing();
    });
    std::vector<std::thread> readers;
    for (unsigned i = 0; i < jobs_; ++i) readers.emplace_back([&, i] { ahead.ReadUntilDone(i); });

    bool goOn = true;
    // consumed_ only moves in Release, so Item(i) stays the i-th ready item meanwhile.
    for (std::size_t count; goOn && (count = ahead.WaitReady()) > 0;) {
        std::size_t done = 0;
        while (done < count && goOn) goOn = Consume(ahead.Item(done++));
        ahead.Release(done);
    }
    ahead.Stop();
    lister.join();
    for (std::thread& reader : readers) reader.join();
    return goOn;
}

void HeaderWalk::Fail(const std::string& path, const std::string& why) {
    Diagnose(path, why);
    ++failures_;
}
