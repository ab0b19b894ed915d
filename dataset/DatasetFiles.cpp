/*
 * Finds the dataset that a folder of images belongs to and the sidecars that may apply to them, on
 * local disk or through a remote source. PlaceOf climbs from the folder to the nearest one with a
 * description and gives the levels between; SidecarsIn indexes the sidecars of one level,
 * Applicable picks from that index, and Content reads and parses a picked file. These lookups go
 * through once-maps keyed by path, so threads share one result. Expect adds up the images to come
 * and Checked counts them down, dropping a folder's cached results at zero; counts therefore have
 * to be added before they are taken.
 */
#include "DatasetFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "BoundedRead.h"

namespace {

constexpr std::string_view kDescription = "dataset_description.json";

// The extensions of the files that sidecar discovery considers, and how each is parsed.
enum class TSidecarKind : std::uint8_t { Json, Numbers, Table };
struct TSidecarExtension {
    std::string_view Extension;
    TSidecarKind Kind;
};
constexpr std::array<TSidecarExtension, 4> kSidecarExtensions{{
    {".json", TSidecarKind::Json},
    {".bval", TSidecarKind::Numbers},
    {".bvec", TSidecarKind::Numbers},
    {".tsv", TSidecarKind::Table},
}};

// Gives a row of the static table, so the pointer stays valid for the whole run, or null for an
// extension that is not a sidecar's.
const TSidecarExtension* SidecarExtensionOf(std::string_view extension) {
    for (const TSidecarExtension& row : kSidecarExtensions)
        if (row.Extension == extension) return &row;
    return nullptr;
}

std::string RealPathOf(const std::string& path) {
    // An empty path means the current folder, which realpath would refuse as "". Given a null
    // buffer, realpath allocates the result, so it is freed here once copied; a failure gives an
    // empty string.
    char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string text(real);
    std::free(real);
    return text;
}

TFolderSidecars ListSidecars(const std::string& realFolder) {
    const TFolderListing listing =
        LocalSource().List(LocalLocation(realFolder),
                           [](const TListedEntry& entry) { return MayNameSidecar(entry.Name); });
    if (listing.Folder.Reach.empty()) return {};
    std::vector<std::string> names;
    // The names are tested again here, so what is kept does not depend on the listing having
    // applied the filter it was handed.
    for (const TListedEntry& entry : listing.Entries)
        if (MayNameSidecar(entry.Name)) names.push_back(entry.Name);
    return SidecarsOf(realFolder, names);
}

// The key of a bucket: what a sidecar must share with an image, and one entity of it.
std::string BucketKey(std::string_view suffix, std::string_view extension,
                      const TBidsEntity* entity) {
    // The NUL after each part keeps suffix and extension from running into each other or into the
    // entity. A sidecar filed under task-rest gets "bold", NUL, ".json", NUL, "task-rest"; one
    // without entities ends at the second NUL, the key that a null entity asks for.
    std::string key;
    key.append(suffix).push_back('\0');
    key.append(extension).push_back('\0');
    if (entity != nullptr) key.append(entity->Key).append("-").append(entity->Label);
    return key;
}

std::string EntityText(const TBidsEntity& entity) {
    return entity.Key + "-" + entity.Label;
}

// The last part of a path as given ("func" of "ds/sub-01/func/"), empty for none or for "."
// and "..", which name no folder of their own.
std::string_view LastPart(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return part == "." || part == ".." ? std::string_view() : part;
}

// The path less its last part: "ds/sub-01" of "ds/sub-01/func", "" of "ds", "/" of "/ds".
std::string WithoutLastPart(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    std::string_view up = path.substr(0, slash);
    while (up.size() > 1 && up.ends_with('/')) up.remove_suffix(1);
    // An empty remainder means that the only slash was the leading one. "/" is thus its own parent
    // here, so a loop that climbs with this function needs its own stop at "/".
    return up.empty() ? "/" : std::string(up);
}

// The folders under a dataset's root that hold no raw data.
constexpr std::array<std::string_view, 2> kNotRaw{"sourcedata", "derivatives"};

// The sidecars of a folder that a source other than the local one lists.
TFolderSidecars ListRemoteSidecars(const std::string& folder, TByteSource& remote) {
    const TFolderListing listing =
        remote.List(LocalLocation(folder),
                    [](const TListedEntry& entry) { return MayNameSidecar(entry.Name); });
    std::vector<std::string> names;
    // A folder can bear a name that parses as a sidecar's, so entries marked as folders are left
    // out.
    for (const TListedEntry& entry : listing.Entries)
        if (!entry.Folder && MayNameSidecar(entry.Name)) names.push_back(entry.Name);
    return SidecarsOf(folder, names);
}

// The folders of a chain, from the image's up to the root, each its real path and its name as
// the path gives it, as a place.
TDatasetPlace PlaceOfChain(const std::vector<std::pair<std::string, std::string>>& chain) {
    // The chain must not be empty. Its last entry is the root and the one before it the folder
    // directly below, which is the only one compared with kNotRaw: root/derivatives/x is not raw,
    // while root/sub-01/derivatives still is.
    TDatasetPlace place;
    place.Root = chain.back().first;
    place.Raw = chain.size() < 2 || std::find(kNotRaw.begin(), kNotRaw.end(),
                                              chain[chain.size() - 2].second) == kNotRaw.end();
    // Stops short of the last entry, so a dot at the start of the root's own name does not count
    // against the dataset.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        if (chain[i].second.starts_with('.')) place.Raw = false;
    // The chain runs from the image's folder upwards and Levels from the root down, hence the
    // reverse walk. Checked relies on that order when it takes the last level for the image's own
    // folder.
    for (auto level = chain.rbegin(); level != chain.rend(); ++level)
        place.Levels.push_back(level->first);
    return place;
}

TSidecarContent ReadContent(const TSidecarName& sidecar, TByteSource* remote) {
    TSidecarContent content;
    TSmallFile file = remote != nullptr ? ReadSmallFile(*remote, LocalLocation(sidecar.Path))
                                        : ReadSmallFile(sidecar.Path);
    if (!file.Error.empty()) {
        content.Error = std::move(file.Error);
        return content;
    }
    // The row is used without a null check: a sidecar passed in must have one of the known
    // extensions, as those from SidecarsOf do.
    switch (SidecarExtensionOf(sidecar.Name.Extension)->Kind) {
        case TSidecarKind::Json:
            // What is wrong with a JSON sidecar stays in its own Problems and Usable; Error is set
            // for JSON only when the file could not be read, while the other two kinds copy their
            // parse error into it.
            content.Json = ParseSidecarJson(file.Bytes);
            break;
        case TSidecarKind::Numbers:
            content.Numbers = ParseNumberRows(file.Bytes);
            content.Error = content.Numbers.Error;
            break;
        case TSidecarKind::Table:
            content.Table = ParseAslContext(file.Bytes);
            content.Error = content.Table.Error;
            break;
    }
    return content;
}

}  // namespace

std::string ParentFolder(const std::string& realFolder) {
    if (realFolder.empty() || realFolder == "/") return {};
    const std::size_t slash = realFolder.rfind('/');
    // For "/a" the slash is at 0 and a substr would give "", which LocalPlaceOf takes to mean that
    // it has climbed past the top, so "/" is returned instead.
    if (slash == 0 || slash == std::string::npos) return "/";
    return realFolder.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    // Only "/" among real paths ends in a slash; joining it plainly would give "//ds", a different
    // cache key from "/ds" for the same folder.
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

bool MayNameSidecar(std::string_view name) {
    if (name == kDescription) return false;
    const TBidsNameParse parse = ParseBidsName(name);
    return parse.Name && SidecarExtensionOf(parse.Name->Extension) != nullptr;
}

TFolderSidecars SidecarsOf(const std::string& realFolder, const std::vector<std::string>& names) {
    std::vector<TSidecarName> found;
    found.reserve(names.size());
    for (const std::string& name : names)
        if (TBidsNameParse parse = ParseBidsName(name);
            parse.Name && name != kDescription &&
            SidecarExtensionOf(parse.Name->Extension) != nullptr)
            found.push_back({JoinPath(realFolder, name), std::move(*parse.Name)});
    // The path order matters beyond display: Applicable breaks ties by index, which is path order
    // only because of this sort.
    std::sort(found.begin(), found.end(),
              [](const TSidecarName& a, const TSidecarName& b) { return a.Path < b.Path; });
    return TFolderSidecars(std::move(found));
}

bool HasDatasetDescription(const std::string& realFolder) {
    // One stat of a real path, as the root is looked for along the real folders: a walk up to
    // "/" from every folder of a study that is no dataset makes many, which an open of each
    // would make three times as dear.
    struct stat status {};
    // stat follows links, so a linked description counts, while a folder of that name does not.
    return ::stat(JoinPath(realFolder, std::string(kDescription)).c_str(), &status) == 0 &&
           !S_ISDIR(status.st_mode);
}

bool HasDatasetDescription(const std::string& folder, TByteSource& remote) {
    return remote.Open(LocalLocation(JoinPath(folder, std::string(kDescription))))->Facts().Kind ==
           TSourceKind::Regular;
}

std::string RemoteFolder(std::string_view folder) {
    while (folder.ends_with('/')) folder.remove_suffix(1);
    return std::string(folder);
}

// The current folder is resolved once, for Shown to cut from paths. If that fails it stays empty
// and Shown gives whole paths.
TDatasetFiles::TDatasetFiles() : cwd_(RealPathOf(".")) {}

std::shared_ptr<const std::string> TDatasetFiles::RealFolder(const std::string& folder) {
    // The maker may ask this same map for the parent folder. That cannot deadlock, as a parent is
    // a different key with its own once flag and the map holds no shard lock while a value is
    // made.
    return realFolders_.Get(folder, [&] { return ResolvedFolder(folder); });
}

// A folder that is no link, in a parent resolved already, is its parent's real path and its
// name: one stat, where a resolution looks at every part of the path.
std::string TDatasetFiles::ResolvedFolder(const std::string& folder) {
    const std::string_view name = LastPart(folder);
    struct stat status {};
    // A trailing '/' would make lstat follow a link and report its target, and "." or ".." have no
    // last part to append to a parent. Such paths, like links themselves, go to realpath.
    if (!name.empty() && !folder.ends_with('/') && ::lstat(folder.c_str(), &status) == 0 &&
        S_ISDIR(status.st_mode))
        if (const std::string& parent = *RealFolder(WithoutLastPart(folder)); !parent.empty())
            return JoinPath(parent, std::string(name));
    return RealPathOf(folder);
}

// Counts how many sidecars of the folder carry each entity, then files each under its least common
// one. With sub-01_run-1_bold.json and sub-01_run-2_bold.json, sub-01 counts 2 and each run 1, so
// they land in the run-1 and run-2 buckets. On a tie the entity that comes first in the name is
// kept.
TFolderSidecars::TFolderSidecars(std::vector<TSidecarName> names) : names_(std::move(names)) {
    std::unordered_map<std::string, std::size_t> counts;
    for (const TSidecarName& sidecar : names_)
        for (const TBidsEntity& entity : sidecar.Name.Entities) ++counts[EntityText(entity)];
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const TBidsName& name = names_[i].Name;
        const TBidsEntity* rarest = nullptr;
        std::size_t fewest = 0;
        for (const TBidsEntity& entity : name.Entities)
            if (const std::size_t count = counts[EntityText(entity)];
                rarest == nullptr || count < fewest) {
                rarest = &entity;
                fewest = count;
            }
        // Buckets hold indices rather than pointers, so they stay right when the object is copied
        // or moved.
        buckets_[BucketKey(name.Suffix, name.Extension, rarest)].push_back(i);
    }
}

// No match is missed: a sidecar that applies has only entities that the image has too, so the one
// it is filed under is among those probed. The other entities in a bucket's names may differ from
// the image's, so each name is still checked whole. The pointers returned lead into names_ and
// last only as long as this object.
std::vector<const TSidecarName*> TFolderSidecars::Applicable(const TBidsName& image,
                                                             std::string_view suffix,
                                                             std::string_view extension) const {
    std::vector<std::size_t> found;
    const auto take = [&](const TBidsEntity* entity) {
        const auto bucket = buckets_.find(BucketKey(suffix, extension, entity));
        if (bucket == buckets_.end()) return;
        for (std::size_t i : bucket->second)
            if (names_[i].Name.EntitiesWithin(image)) found.push_back(i);
    };
    // Sidecars without entities sit in a bucket of their own, which no entity of the image would
    // lead to.
    take(nullptr);
    for (const TBidsEntity& entity : image.Entities) take(&entity);
    std::sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) {
        const std::size_t sizeA = names_[a].Name.Entities.size();
        const std::size_t sizeB = names_[b].Name.Entities.size();
        return sizeA != sizeB ? sizeA < sizeB : a < b;
    });
    std::vector<const TSidecarName*> applicable;
    applicable.reserve(found.size());
    for (std::size_t i : found) applicable.push_back(&names_[i]);
    return applicable;
}

bool TDatasetFiles::Described(const std::string& realFolder, TByteSource* remote) {
    // The answer is kept per folder, including a negative one, so folders above many images are
    // looked at once until Checked erases them.
    return *described_.Get(realFolder, [&] {
        if (remote == nullptr) return HasDatasetDescription(realFolder);
        // Where an open of a key that is not there costs a request, and telling a folder from
        // nothing a listing more, a tree listed already tells at no cost.
        if (const std::optional<bool> listed = ListedDescription(realFolder)) return *listed;
        return HasDatasetDescription(realFolder, *remote);
    });
}

std::shared_ptr<const std::optional<TFolderListing>> TDatasetFiles::RemoteTree(
    const std::string& root, TByteSource& remote) {
    return remoteTrees_.Get(root, [&]() -> std::optional<TFolderListing> {
        // The listing is asked for with a trailing '/', and a partial one, marked by a Problem, is
        // refused like none at all. The refusal is cached too, so it is not tried again.
        std::optional<TFolderListing> tree = remote.ListTree(LocalLocation(root + "/"));
        if (!tree || tree->Problem) return std::nullopt;
        // The root itself is entered from the start. An entry
        // "derivatives/x/dataset_description.json" adds root/derivatives/x; for a bare
        // "dataset_description.json" the folder part is empty, and RemoteFolder trims the slash
        // that JoinPath leaves, giving the root again.
        std::set<std::string> described{root};
        for (const TListedEntry& entry : tree->Entries)
            if (LastPart(entry.Name) == kDescription)
                described.insert(RemoteFolder(JoinPath(root, WithoutLastPart(entry.Name))));
        // The lock covers only the append, not the listing before it, so a slow listing does not
        // hold up threads that look in other trees.
        std::lock_guard lock(treesMutex_);
        trees_.emplace_back(root, std::move(described));
        return tree;
    });
}

std::optional<bool> TDatasetFiles::ListedDescription(const std::string& folder) {
    // The '/' after the root is needed so that a tree of "ds" does not answer for "ds2/sub-01". A
    // longer folder that starts with the root always has a character at that index. The first tree
    // that covers the folder decides, as a tree lists files at any depth.
    std::lock_guard lock(treesMutex_);
    for (const auto& [root, described] : trees_)
        if (folder == root || (folder.starts_with(root) && folder[root.size()] == '/'))
            return described.contains(folder);
    return std::nullopt;
}

std::shared_ptr<const TDatasetPlace> TDatasetFiles::PlaceOf(const std::string& folder,
                                                            TByteSource* remote) {
    return places_.Get(folder, [&] {
        return remote != nullptr ? RemotePlaceOf(folder, *remote) : LocalPlaceOf(folder);
    });
}

TDatasetPlace TDatasetFiles::LocalPlaceOf(const std::string& folder) {
    // The folders from the image's up, each its real path and its name as the path gives it;
    // past the path's first part, the real folders above it.
    std::vector<std::pair<std::string, std::string>> chain;
    const auto add = [&](const std::string& real, std::string_view name) {
        // Two steps of the given path can resolve to one real folder; the repeat is skipped so
        // that it is not two levels, which would count its images twice.
        if (chain.empty() || chain.back().first != real)
            chain.emplace_back(real, name.empty() ? std::string(LastPart(real)) : name);
        return Described(real, nullptr);
    };
    std::string given = folder;
    std::string real;
    bool found = false;
    // Climbs the path as given: from /data, "ds/sub-01" goes on to "ds" and then to "", the
    // current folder. It stops at the root of the dataset, or where the text has no further part
    // to drop, such as "..", from where the real parents take over.
    for (;;) {
        real = *RealFolder(given);
        if (real.empty()) return {};
        if ((found = add(real, LastPart(given)))) break;
        if (given.empty() || given == "/" || LastPart(given).empty()) break;
        given = WithoutLastPart(given);
    }
    while (!found) {
        real = ParentFolder(real);
        // Past "/" there is nothing left to look in, and the default place with its empty Root
        // says that the folder is in no dataset.
        if (real.empty()) return {};
        found = add(real, {});
    }
    return PlaceOfChain(chain);
}

// A remote folder has no links, so its path as given is its real one, and the root is looked
// for along it alone, up to its bucket or host.
TDatasetPlace TDatasetFiles::RemotePlaceOf(const std::string& folder, TByteSource& remote) {
    std::vector<std::pair<std::string, std::string>> chain;
    // Each step takes the next folder above until UrlFolderAbove gives an empty one. A described
    // folder whose tree cannot be listed ends the search with no dataset, rather than going on to
    // one further up.
    for (std::string given = RemoteFolder(folder); !given.empty(); given = UrlFolderAbove(given)) {
        chain.emplace_back(given, std::string(LastPart(given)));
        if (!Described(given, &remote)) continue;
        if (!RemoteTree(given, remote)->has_value()) return {};
        return PlaceOfChain(chain);
    }
    return {};
}

std::shared_ptr<const TFolderSidecars> TDatasetFiles::SidecarsIn(const std::string& realFolder,
                                                                 TByteSource* remote) {
    return listings_.Get(realFolder, [&] {
        // Names that a survey has already gathered are indexed directly, which spares listing the
        // folder a second time.
        if (auto names = surveyed_.TakeSidecars(realFolder)) return SidecarsOf(realFolder, *names);
        return remote != nullptr ? ListRemoteSidecars(realFolder, *remote)
                                 : ListSidecars(realFolder);
    });
}

std::shared_ptr<const TSidecarContent> TDatasetFiles::Content(const TSidecarName& sidecar,
                                                              TByteSource* remote) {
    // Keyed by the file's path, so a sidecar at the root is parsed once for all the images below
    // it.
    return contents_.Get(sidecar.Path, [&] { return ReadContent(sidecar, remote); });
}

void TDatasetFiles::Expect(const std::vector<std::string>& levels, std::size_t images) {
    // Without this return a zero entry would be made, and the decrement in Checked would wrap it
    // round to a huge count that never reaches zero.
    if (images == 0) return;
    for (const std::string& level : levels) {
        TPending& pending = PendingOf(level);
        std::lock_guard lock(pending.Mutex);
        pending.Images[level] += images;
    }
}

TDatasetFiles::TPending& TDatasetFiles::PendingOf(const std::string& realFolder) {
    return pending_[std::hash<std::string>{}(realFolder) % kPendingShards];
}

// Takes one image off each level of its place. The first loop only notes the folders that reached
// zero, holding one shard's lock at a time; the caches are cleared after those locks are released.
// A level without a count is passed over.
void TDatasetFiles::Checked(const std::string& folder, const TDatasetPlace& place) {
    std::vector<std::string> done;
    for (const std::string& level : place.Levels) {
        TPending& pending = PendingOf(level);
        std::lock_guard lock(pending.Mutex);
        const auto found = pending.Images.find(level);
        if (found == pending.Images.end() || --found->second > 0) continue;
        pending.Images.erase(found);
        done.push_back(level);
    }
    for (const std::string& level : done) {
        // The maker gives an empty listing, so a folder that was never listed is not read from
        // disk just to be let go. That placeholder is erased right after with the rest.
        if (const auto listed = listings_.Get(level, [] { return TFolderSidecars(); }))
            for (const TSidecarName& sidecar : listed->Names()) contents_.Erase(sidecar.Path);
        listings_.Erase(level);
        described_.Erase(level);
        // places_ and realFolders_ are keyed by the folder as the run names it, so they are
        // cleared only when the image's own folder is finished, not a level above it.
        if (level == place.Levels.back()) {
            places_.Erase(folder);
            realFolders_.Erase(folder);
        }
    }
}

std::string TDatasetFiles::Shown(const std::string& realPath) const {
    // The '/' is part of the prefix so that "/data2/x" is not cut by a current folder "/data",
    // from which "/data/ds/a.json" shows as "ds/a.json". With "/" as the current folder the prefix
    // would be "//", so paths stay whole.
    if (!cwd_.empty() && cwd_ != "/" && realPath.starts_with(cwd_ + "/"))
        return realPath.substr(cwd_.size() + 1);
    return realPath;
}
