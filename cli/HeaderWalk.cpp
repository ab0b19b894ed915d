#include "HeaderWalk.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "CheckedOutput.h"
#include "FolderWalk.h"
#include "OperandSource.h"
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

// How many readers prepare texts beside the consumer while reads are fast: one for each core
// the process may run on past the consumer's (at least one), since the texts take as long to
// make as the files to read.
unsigned EagerReaders(unsigned jobs) {
    return std::min({std::max(UsableCores() - 1, 1U), kMostEagerReaders, jobs});
}

// A URL's item, reached through `source`.
TWalkItem RemoteItem(TLocation location, TFoundOrigin origin, TByteSource& source) {
    TWalkItem item;
    item.Path = location.Shown;
    item.Origin = origin;
    item.Location = std::move(location);
    item.Source = &source;
    return item;
}

TWalkItem RemoteProblem(std::string path, std::string why, TByteSource& source) {
    TWalkItem item = RemoteItem(LocalLocation(std::move(path)), TFoundOrigin::Problem, source);
    item.Problem = std::move(why);
    return item;
}

// A remote folder's headers and subfolders, depth first in byte order of their names, as
// FolderWalk goes through a local one; the names that may be image files are kept for the
// image lookup, which then needs no listing of its own.
bool WalkRemoteFolder(const TLocation& top, const Emit& emit, TByteSource& source) {
    struct TFrame {
        TFolderListing Listing;
        std::shared_ptr<TFolderNames> Names;
        std::size_t Next = 0;
    };
    std::vector<TFrame> stack;
    const auto enter = [&](const TLocation& folder) {
        TFrame frame{source.List(folder), std::make_shared<TFolderNames>()};
        if (frame.Listing.Problem)
            return emit(RemoteProblem(folder.Shown, frame.Listing.Problem.Text, source));
        for (const TListedEntry& entry : frame.Listing.Entries)
            if (!entry.Folder && MayNameImageFile(entry.Name))
                frame.Names->Names.push_back(entry.Name);
        stack.push_back(std::move(frame));
        return true;
    };
    if (!enter(top)) return false;
    while (!stack.empty()) {
        TFrame& frame = stack.back();
        if (frame.Next == frame.Listing.Entries.size()) {
            stack.pop_back();
            continue;
        }
        const TListedEntry& entry = frame.Listing.Entries[frame.Next++];
        if (!entry.Folder && !IsHeaderFileName(entry.Name)) continue;
        TLocation inside = source.InsideLocation(frame.Listing.Folder, entry.Name);
        if (entry.Folder) {
            if (!enter(inside)) return false;
            continue;
        }
        TWalkItem item = RemoteItem(std::move(inside), TFoundOrigin::Entry, source);
        item.Folder = frame.Names;
        if (!emit(std::move(item))) return false;
    }
    return true;
}

// The headers of a tree listed whole (ListTree), in its order, each with the names of its
// folder that may be image files. Empty folders, which a tree's listing does not show, hold no
// header either.
bool WalkListedTree(const TFolderListing& tree, const Emit& emit, TByteSource& source) {
    const auto folderOf = [](std::string_view name) {
        const std::size_t slash = name.rfind('/');
        return name.substr(0, slash == std::string_view::npos ? 0 : slash);
    };
    std::map<std::string, std::shared_ptr<TFolderNames>, std::less<>> folders;
    for (const TListedEntry& entry : tree.Entries) {
        std::shared_ptr<TFolderNames>& names = folders[std::string(folderOf(entry.Name))];
        if (!names) names = std::make_shared<TFolderNames>();
        const std::string name = PathNamePart(entry.Name, PathStyle::Posix);
        if (MayNameImageFile(name)) names->Names.emplace_back(name);
    }
    for (auto& [folder, names] : folders) std::sort(names->Names.begin(), names->Names.end());
    for (const TListedEntry& entry : tree.Entries) {
        if (!IsHeaderFileName(PathNamePart(entry.Name, PathStyle::Posix))) continue;
        TWalkItem item =
            RemoteItem(source.InsideLocation(tree.Folder, entry.Name), TFoundOrigin::Entry, source);
        item.Folder = folders.find(folderOf(entry.Name))->second;
        if (!emit(std::move(item))) return false;
    }
    return true;
}

// What a URL operand names: the file itself, or under -r the headers of the s3:// folder it
// names (an open tells a folder from a file, one request). An http(s):// folder has no
// listing to walk.
bool FindRemoteFiles(const std::string& url, bool recursive, const Emit& emit,
                     TByteSource& source) {
    if (const std::string shown = ShownUrl(url); shown != url)
        return emit(RemoteProblem(shown,
                                  "a URL with a user name or password in it is not taken: "
                                  "credentials come from the environment",
                                  source));
    TLocation location = LocalLocation(url);
    if (recursive && url.ends_with('/') && !IsS3Url(url))
        return emit(RemoteProblem(url,
                                  "an http(s):// folder cannot be listed: name its files with "
                                  "--files0-from",
                                  source));
    if (recursive && IsS3Url(url) &&
        (url.ends_with('/') || source.Open(location)->Facts().Kind == TSourceKind::Folder)) {
        // A prefix listed whole costs a request a thousand keys, where one folder at a time
        // costs one a folder; what it cannot tell (nothing there, or a folder of no files) the
        // listings of one folder do.
        const std::optional<TFolderListing> tree = source.ListTree(location);
        if (!tree || (!tree->Problem && tree->Entries.empty()))
            return WalkRemoteFolder(location, emit, source);
        if (tree->Problem) return emit(RemoteProblem(url, tree->Problem.Text, source));
        return WalkListedTree(*tree, emit, source);
    }
    return emit(RemoteItem(std::move(location), TFoundOrigin::Argument, source));
}

}  // namespace

unsigned ThreadBudget(unsigned jobs) {
    return std::max(std::min(jobs, UsableCores()), 1U);
}

bool ListWalkItems(const std::vector<std::string>& files, bool recursive, const Emit& emit,
                   const WalkRefusals& refusals, const TListingSource& listed,
                   TByteSource& source) {
    const auto emitFound = [&](TFoundFile&& found) {
        return EmitItem(emit, std::move(found), source);
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto refused = refusals.find(i);
        const bool goOn =
            refused != refusals.end()
                ? emitFound({LocalLocation(files[i]), TFoundOrigin::Problem, refused->second, {}})
            : IsUrlOperand(files[i]) ? FindRemoteFiles(files[i], recursive, emit, source)
                                     : FindFiles(source, files[i], recursive, emitFound, listed);
        if (!goOn) return false;
    }
    return true;
}

double THeaderWalk::Read(TWalkItem& item) const {
    const auto start = std::chrono::steady_clock::now();
    switch (item.Origin) {
        case TFoundOrigin::Argument:
        case TFoundOrigin::Entry:
            if (reads_.Taken && reads_.Taken(item, item.Read)) break;
            item.Read = ReadHeader(*SourceOf(item).Open(item.Location), reads_.Extent);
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
        Fail(item, ReadFailureText(item.Read));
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
        files, recursive_,
        [&](TWalkItem&& item) {
            item.Place = places++;
            Read(item);
            return Consume(item);
        },
        refusals, reads_.Listed, source_);
}

std::size_t THeaderWalk::Window(unsigned jobs) {
    return std::max<std::size_t>(256, std::size_t{2} * jobs);
}

bool THeaderWalk::RunAhead(const std::vector<std::string>& files, const WalkRefusals& refusals) {
    TReadAhead ahead(
        [this](TWalkItem& item) { return Read(item); }, [this](TWalkItem& item) { Prepare(item); },
        Window(jobs_), jobs_, preparer_ ? EagerReaders(jobs_) : 0,
        std::ranges::any_of(files, [](const std::string& file) { return IsUrlOperand(file); }));
    bool goOn = true;
    {
        TThreadsOfRun threads(ahead);
        threads.Start([&] {
            std::vector<TWalkItem> run;
            std::size_t places = 0;
            const bool listed = ListWalkItems(
                files, recursive_,
                [&](TWalkItem&& item) {
                    item.Place = places++;
                    run.push_back(std::move(item));
                    return run.size() < kRun || ahead.Append(run);
                },
                refusals, reads_.Listed, source_);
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
