#include "RemoteSource.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "RemoteListing.h"
#include "RemoteUrl.h"
#include "S3Xml.h"

// What the source and the files it opened share: the fetcher of files' ranges, and a fetcher of
// its own for listings, which are made one page after another.
//
// The fetcher of ranges belongs to a thread of its own, which starts what was asked for as soon
// as it was asked (interrupting its wait for transfers) and hands each result to the one thread
// that waits for it, waking that thread alone. With -j 64 readers each waiting for one range, a
// wake-up of every waiter at every result, or a request left until the next result came in, cost
// a quarter of the rate that the server could give.
struct TRemoteSource::TShared {
    TShared(const TFetchSettings& fetch, TS3Settings s3, unsigned maxKeys)
        : S3(std::move(s3)), MaxKeys(maxKeys), Files(fetch), Listings(fetch) {
        Network = std::thread([this] { Transfer(); });
    }
    ~TShared() {
        {
            const std::lock_guard lock(FilesMutex);
            Stopping = true;
        }
        AskedOrStopping.notify_one();
        Files.Interrupt();
        Network.join();
    }
    TShared(const TShared&) = delete;
    TShared& operator=(const TShared&) = delete;

    // Where the results of one thread's requests are handed to it.
    struct TWaiter {
        std::condition_variable Woken;
        std::vector<TFetchResult> Done;
        std::size_t Awaited = 0;
    };

    TS3Settings S3;
    unsigned MaxKeys;

    std::mutex FilesMutex;
    std::condition_variable AskedOrStopping;
    TRangeFetcher Files;               // the network thread's alone, but for Interrupt()
    std::vector<TRangeRequest> Asked;  // not yet given to the fetcher
    std::unordered_map<std::uint64_t, TWaiter*> Waiters;
    TFetchCounts FileCounted;  // as of the last results handed over
    bool Stopping = false;
    std::atomic<std::uint64_t> NextTag{1};

    std::mutex ListingsMutex;
    TRangeFetcher Listings;

    std::thread Network;  // last: it starts once all above are made

    std::uint64_t NewTag() { return NextTag.fetch_add(1); }

    void Ask(std::vector<TRangeRequest> requests, TWaiter& waiter) {
        if (requests.empty()) return;
        {
            const std::lock_guard lock(FilesMutex);
            for (TRangeRequest& request : requests) {
                Waiters[request.Tag] = &waiter;
                ++waiter.Awaited;
                Asked.push_back(std::move(request));
            }
        }
        AskedOrStopping.notify_one();
        Files.Interrupt();
    }

    // The waiter's results that have finished, at least one unless it awaits none.
    std::vector<TFetchResult> Take(TWaiter& waiter) {
        std::unique_lock lock(FilesMutex);
        waiter.Woken.wait(lock, [&] { return !waiter.Done.empty() || waiter.Awaited == 0; });
        waiter.Awaited -= waiter.Done.size();
        return std::exchange(waiter.Done, {});
    }

    TFetchResult Fetch(TRangeRequest request) {
        request.Tag = NewTag();
        TWaiter waiter;
        std::vector<TRangeRequest> one;
        one.push_back(std::move(request));
        Ask(std::move(one), waiter);
        std::vector<TFetchResult> results = Take(waiter);
        return results.empty() ? TFetchResult{} : std::move(results.front());
    }

    TFetchCounts FileCounts() {
        const std::lock_guard lock(FilesMutex);
        return FileCounted;
    }

    // The network thread: starts what was asked, waits for transfers without the lock, and hands
    // the results over.
    void Transfer() {
        for (;;) {
            std::vector<TRangeRequest> starting;
            {
                std::unique_lock lock(FilesMutex);
                AskedOrStopping.wait(lock,
                                     [&] { return Stopping || !Asked.empty() || Files.Busy(); });
                if (Stopping) return;
                starting = std::exchange(Asked, {});
            }
            for (TRangeRequest& request : starting) Files.Submit(std::move(request));
            std::vector<TFetchResult> done = Files.Wait();
            const std::lock_guard lock(FilesMutex);
            FileCounted = Files.Counts();
            for (TFetchResult& result : done) {
                const auto waiter = Waiters.find(result.Tag);
                if (waiter == Waiters.end()) continue;
                waiter->second->Done.push_back(std::move(result));
                waiter->second->Woken.notify_one();
                Waiters.erase(waiter);
            }
        }
    }
};

namespace {

TSourceFacts FailureFacts(TSourceKind kind, std::string text) {
    TSourceFacts facts;
    facts.Kind = kind;
    facts.Problem.Text = std::move(text);
    return facts;
}

// A regular remote file: the bytes of its opening range kept, and the last range read after
// them, so that a sequential read asks for each range once.
class TRemoteFile : public TSourceFile {
public:
    TRemoteFile(TSourceFacts facts, std::shared_ptr<TRemoteSource::TShared> shared,
                TFetchTarget target, std::string opening)
        : TSourceFile(std::move(facts)),
          shared_(std::move(shared)),
          target_(std::move(target)),
          opening_(std::move(opening)) {}

    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into,
                       TSourceProblem& problem) override {
        if (offset >= facts_.Size || into.empty()) return 0;
        const std::uint64_t end = std::min<std::uint64_t>(facts_.Size, offset + into.size());
        std::uint64_t at = offset;
        while (at < end) {
            const std::span<std::uint8_t> rest = into.subspan(at - offset);
            std::size_t got = CopyKept(opening_, 0, at, end, rest);
            if (got == 0) got = CopyKept(window_, windowStart_, at, end, rest);
            if (got == 0 && !FetchWindow(at, end, problem)) break;
            at += got;
        }
        return static_cast<std::size_t>(at - offset);
    }

    std::size_t BytesInHand() const override { return opening_.size(); }

private:
    // Asks for [offset, end): what was asked for and no more.
    bool FetchWindow(std::uint64_t offset, std::uint64_t end, TSourceProblem& problem) {
        TRangeRequest request;
        request.Target = target_;
        request.Offset = offset;
        request.Length = end - offset;
        TFetchResult result = shared_->Fetch(std::move(request));
        if (!result.Ok || result.Bytes.empty()) {
            problem.Text = !result.Failure.empty() ? result.Failure
                           : result.Ok             ? "the file ends before its size"
                                                   : "the range could not be fetched";
            return false;
        }
        window_ = std::move(result.Bytes);
        windowStart_ = offset;
        return true;
    }

    // Copies what `kept` (the bytes from `start`) holds of [offset, end) when it holds its start.
    static std::size_t CopyKept(const std::string& kept, std::uint64_t start, std::uint64_t offset,
                                std::uint64_t end, std::span<std::uint8_t> into) {
        if (offset < start || offset >= start + kept.size()) return 0;
        const std::uint64_t count = std::min<std::uint64_t>(end, start + kept.size()) - offset;
        std::memcpy(into.data(), kept.data() + (offset - start), count);
        return static_cast<std::size_t>(count);
    }

    std::shared_ptr<TRemoteSource::TShared> shared_;
    TFetchTarget target_;
    std::string opening_;
    std::string window_;
    std::uint64_t windowStart_ = 0;
};

// Anything but a regular file: it has no bytes.
class TNoBytes : public TSourceFile {
public:
    explicit TNoBytes(TSourceFacts facts) : TSourceFile(std::move(facts)) {}
    std::size_t ReadAt(std::uint64_t, std::span<std::uint8_t>, TSourceProblem&) override {
        return 0;
    }
};

std::unique_ptr<TSourceFile> NoBytes(TSourceFacts facts) {
    return std::make_unique<TNoBytes>(std::move(facts));
}

std::string_view WithoutQuery(std::string_view url) {
    return url.substr(0, url.find('?'));
}

TLocation UrlLocation(std::string shown, std::string url) {
    TLocation location;
    location.Shown = std::move(shown);
    location.Reach = std::move(url);
    return location;
}

}  // namespace

TRemoteSource::TRemoteSource(TFetchSettings fetch, TS3Settings s3, unsigned maxKeys)
    : shared_(std::make_shared<TShared>(fetch, std::move(s3), maxKeys)) {}

TRemoteSource::~TRemoteSource() = default;

std::unique_ptr<TSourceFile> TRemoteSource::Open(const TLocation& location) {
    std::unique_ptr<TSourceFile> file;
    OpenEach({&location, 1},
             [&](std::size_t, std::unique_ptr<TSourceFile> opened) { file = std::move(opened); });
    return file;
}

namespace {

// An s3:// key that S3 does not have is a folder when keys go on under it: one listing of one
// key tells.
bool IsRemoteFolder(TRangeFetcher& listings, const TS3Settings& s3, const TRemoteUrl& url) {
    if (url.Scheme != TRemoteScheme::S3) return false;
    std::string prefix = url.Key;
    if (!prefix.empty() && !prefix.ends_with('/')) prefix.push_back('/');
    TRangeRequest request;
    request.Target = {S3ListRequestUrl(s3, url.Bucket, prefix, {}, 1), true, s3.Credentials,
                      s3.Region};
    request.WholeFile = true;
    const TFetchResult reply = std::move(FetchAll(listings, {std::move(request)}).front());
    if (!reply.Ok) return false;
    const TS3ListPage page = ParseS3ListPage(reply.Bytes);
    return page.Error.empty() && !page.Objects.empty();
}

}  // namespace

namespace {

// Whether the marker key "PREFIX" of an empty folder is stored.
bool HasFolderMarker(TRemoteSource::TShared& shared, const TRemoteUrl& folder,
                     const std::string& prefix) {
    if (prefix.empty()) return true;  // a bucket's top
    TRemoteUrl marker = folder;
    marker.Key = prefix;
    marker.VersionId.clear();
    TRangeRequest request;
    request.Target = TargetOf(marker, shared.S3);
    request.Length = 1;
    return shared.Fetch(std::move(request)).Ok;
}

}  // namespace

void TRemoteSource::OpenEach(std::span<const TLocation> locations, const TOpenedEach& opened) {
    struct TAsked {
        std::size_t Index;
        TRemoteUrl Url;
        TFetchTarget Target;
    };
    std::map<std::uint64_t, TAsked> asked;
    std::vector<TRangeRequest> requests;
    for (std::size_t i = 0; i < locations.size(); ++i) {
        TRemoteUrlParse parse = ParseRemoteUrl(locations[i].Reach);
        if (!parse.Url) {
            opened(i, NoBytes(FailureFacts(TSourceKind::Unreadable, parse.Error)));
            continue;
        }
        TRangeRequest request;
        request.Tag = shared_->NewTag();
        request.Target = TargetOf(*parse.Url, shared_->S3);
        request.Length = OpeningBytes;
        asked.emplace(request.Tag, TAsked{i, std::move(*parse.Url), request.Target});
        requests.push_back(std::move(request));
    }
    TShared::TWaiter waiter;
    shared_->Ask(std::move(requests), waiter);
    while (!asked.empty()) {
        std::vector<TFetchResult> results = shared_->Take(waiter);
        if (results.empty()) break;  // nothing left in flight: cannot happen, but never spin
        for (TFetchResult& result : results) {
            TAsked& one = asked.at(result.Tag);
            if (result.Ok) {
                TSourceFacts facts;
                facts.Kind = TSourceKind::Regular;
                facts.SizeKnown = result.TotalSize.has_value();
                facts.Size = result.TotalSize.value_or(result.Bytes.size());
                opened(one.Index, std::make_unique<TRemoteFile>(std::move(facts), shared_,
                                                                std::move(one.Target),
                                                                std::move(result.Bytes)));
            } else if (result.Status == 404) {
                bool folder = false;
                {
                    const std::lock_guard lock(shared_->ListingsMutex);
                    folder = IsRemoteFolder(shared_->Listings, shared_->S3, one.Url);
                }
                opened(one.Index,
                       NoBytes(FailureFacts(folder ? TSourceKind::Folder : TSourceKind::Missing,
                                            folder ? std::string() : result.Failure)));
            } else {
                opened(one.Index, NoBytes(FailureFacts(TSourceKind::Unreadable, result.Failure)));
            }
            asked.erase(result.Tag);
        }
    }
}

TFolderListing TRemoteSource::List(const TLocation& folder, const TListFilter& keep) {
    TFolderListing listing;
    TRemoteUrlParse parse = ParseRemoteUrl(folder.Reach);
    if (!parse.Url) {
        listing.Problem.Text = parse.Error;
        return listing;
    }
    // The folder of a file, as SiblingLocation(file, ".") names it: "." is no part of a key.
    if (std::string& key = parse.Url->Key; key == "." || key.ends_with("/.")) key.pop_back();
    TRemoteListing found;
    {
        const std::lock_guard lock(shared_->ListingsMutex);
        found = ListRemoteFolderLevel(shared_->Listings, shared_->S3, *parse.Url, shared_->MaxKeys);
    }
    if (!found.Failure.empty()) {
        listing.Problem.Text = std::move(found.Failure);
        return listing;
    }
    std::string prefix = parse.Url->Key;
    if (!prefix.empty() && !prefix.ends_with('/')) prefix.push_back('/');
    // S3 has folders only as the keys under them (or a marker key that some tools store), so a
    // prefix without any is no folder, as a local path without a folder is none.
    if (found.Entries.empty() && !HasFolderMarker(*shared_, *parse.Url, prefix)) {
        listing.Problem.Text = "no such folder: no key begins with " + prefix;
        return listing;
    }
    listing.Folder = folder;
    for (TRemoteEntry& entry : found.Entries) {
        std::string name = entry.Key.substr(prefix.size());
        if (entry.Folder) name.pop_back();
        TListedEntry listed{std::move(name), entry.Folder, false};
        if (!keep || keep(listed)) listing.Entries.push_back(std::move(listed));
    }
    return listing;
}

std::optional<TFolderListing> TRemoteSource::ListTree(const TLocation& folder) {
    TFolderListing listing;
    listing.Folder = folder;
    const TRemoteUrlParse parse = ParseRemoteUrl(folder.Reach);
    if (!parse.Url || parse.Url->Scheme != TRemoteScheme::S3) return std::nullopt;
    TRemoteListing found;
    {
        const std::lock_guard lock(shared_->ListingsMutex);
        found = ListRemoteFolder(shared_->Listings, shared_->S3, *parse.Url, shared_->MaxKeys);
    }
    if (!found.Failure.empty()) {
        listing.Problem.Text = std::move(found.Failure);
        return listing;
    }
    std::string prefix = parse.Url->Key;
    if (!prefix.empty() && !prefix.ends_with('/')) prefix.push_back('/');
    for (TRemoteEntry& entry : found.Entries)
        listing.Entries.push_back({entry.Key.substr(prefix.size()), false, false});
    return listing;
}

TLocation TRemoteSource::SiblingLocation(const TLocation& beside, std::string_view name) const {
    // A version pins the file it was given for, never its siblings.
    return UrlLocation(WithLastPart(WithoutQuery(beside.Shown), name),
                       WithLastPart(WithoutQuery(beside.Reach), name));
}

TLocation TRemoteSource::InsideLocation(const TLocation& folder, std::string_view name) const {
    return UrlLocation(WithPartAdded(folder.Shown, name), WithPartAdded(folder.Reach, name));
}

TFetchCounts TRemoteSource::Counts() const {
    TFetchCounts counts = shared_->FileCounts();
    const std::lock_guard lock(shared_->ListingsMutex);
    const TFetchCounts listings = shared_->Listings.Counts();
    counts.Requests += listings.Requests;
    counts.BodyBytes += listings.BodyBytes;
    counts.Retries += listings.Retries;
    counts.StoppedTransfers += listings.StoppedTransfers;
    return counts;
}
