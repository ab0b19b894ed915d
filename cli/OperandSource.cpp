#include "OperandSource.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "AnnexKey.h"

#ifdef NIMBO_HAS_REMOTE
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "AnnexKeys.h"
#include "RemoteModule.h"
#include "RemoteUrl.h"
#endif

bool IsUrlOperand(std::string_view operand) {
    return IsUrlReach(operand);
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

std::unique_ptr<TSourceFile> Refused(std::string why) {
    TSourceFacts facts;
    facts.Kind = TSourceKind::Unreadable;
    facts.Problem.Text = std::move(why);
    return std::make_unique<TRefusedFile>(std::move(facts));
}

#ifdef NIMBO_HAS_REMOTE
// The remote module's path: fixed at build time from the program's own file, as the kernel
// names it, never from the environment or the working directory, which would let whoever sets
// them choose the code that runs.
std::string RemoteModulePath(std::string& failure) {
    std::string program(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", program.data(), program.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= program.size()) {
        failure = "the program's own location is unknown (/proc/self/exe: " +
                  std::string(length < 0 ? std::strerror(errno) : "too long") + ")";
        return {};
    }
    program.resize(static_cast<std::size_t>(length));
    // The kernel's name has no link in it, so that "bin/.." is the folder above, as shown.
    const std::filesystem::path folder = std::filesystem::path(program).parent_path();
    return (folder / NIMBO_REMOTE_MODULE_FROM_PROGRAM).lexically_normal().string();
}

struct TLoadedRemote {
    std::unique_ptr<TByteSource> Source;
    std::string Failure;  // why there is none, in words
};

// The module is kept loaded to the end of the run: the source's code and the texts it gives
// out live in it.
TLoadedRemote LoadRemoteSource(const TOperandSettings& settings) {
    TLoadedRemote loaded;
    const std::string prefix = "this nimbo-hdr cannot read remote files: ";
    const std::string path = RemoteModulePath(loaded.Failure);
    if (path.empty()) {
        loaded.Failure = prefix + loaded.Failure;
        return loaded;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        loaded.Failure = prefix + (why ? std::string(why) : path + ": cannot be loaded");
        return loaded;
    }
    auto* make = reinterpret_cast<TRemoteSourceMaker>(dlsym(module, kRemoteSourceMakerName));
    if (!make) {
        loaded.Failure = prefix + path + " is not this build's remote module (no " +
                         kRemoteSourceMakerName + ")";
        return loaded;
    }
    TRemoteModuleSettings made;
    made.InFlight = settings.InFlight;
    made.Anonymous = settings.Anonymous;
    made.ListedKeys = settings.ListedKeys;
    loaded.Source.reset(make(&made));
    if (!loaded.Source) loaded.Failure = prefix + path + " could not start the remote source";
    return loaded;
}
#else
constexpr std::string_view kNoRemote =
    "this nimbo-hdr was built without reading remote files (http://, https://, s3://)";
#endif

}  // namespace

// The remote source, loaded at the first URL, and the git-annex branches read for
// --annex-urls, one reader each, used by one thread at a time.
struct TOperandSource::TRemote {
    TOperandSettings Settings;
#ifdef NIMBO_HAS_REMOTE
    std::once_flag Made;
    TLoadedRemote Loaded;

    // None when the module could not be loaded, and Failure() says why.
    TByteSource* Get() {
        std::call_once(Made, [this] { Loaded = LoadRemoteSource(Settings); });
        return Loaded.Source.get();
    }
    const std::string& Failure() const {
        return Loaded.Failure;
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
    return remote_->Get();
#else
    return nullptr;
#endif
}

std::string TOperandSource::NoRemoteText() const {
#ifdef NIMBO_HAS_REMOTE
    return remote_->Failure();
#else
    return std::string(kNoRemote);
#endif
}

std::unique_ptr<TSourceFile> TOperandSource::Open(const TLocation& location) {
    if (TByteSource* remote = RemoteFor(location)) return remote->Open(location);
    if (IsRemoteLocation(location)) return Refused(NoRemoteText());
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
        refused.Problem.Text = NoRemoteText();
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
        TByteSource* source = remote_->Get();
        if (!source) {
            tried = url + ": " + remote_->Failure();
            break;
        }
        TLocation remote;
        remote.Shown = location.Shown;
        remote.Reach = url;
        std::unique_ptr<TSourceFile> file = source->Open(remote);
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
