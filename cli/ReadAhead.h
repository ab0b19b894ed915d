#pragma once
// The hand-off between the threads of a run, apart from files and folders: a lister appends
// items in the order of the run, reader threads claim runs of them, read and prepare them through
// callbacks, and the consumer takes them back in that order. A test drives it with callbacks of
// its own.

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "WalkItem.h"

// Items the lister hands over at once, and the longest run a thread claims while reads are
// fast: runs rather than single items keep the lock quiet.
inline constexpr std::size_t kRun = 64;
inline constexpr std::size_t kFastClaim = 16;
// While reads are fast, how far past the consumer items are claimed: they are prepared as they
// are read, and their texts are what takes memory.
inline constexpr std::size_t kFastAhead = 8 * kFastClaim;

// The files in flight, in the order of the run: the lister appends, readers and the consumer
// claim the next items in that order and read them, the consumer takes the ready ones in order.
// Every item passes through the same claim, so an item is consumed only after its read, and a
// slot is reused only after it was consumed.
//
// Reads served from the page cache gain nothing from more threads, which then only contend in
// the kernel: while reads are fast, only the eager readers (when there is text to prepare) help
// the consumer, and the others rest where no wake-up meant for the eager ones reaches them.
// Once half of the last eight runs of reads were slow, which is the disk or the network making
// them wait, every reader reads, one file at a time; when reads turn fast again, the others rest.
//
// Each wake-up is a system call on both sides, so every thread that waits is woken only once
// it has a stretch of work: the lister once half the window is free, a reader held back once
// half its lead is.
class TReadAhead {
public:
    // `read` reads an item and returns how long the read took, in seconds; `prepare` prepares
    // an item once read, on the thread that read it while reads are fast.
    using Read = std::function<double(TWalkItem& item)>;
    using Prepare = std::function<void(TWalkItem& item)>;

    // The most emptied payloads kept for the items to come: more than are ever in use at once
    // while reads are fast (the lead, a run claimed past it, the consumer's batch), so that
    // none is made twice, and however large the window, so that memory does not grow with -j.
    static constexpr std::size_t kKeptPayloads = kFastAhead + 2 * kRun;

    // startSlow: reads are known to wait (on a network) before any is timed, so every reader
    // reads from the first run on instead of the eager few claiming long runs.
    TReadAhead(Read read, Prepare prepare, std::size_t window, unsigned readers, unsigned eager,
               bool startSlow = false)
        : read_(std::move(read)),
          prepare_(std::move(prepare)),
          slots_(window),
          ready_(window, 0),
          readers_(readers),
          eager_(eager),
          slowRuns_(startSlow ? 0xFF : 0) {
        kept_.reserve(kKeptPayloads);
    }

    // The lister: appends a run of at most a window of items, waiting for room as it goes;
    // false once stopped.
    bool Append(std::vector<TWalkItem>& items) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
            return stopped_ || appended_ + items.size() - consumed_ <= slots_.size();
        });
        if (stopped_) return false;
        // The room is the lister's alone until appended_ moves: no lock while items move in.
        const std::size_t first = appended_;
        lock.unlock();
        for (std::size_t i = 0; i < items.size(); ++i)
            Place(slots_[Slot(first + i)], std::move(items[i]));
        lock.lock();
        appended_ += items.size();
        items.clear();
        if (Slow())
            work_.notify_all();
        else if (MayClaimAhead())
            work_.notify_one();
        readyOrWork_.notify_one();  // the consumer may be waiting for something to read
        return true;
    }

    // The readers at rest stay asleep: the end of the run (Stop) wakes them.
    void FinishListing() {
        std::lock_guard lock(mutex_);
        listed_ = true;
        work_.notify_all();
        readyOrWork_.notify_all();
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
    // was edited. The readers at rest stay asleep.
    void Begin() {
        std::lock_guard lock(mutex_);
        begun_ = true;
        work_.notify_all();
        readyOrWork_.notify_all();
    }

    // A reader: claims runs of items and reads them until none is left. Readers are numbered
    // as they start; while reads are fast, those past the eager ones rest.
    void ReadUntilDone() {
        std::unique_lock lock(mutex_);
        const unsigned number = started_++;
        for (;;) {
            if (stopped_ || (begun_ && listed_ && claimed_ == appended_)) return;
            if (number >= AllowedReaders())
                rest_.wait(lock);
            else if (begun_ && claimed_ < appended_ && MayClaimAhead())
                ReadRun(lock);
            else
                work_.wait(lock);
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
        for (std::size_t i = 0; i < count; ++i) {
            TWalkItem& item = Item(i);
            if (!item.IsPrepared) GiveKeptPayload(item);
        }
        return count;
    }

    // The offset-th ready item; consumed_ only moves in Release.
    TWalkItem& Item(std::size_t offset) { return slots_[Slot(consumed_ + offset)]; }

    void Release(std::size_t count) {
        // The released items are the consumer's until consumed_ moves: their payloads are
        // emptied before the lock is taken, and only handed over under it.
        for (std::size_t i = 0; i < count; ++i)
            if (const auto& payload = Item(i).Payload; payload && payload->Held() <= kKeptPayload)
                payload->Clear();
        std::lock_guard lock(mutex_);
        const bool readerHeldBack = !Slow() && !RunsFitAhead();
        const bool listerHeldBack = !HalfWindowFree();
        for (std::size_t i = 0; i < count && kept_.size() < kKeptPayloads; ++i)
            if (auto& payload = Item(i).Payload; payload && payload->Held() <= kKeptPayload)
                kept_.push_back(std::move(payload));
        // What else a consumed item holds goes when the lister places the next item in its
        // slot (see Place), not here, on the consumer's thread, under the lock.
        for (std::size_t i = 0; i < count; ++i) ready_[Slot(consumed_++)] = 0;
        if (listerHeldBack && HalfWindowFree()) room_.notify_one();
        // A reader held back while it was far ahead of the consumer is woken once half of that
        // lead is free again, not for every item the consumer takes: one wake-up lets it read
        // several runs.
        if (readerHeldBack && RunsFitAhead()) work_.notify_one();
    }

private:
    // A payload that holds more than this is let go, so that what is kept stays small.
    static constexpr std::size_t kKeptPayload = 16 * 1024;

    std::size_t Slot(std::size_t place) const { return place % slots_.size(); }

    // Puts `item` in a slot whose item was consumed, on the lister's thread. Memory is freed on
    // the thread that made it where that is cheap: the old item's path and folder, the lister's
    // own, go here (and a payload that was not kept). Freed on another thread, each would take
    // the arena lock of the thread that made it: a wake-up per file.
    static void Place(TWalkItem& slot, TWalkItem&& item) { slot = std::move(item); }

    // An emptied payload for an item about to be prepared, where one is kept: its buffers were
    // made for an earlier file, so that most files' texts need no allocation.
    void GiveKeptPayload(TWalkItem& item) {
        if (item.Payload || kept_.empty()) return;
        item.Payload = std::move(kept_.back());
        kept_.pop_back();
    }

    bool Slow() const { return std::popcount(slowRuns_) >= 4; }

    unsigned AllowedReaders() const { return Slow() ? readers_ : eager_; }

    bool MayClaimAhead() const { return Slow() || claimed_ - consumed_ < kFastAhead; }
    bool RunsFitAhead() const { return claimed_ - consumed_ <= kFastAhead / 2; }
    bool HalfWindowFree() const { return appended_ - consumed_ <= slots_.size() / 2; }

    void WakeEveryone() {
        room_.notify_all();
        work_.notify_all();
        rest_.notify_all();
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
        for (std::size_t i = 0; !slow && i < count; ++i) GiveKeptPayload(slots_[Slot(first + i)]);
        lock.unlock();
        double took = 0;
        for (std::size_t i = 0; i < count; ++i) took += read_(slots_[Slot(first + i)]);
        for (std::size_t i = 0; !slow && i < count; ++i) prepare_(slots_[Slot(first + i)]);
        lock.lock();
        NoteRun(took / static_cast<double>(count));
        for (std::size_t i = 0; i < count; ++i) ready_[Slot(first + i)] = 1;
        if (first == consumed_) readyOrWork_.notify_one();
    }

    // A read from the page cache takes a few microseconds; one from a disk, far more. One slow
    // run may be a thread that lost its core, or the first touch of a folder: so the last eight
    // runs decide. When that changes, every reader looks again at whether it is to read or to
    // rest.
    void NoteRun(double secondsPerRead) {
        constexpr double kSlowRead = 50e-6;
        const bool wasSlow = Slow();
        slowRuns_ = static_cast<std::uint8_t>(slowRuns_ << 1 | (secondsPerRead > kSlowRead));
        if (wasSlow == Slow()) return;
        work_.notify_all();
        rest_.notify_all();
    }

    const Read read_;
    const Prepare prepare_;
    std::vector<TWalkItem> slots_;
    std::vector<char> ready_;  // per slot: read (and perhaps prepared), to be consumed
    std::vector<std::unique_ptr<TWalkPayload>> kept_;  // emptied, for the next items prepared
    const unsigned readers_;
    const unsigned eager_;
    std::size_t appended_ = 0, claimed_ = 0, consumed_ = 0;
    unsigned started_ = 0;   // readers started, which numbers them
    std::uint8_t slowRuns_;  // the last eight runs, a bit set for each slow one
    bool listed_ = false, stopped_ = false, begun_ = false;
    std::exception_ptr failure_;
    std::mutex mutex_;
    // The lister waits for room, readers allowed to read for work, the others at rest.
    std::condition_variable room_, work_, rest_, readyOrWork_;
};

// Stops the run and joins its threads however the consumer leaves, so that no thread outlives
// the run and no exception ends the process through std::terminate.
class TThreadsOfRun {
public:
    explicit TThreadsOfRun(TReadAhead& ahead) : ahead_(ahead) {}
    ~TThreadsOfRun() {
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
    TReadAhead& ahead_;
    std::vector<std::thread> threads_;
};
