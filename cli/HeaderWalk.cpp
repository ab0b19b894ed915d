#include "HeaderWalk.h"

#include <sched.h>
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
#include "FolderWalk.h"
#include "PathParts.h"
#include "Posix.h"
#include "ReadAhead.h"

namespace {

using Emit = std::function<bool(WalkItem&&)>;

// A found file, as an item of the run.
bool EmitItem(const Emit& emit, TFoundFile&& found) {
    WalkItem item;
    item.path = std::move(found.Path);
    item.origin = found.Origin;
    item.problem = std::move(found.Problem);
    item.folder = std::move(found.Folder);
    item.at = std::move(found.At);
    return emit(std::move(item));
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
                ? !EmitItem(emit, {files[i], TFoundOrigin::Problem, refused->second, {}, {}})
                : !FindFiles(files[i], recursive,
                             [&](TFoundFile&& found) { return EmitItem(emit, std::move(found)); }))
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
