#include "HeaderWalk.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "CheckedOutput.h"
#include "FolderWalk.h"
#include "PathParts.h"
#include "Posix.h"
#include "ReadAhead.h"

namespace {

using Emit = std::function<bool(TWalkItem&&)>;

// A found file, as an item of the run.
bool EmitItem(const Emit& emit, TFoundFile&& found, TByteSource& source) {
    TWalkItem item;
    item.Path = found.Location.Shown;
    item.Location = std::move(found.Location);
    item.Source = &source;
    item.Origin = found.Origin;
    item.Problem = std::move(found.Problem);
    item.Folder = std::move(found.Folder);
    return emit(std::move(item));
}

// Whether the consumer hands `item`, once read, to its consumer (rather than naming it on
// stderr or passing over it).
bool Reported(const TWalkItem& item) {
    if (item.Origin == TFoundOrigin::Problem || item.Read.Error) return false;
    const TPathKind kind = item.Read.Kind;
    if (kind == TPathKind::Unopened || kind == TPathKind::Directory) return false;
    return item.Origin != TFoundOrigin::Entry || kind == TPathKind::Regular;
}

// The cores that the process may run on, as its affinity mask says.
unsigned UsableCores() {
    cpu_set_t usable;
    const int cores = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 2;
    return static_cast<unsigned>(std::max(cores, 1));
}

// How many readers prepare texts beside the consumer while reads are fast: one for each core
// the process may run on past the consumer's (at least one), since the texts take as long to
// make as the files to read.
unsigned EagerReaders(unsigned jobs) {
    return std::min({std::max(UsableCores() - 1, 1U), kMostEagerReaders, jobs});
}

}  // namespace

unsigned ThreadBudget(unsigned jobs) {
    return std::max(std::min(jobs, UsableCores()), 1U);
}

bool ListWalkItems(const TSourceOf& sourceOf, const std::vector<std::string>& files, bool recursive,
                   const Emit& emit, const WalkRefusals& refusals, const TListingSource& listed) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto refused = refusals.find(i);
        TByteSource& source = sourceOf(files[i]);
        const auto found = [&](TFoundFile&& file) {
            return EmitItem(emit, std::move(file), source);
        };
        if (refused != refusals.end()
                ? !found({LocalLocation(files[i]), TFoundOrigin::Problem, refused->second, {}})
                : !FindFiles(source, files[i], recursive, found, listed))
            return false;
    }
    return true;
}

double THeaderWalk::Read(TWalkItem& item) const {
    const auto start = std::chrono::steady_clock::now();
    switch (item.Origin) {
        case TFoundOrigin::Argument:
        case TFoundOrigin::Entry:
            if (reads_.Taken && reads_.Taken(item, item.Read)) break;
            item.Read = ReadHeader(*item.Source->Open(item.Location), reads_.Extent);
            break;
        case TFoundOrigin::StandardInput:
            item.Read = ReadHeader(*OpenStream(stdin), reads_.Extent);
            break;
        case TFoundOrigin::Problem:
            return 0;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (reads_.Images && item.Origin != TFoundOrigin::StandardInput &&
        item.Read.Kind == TPathKind::Regular)
        item.Image =
            FinderOf(*item.Source).Find(item.Location, std::move(item.Folder), reads_.ImageMeasure);
    item.Folder.reset();
    return took.count();
}

TImageFinder& THeaderWalk::FinderOf(TByteSource& source) const {
    if (firstSource_.load(std::memory_order_acquire) == &source) return *firstFinder_;
    std::lock_guard lock(findersMutex_);
    for (const auto& [of, finder] : finders_)
        if (of == &source) return *finder;
    TImageFinder& made =
        *finders_.emplace_back(&source, std::make_unique<TImageFinder>(source)).second;
    if (finders_.size() == 1) {
        firstFinder_ = &made;
        firstSource_.store(&source, std::memory_order_release);
    }
    return made;
}

void THeaderWalk::Prepare(TWalkItem& item) const {
    if (item.IsPrepared) return;
    item.IsPrepared = true;
    if (reads_.InTurn) {
        turns_.Wait(item.Place);
        item.Turns = &turns_;
    }
    if (preparer_ && Reported(item)) preparer_(item);
    item.PassTurn();
}

bool THeaderWalk::Run(const std::vector<std::string>& files, const WalkRefusals& refusals) {
    return jobs_ <= 1 ? RunInline(files, refusals) : RunAhead(files, refusals);
}

bool THeaderWalk::Consume(TWalkItem& item) {
    Prepare(item);  // when no reader did
    if (item.Origin == TFoundOrigin::Problem) {
        Fail(item, item.Problem);
        return true;
    }
    if (item.Read.Kind == TPathKind::Unopened || item.Read.Error) {
        Fail(item, item.Read.Error.message());
        return true;
    }
    if (item.Read.Kind == TPathKind::Directory && item.Origin != TFoundOrigin::Entry) {
        Fail(item, "Is a directory (use -r to search it for headers)");
        return true;
    }
    if (!Reported(item)) return true;  // found under -r, but no regular file
    return consumer_(item);
}

bool THeaderWalk::RunInline(const std::vector<std::string>& files, const WalkRefusals& refusals) {
    std::size_t places = 0;
    return ListWalkItems(
        sourceOf_, files, recursive_,
        [&](TWalkItem&& item) {
            item.Place = places++;
            Read(item);
            return Consume(item);
        },
        refusals, reads_.Listed);
}

std::size_t THeaderWalk::Window(unsigned jobs) {
    return std::max<std::size_t>(256, std::size_t{4} * jobs);
}

bool THeaderWalk::RunAhead(const std::vector<std::string>& files, const WalkRefusals& refusals) {
    TReadAhead ahead([this](TWalkItem& item) { return Read(item); },
                     [this](TWalkItem& item) { Prepare(item); }, Window(jobs_), jobs_,
                     preparer_ ? EagerReaders(jobs_) : 0);
    bool goOn = true;
    {
        TThreadsOfRun threads(ahead);
        threads.Start([&] {
            std::vector<TWalkItem> run;
            std::size_t places = 0;
            const bool listed = ListWalkItems(
                sourceOf_, files, recursive_,
                [&](TWalkItem&& item) {
                    item.Place = places++;
                    run.push_back(std::move(item));
                    return run.size() < kRun || ahead.Append(run);
                },
                refusals, reads_.Listed);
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

void THeaderWalk::Fail(const TWalkItem& item, const std::string& why) {
    Diagnose(item.Path, why);
    ++failures_;
    if (failure_) failure_(item, why);
}
