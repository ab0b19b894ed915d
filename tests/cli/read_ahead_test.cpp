// The hand-off between a run's threads, driven without a file system: every item is read once,
// prepared at most once, consumed in order, at every number of readers and whether reads are
// fast or slow, and while reads are fast only the eager readers read; small payloads are kept
// for the items to come, as many whatever the window; a failing read stops the run and reaches
// the consumer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HeaderWalk.h"
#include "ReadAhead.h"

namespace {

// What the test's reads leave for the consumer; counts how many were ever made.
struct ReadText final : TWalkPayload {
    ReadText() { ++made; }
    std::string Text;

    std::size_t Held() const override { return Text.capacity(); }
    void Clear() override { Text.clear(); }

    static inline std::atomic<std::size_t> made{0};
};

struct RunCase {
    unsigned readers;
    unsigned eager;  // readers that read while reads are fast
    bool slowReads;  // each read waits, as a disk makes it wait
    bool prepares;
};

// The threads that read items, the consumer's among them.
struct ReadingThreads {
    std::mutex mutex;
    std::set<std::thread::id> ids;

    void Note() {
        std::lock_guard lock(mutex);
        ids.insert(std::this_thread::get_id());
    }
};

// Runs `count` items through a ReadAhead as HeaderWalk does; returns the paths consumed. Each
// read leaves a payload whose buffer holds at least `held` bytes.
std::vector<std::string> RunItems(const RunCase& c, std::size_t count,
                                  std::vector<std::atomic<int>>& reads,
                                  std::vector<std::atomic<int>>& prepares, std::size_t held = 0,
                                  ReadingThreads* reading = nullptr) {
    TReadAhead ahead(
        [&](TWalkItem& item) {
            ++reads[item.Place];
            if (reading != nullptr) reading->Note();
            if (c.slowReads) std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Appended, so that what a kept payload still held would show.
            std::string& text = item.MakePayload<ReadText>().Text;
            text.reserve(held);
            text += "read " + item.Path;
            return c.slowReads ? 1e-3 : 1e-6;
        },
        [&](TWalkItem& item) {
            if (!c.prepares || item.IsPrepared) return;
            item.IsPrepared = true;
            ++prepares[item.Place];
        },
        THeaderWalk::Window(c.readers), c.readers, c.eager);
    std::vector<std::string> consumed;
    {
        TThreadsOfRun threads(ahead);
        threads.Start([&] {
            std::vector<TWalkItem> run;
            for (std::size_t i = 0; i < count; ++i) {
                TWalkItem item;
                item.Path = std::to_string(i);
                item.Place = i;
                run.push_back(std::move(item));
                if (run.size() == kRun && !ahead.Append(run)) return;
            }
            ahead.Append(run);
            ahead.FinishListing();
        });
        for (unsigned i = 0; i < c.readers; ++i) threads.Start([&] { ahead.ReadUntilDone(); });
        ahead.Begin();
        for (std::size_t ready; (ready = ahead.WaitReady()) > 0;) {
            for (std::size_t i = 0; i < ready; ++i) {
                TWalkItem& item = ahead.Item(i);
                if (item.PayloadAs<ReadText>().Text != "read " + item.Path)
                    consumed.push_back("unread " + item.Path);
                consumed.push_back(item.Path);
            }
            ahead.Release(ready);
        }
    }
    ahead.RethrowFailure();
    return consumed;
}

TEST(ReadAhead, EveryItemReadOnceAndConsumedInOrder) {
    const RunCase cases[] = {
        {1, 1, false, true},   {2, 1, false, true}, {16, 1, false, true}, {16, 3, false, true},
        {16, 0, false, false}, {4, 1, true, true},  {16, 3, true, true},  {16, 0, true, false},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.readers) + " readers, " + std::to_string(c.eager) + " eager" +
                     (c.slowReads ? ", slow" : ", fast") + (c.prepares ? ", preparing" : ""));
        const std::size_t count = c.slowReads ? 600 : 5000;
        std::vector<std::atomic<int>> reads(count), prepares(count);
        ReadingThreads reading;
        const std::vector<std::string> consumed = RunItems(c, count, reads, prepares, 0, &reading);
        // While reads are fast the others rest: the eager readers and the consumer read.
        if (!c.slowReads) {
            EXPECT_LE(reading.ids.size(), c.eager + 1);
        }
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < count; ++i) expected.push_back(std::to_string(i));
        EXPECT_EQ(consumed, expected);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(reads[i].load(), 1) << i;
            EXPECT_LE(prepares[i].load(), 1) << i;
        }
    }
}

// A consumed item's payload is kept, emptied, for an item to come, unless it holds more than is
// to be kept: then each item makes its own. No more are made than are in use at once while reads
// are fast, however many readers and however large the window: 256 readers' window holds 1,024
// items, whose payloads would all stay.
TEST(ReadAhead, OnlySmallPayloadsAreKeptAndNoMoreForALargerWindow) {
    struct KeepCase {
        unsigned readers;
        std::size_t held;
        bool kept;
    };
    const KeepCase cases[] = {
        {2, 0, true}, {2, 4 * 1024, true}, {2, 64 * 1024, false}, {256, 4 * 1024, true}};
    const std::size_t count = 3000;
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.readers) + " readers, " + std::to_string(c.held) +
                     " bytes held");
        std::vector<std::atomic<int>> reads(count), prepares(count);
        ReadText::made = 0;
        const std::vector<std::string> consumed =
            RunItems({c.readers, 1, false, true}, count, reads, prepares, c.held);
        EXPECT_EQ(consumed.size(), count);  // and none of them unread
        if (c.kept)
            EXPECT_LE(ReadText::made.load(), TReadAhead::kKeptPayloads);
        else
            EXPECT_EQ(ReadText::made.load(), count);
    }
}

TEST(ReadAhead, AFailingReadStopsTheRunAndReachesTheConsumer) {
    TReadAhead ahead(
        [](TWalkItem& item) -> double {
            if (item.Place == 300) throw std::runtime_error("read failed");
            return 1e-6;
        },
        [](TWalkItem&) {}, THeaderWalk::Window(4), 4, 1);
    // The failure may come on a reader or on the consumer, which reads too while it waits.
    std::size_t consumed = 0;
    bool failed = false;
    try {
        {
            TThreadsOfRun threads(ahead);
            threads.Start([&] {
                std::vector<TWalkItem> run;
                for (std::size_t i = 0; i < 2000; ++i) {
                    TWalkItem item;
                    item.Place = i;
                    run.push_back(std::move(item));
                    if (run.size() == kRun && !ahead.Append(run)) return;
                }
                ahead.Append(run);
                ahead.FinishListing();
            });
            for (unsigned i = 0; i < 4; ++i) threads.Start([&] { ahead.ReadUntilDone(); });
            ahead.Begin();
            for (std::size_t ready; (ready = ahead.WaitReady()) > 0;) {
                consumed += ready;
                ahead.Release(ready);
            }
        }
        ahead.RethrowFailure();
    } catch (const std::runtime_error&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_LE(consumed, 300u);
}

}  // namespace
