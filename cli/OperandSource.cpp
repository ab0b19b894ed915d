#include "OperandSource.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "AnnexKey.h"

#ifdef NIMBO_HAS_REMOTE
#include "AnnexKeys.h"
#include "RemoteSource.h"
#include "RemoteUrl.h"
#endif

bool IsUrlOperand(std::string_view operand) {
#ifdef NIMBO_HAS_REMOTE
    return NamesRemoteFile(operand);
#else
    for (const std::string_view scheme : {"http://", "https://", "s3://"}) {
        if (operand.size() < scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i)
            same = (operand[i] | 0x20) == scheme[i] || operand[i] == scheme[i];
        if (same) return true;
    }
    return false;
#endif
}

std::string ShownUrl(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const std::size_t start = scheme + 3;
    const std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, start)) + "***" + std::string(url.substr(start + at));
}

bool IsS3Url(std::string_view operand) {
    return operand.size() >= 5 && (operand[0] | 0x20) == 's' && operand.substr(1, 4) == "3://";
}

bool IsRemoteLocation(const TLocation& location) {
#ifndef _WIN32
    if (location.At) return false;
#endif
    return IsUrlOperand(location.Reach);
}

namespace {

// An opened location that has no bytes, with why.
class TRefusedFile : public TSourceFile {
public:
    explicit TRefusedFile(TSourceFacts facts) : TSourceFile(std::move(facts)) {}
    std::size_t ReadAt(std::uint64_t, std::span<std::uint8_t>, TSourceProblem&) override {
        return 0;
    }
};

#ifndef NIMBO_HAS_REMOTE
constexpr std::string_view kNoRemote =
    "this nimbo-hdr was built without reading remote files (http://, https://, s3://)";

std::unique_ptr<TSourceFile> Refused(std::string why) {
    TSourceFacts facts;
    facts.Kind = TSourceKind::Unreadable;
    facts.Problem.Text = std::move(why);
    return std::make_unique<TRefusedFile>(std::move(facts));
}
#endif

}  // namespace

// The remote source, made at the first URL, and the git-annex branches read for --annex-urls,
// one reader each, used by one thread at a time.
struct TOperandSource::TRemote {
    TOperandSettings Settings;
#ifdef NIMBO_HAS_REMOTE
    std::once_flag Made;
    std::unique_ptr<TRemoteSource> Source;

    TRemoteSource& Get() {
        std::call_once(Made, [this] {
            const TEnvironmentLookup environment = ProcessEnvironment();
            TFetchSettings fetch = FetchSettingsFrom(environment);
            fetch.InFlight = Settings.InFlight;
            Source = std::make_unique<TRemoteSource>(
                fetch, S3SettingsFrom(environment, Settings.Anonymous), Settings.ListedKeys);
        });
        return *Source;
    }

    std::mutex BranchesMutex;
    std::map<std::string, std::unique_ptr<TAnnexBranch>> Branches;

    // The URLs that the repository of `link` records for its key.
    TAnnexUrls UrlsOf(const TAnnexLink& link) {
        const std::lock_guard lock(BranchesMutex);
        std::unique_ptr<TAnnexBranch>& branch = Branches[link.GitDirectory];
        if (!branch) branch = std::make_unique<TAnnexBranch>(link.GitDirectory);
        if (!branch->Failure().empty()) return {{}, branch->Failure()};
        return AnnexKeyUrls(*branch, link.Key);
    }
#endif
};

TOperandSource::TOperandSource(TOperandSettings settings) : remote_(std::make_unique<TRemote>()) {
    remote_->Settings = settings;
}

TOperandSource::~TOperandSource() = default;

TByteSource* TOperandSource::RemoteFor(const TLocation& location) const {
    if (!IsRemoteLocation(location)) return nullptr;
#ifdef NIMBO_HAS_REMOTE
    return &remote_->Get();
#else
    return nullptr;
#endif
}

std::unique_ptr<TSourceFile> TOperandSource::Open(const TLocation& location) {
    if (TByteSource* remote = RemoteFor(location)) return remote->Open(location);
#ifndef NIMBO_HAS_REMOTE
    if (IsRemoteLocation(location)) return Refused(std::string(kNoRemote));
#endif
    std::unique_ptr<TSourceFile> file = LocalSource().Open(location);
    if (file->Facts().Kind == TSourceKind::AnnexedAbsent && remote_->Settings.AnnexUrls)
        return OpenAnnexed(location, std::move(file));
    return file;
}

void TOperandSource::OpenEach(std::span<const TLocation> locations, const TOpenedEach& opened) {
    // Only URLs have anything to overlap; a run of them goes to the remote source whole.
    bool allRemote = !locations.empty();
    for (const TLocation& location : locations) allRemote = allRemote && IsRemoteLocation(location);
    if (TByteSource* remote = allRemote ? RemoteFor(locations.front()) : nullptr)
        return remote->OpenEach(locations, opened);
    TByteSource::OpenEach(locations, opened);
}

TFolderListing TOperandSource::List(const TLocation& folder, const TListFilter& keep) {
    // An http(s):// server has no listing: what lies beside a file there is only what is asked
    // for by name (the walk refuses such a folder under -r before it gets here).
    if (IsUrlOperand(folder.Reach) && !IsS3Url(folder.Reach)) {
        TFolderListing none;
        none.Folder = folder;
        return none;
    }
    if (TByteSource* remote = RemoteFor(folder)) return remote->List(folder, keep);
    if (IsRemoteLocation(folder)) {
        TFolderListing refused;
        refused.Folder = folder;
#ifndef NIMBO_HAS_REMOTE
        refused.Problem.Text = kNoRemote;
#endif
        return refused;
    }
    return LocalSource().List(folder, keep);
}

std::optional<TFolderListing> TOperandSource::ListTree(const TLocation& folder) {
    if (!IsS3Url(folder.Reach)) return std::nullopt;
    if (TByteSource* remote = RemoteFor(folder)) return remote->ListTree(folder);
    return std::nullopt;
}

TLocation TOperandSource::SiblingLocation(const TLocation& beside, std::string_view name) const {
    if (TByteSource* remote = RemoteFor(beside)) return remote->SiblingLocation(beside, name);
    return LocalSource().SiblingLocation(beside, name);
}

TLocation TOperandSource::InsideLocation(const TLocation& folder, std::string_view name) const {
    if (TByteSource* remote = RemoteFor(folder)) return remote->InsideLocation(folder, name);
    return LocalSource().InsideLocation(folder, name);
}

std::unique_ptr<TSourceFile> TOperandSource::OpenAnnexed(
    const TLocation& location, std::unique_ptr<TSourceFile> absent) const {
#ifdef NIMBO_HAS_REMOTE
    // The link is inspected by the path shown, which the walk made from the working directory.
    const std::optional<TAnnexLink> link = InspectAnnexLink(location.Shown);
    if (!link) return absent;
    const TAnnexUrls urls = remote_->UrlsOf(*link);
    std::string tried;
    for (const std::string& url : urls.Urls) {
        TLocation remote;
        remote.Shown = location.Shown;
        remote.Reach = url;
        std::unique_ptr<TSourceFile> file = remote_->Get().Open(remote);
        if (file->Facts().Kind == TSourceKind::Regular) return file;
        if (tried.empty()) tried = url + ": " + file->Facts().Problem.Text;
    }
    // Still the absent content's line, with why no URL of it served instead.
    std::string why = AbsentContentText(link->Key);
    if (!tried.empty())
        why += "; its URL " + tried;
    else
        why += "; --annex-urls found no URL of it" +
               (urls.Failure.empty() ? std::string() : " (" + urls.Failure + ")");
    TSourceFacts facts = absent->Facts();
    facts.Problem.Text = std::move(why);
    return std::make_unique<TRefusedFile>(std::move(facts));
#else
    (void)location;
    return absent;
#endif
}
