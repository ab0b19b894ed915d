// The hand-off between a run's threads, driven without a file system: every item is read once,
// prepared at most once, consumed in order, at every number of readers and whether reads are
// fast or slow; a failing read stops the run and reaches the consumer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ReadAhead.h"

namespace {

struct RunCase {
    unsigned readers;
    bool slowReads;  // each read waits, as a disk makes it wait
    bool prepares;
};

// Runs `count` items through a ReadAhead as HeaderWalk does; returns the paths consumed.
std::vector<std::string> RunItems(const RunCase& c, std::size_t count,
                                  std::vector<std::atomic<int>>& reads,
                                  std::vector<std::atomic<int>>& prepares) {
    ReadAhead ahead(
        [&](WalkItem& item) {
            ++reads[item.place];
            if (c.slowReads) std::this_thread::sleep_for(std::chrono::microseconds(200));
            item.text = "read " + item.path;
            return c.slowReads ? 1e-3 : 1e-6;
        },
        [&](WalkItem& item) {
            if (!c.prepares || item.isPrepared) return;
            item.isPrepared = true;
            ++prepares[item.place];
        },
        HeaderWalk::Window(c.readers), c.readers, c.prepares ? 1 : 0);
    std::vector<std::string> consumed;
    {
        ThreadsOfRun threads(ahead);
        threads.Start([&] {
            std::vector<WalkItem> run;
            for (std::size_t i = 0; i < count; ++i) {
                WalkItem item;
                item.path = std::to_string(i);
                item.place = i;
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
                WalkItem& item = ahead.Item(i);
                if (item.text != "read " + item.path) consumed.push_back("unread " + item.path);
                consumed.push_back(item.path);
            }
            ahead.Release(ready);
        }
    }
    ahead.RethrowFailure();
    return consumed;
}

TEST(ReadAhead, EveryItemReadOnceAndConsumedInOrder) {
    const RunCase cases[] = {
        {1, false, true},   {2, false, true}, {16, false, true},
        {16, false, false}, {4, true, true},  {16, true, false},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.readers) + (c.slowReads ? " slow" : " fast") +
                     (c.prepares ? " preparing" : ""));
        const std::size_t count = c.slowReads ? 600 : 5000;
        std::vector<std::atomic<int>> reads(count), prepares(count);
        const std::vector<std::string> consumed = RunItems(c, count, reads, prepares);
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < count; ++i) expected.push_back(std::to_string(i));
        EXPECT_EQ(consumed, expected);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(reads[i].load(), 1) << i;
            EXPECT_LE(prepares[i].load(), 1) << i;
        }
    }
}

TEST(ReadAhead, AFailingReadStopsTheRunAndReachesTheConsumer) {
    ReadAhead ahead(
        [](WalkItem& item) -> double {
            if (item.place == 300) throw std::runtime_error("read failed");
            return 1e-6;
        },
        [](WalkItem&) {}, HeaderWalk::Window(4), 4, 1);
    // The failure may come on a reader or on the consumer, which reads too while it waits.
    std::size_t consumed = 0;
    bool failed = false;
    try {
        {
            ThreadsOfRun threads(ahead);
            threads.Start([&] {
                std::vector<WalkItem> run;
                for (std::size_t i = 0; i < 2000; ++i) {
                    WalkItem item;
                    item.place = i;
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
