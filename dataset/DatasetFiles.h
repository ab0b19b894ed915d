#pragma once
// The files of BIDS datasets as one run sees them: each folder's dataset root, its candidate
// sidecars, and each sidecar parsed, each looked up or read once per run whatever the number of
// images that share it. Safe to use from every reader thread at once.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "BidsName.h"
#include "SidecarFiles.h"
#include "SurveyedFolders.h"

// A map whose values are each made once, by the first thread that asks; the others wait for it
// and share it. A value may be let go while someone still holds it: it goes with its last holder,
// and a later ask makes it anew.
template <typename Value>
class TOnceMap {
public:
    std::shared_ptr<const Value> Get(const std::string& key, const std::function<Value()>& make) {
        std::shared_ptr<Slot> slot = Held(key);
        std::call_once(slot->once, [&] { slot->value = make(); });
        return {slot, &slot->value};
    }

    void Erase(const std::string& key) {
        std::shared_ptr<Slot> slot;  // freed outside the lock
        TShard& shard = ShardOf(key);
        std::unique_lock lock(shard.Mutex);
        if (const auto found = shard.Slots.find(key); found != shard.Slots.end()) {
            slot = std::move(found->second);
            shard.Slots.erase(found);
        }
    }

private:
    struct Slot {
        std::once_flag once;
        Value value{};
    };
    // The slot of a key, made when there is none. Most asks find one (a dataset's root and its
    // top-level sidecars are asked for by every image), so they share the lock and only the
    // first of a key takes it alone: readers of one hot key then never queue behind each other.
    std::shared_ptr<Slot> Held(const std::string& key) {
        TShard& shard = ShardOf(key);
        {
            std::shared_lock lock(shard.Mutex);
            if (const auto found = shard.Slots.find(key); found != shard.Slots.end())
                return found->second;
        }
        std::unique_lock lock(shard.Mutex);
        std::shared_ptr<Slot>& held = shard.Slots[key];
        if (!held) held = std::make_shared<Slot>();
        return held;
    }

    // Keys are spread over shards of their own lock, since every reader thread asks for every
    // image.
    struct TShard {
        std::shared_mutex Mutex;
        std::unordered_map<std::string, std::shared_ptr<Slot>> Slots;
    };
    static constexpr std::size_t kShards = 16;
    TShard& ShardOf(const std::string& key) {
        return shards_[std::hash<std::string>{}(key) % kShards];
    }
    std::array<TShard, kShards> shards_;
};

// A file in a folder that may apply to images by the inheritance principle.
struct TSidecarName {
    std::string Path;  // its real path
    TBidsName Name;
};

// What one file of the dataset holds for the rules: a JSON sidecar's keys, or the counts of a
// .bval, .bvec or aslcontext.tsv; Error says why it could not be read or parsed.
struct TSidecarContent {
    TSidecarJson Json;
    TNumberRows Numbers;
    TTableRows Table;
    std::string Error;
};

// The BIDS-named .json, .bval, .bvec and .tsv files of one folder, sorted by path, with an index
// that finds those that may apply to an image without going over them all: each sidecar is
// filed under the rarest of its entities in the folder (or under none), so that an image looks
// in one bucket per entity of its own. A folder of a sidecar per run is then judged in time
// that grows with its files, not with their square.
class TFolderSidecars {
public:
    TFolderSidecars() = default;
    explicit TFolderSidecars(std::vector<TSidecarName> names);

    const std::vector<TSidecarName>& Names() const { return names_; }
    // The files whose entities are a subset of the image's and whose suffix and extension are
    // the ones asked for, those with fewer entities first (in path order among equals), so
    // that the more specific one wins when taken last.
    std::vector<const TSidecarName*> Applicable(const TBidsName& image, std::string_view suffix,
                                                std::string_view extension) const;

private:
    std::vector<TSidecarName> names_;
    std::unordered_map<std::string, std::vector<std::size_t>> buckets_;
};

// Where an image's folder stands in its dataset, found along the path as given, so that a
// subject folder linked from elsewhere belongs to the dataset that links it.
struct TDatasetPlace {
    std::string Root;                 // the real path of the dataset's root; empty: in none
    std::vector<std::string> Levels;  // the real folders from the root down to the image's
    // False under sourcedata/ or derivatives/ (but in a dataset of its own), or in a folder
    // whose name starts with '.': none of that is raw data, which the rules judge.
    bool Raw = false;
};

class TDatasetFiles {
public:
    TDatasetFiles();

    // The real path of the folder `folder` (as given, "" for the current one), or empty when it
    // cannot be resolved.
    std::shared_ptr<const std::string> RealFolder(const std::string& folder);
    // The dataset of the images in `folder` (as a path names it, "" for the current one): the
    // nearest folder at or above it along that path holding a dataset_description.json.
    // `remote`: the source of a folder that has no local one (a URL's, IsUrlReach), whose
    // folders are the parts of its path as given, each its own real folder; null: a local
    // folder, resolved on this machine. The same for the folders and sidecars below.
    std::shared_ptr<const TDatasetPlace> PlaceOf(const std::string& folder,
                                                 TByteSource* remote = nullptr);
    std::shared_ptr<const TFolderSidecars> SidecarsIn(const std::string& realFolder,
                                                      TByteSource* remote = nullptr);
    std::shared_ptr<const TSidecarContent> Content(const TSidecarName& sidecar,
                                                   TByteSource* remote = nullptr);

    // `images` more images at and under each of the real folders `levels` that the run is to
    // check (a survey's count).
    void Expect(const std::vector<std::string>& levels, std::size_t images);
    // One of the expected images, in the folder `folder` as the run names it, was checked: the
    // folders with none left to come let go of their sidecars and their place.
    void Checked(const std::string& folder, const TDatasetPlace& place);

    // The files of the remote dataset at `root` (its path as given) at any depth, listed once
    // per run: the dataset's survey goes through them, and the root of any folder under it is
    // then told without opening anything. None where the source has no listing of a whole tree
    // (an https:// server), or where the listing failed: such a dataset's sidecars cannot be
    // found, and it is judged as no dataset.
    std::shared_ptr<const std::optional<TFolderListing>> RemoteTree(const std::string& root,
                                                                    TByteSource& remote);

    // The path as messages show it: relative to the current folder when it lies under it.
    std::string Shown(const std::string& realPath) const;

    // What the surveys of this run's datasets found, for the walk and the sidecars to take.
    TSurveyedFolders& Surveyed() { return surveyed_; }

private:
    bool Described(const std::string& realFolder, TByteSource* remote);
    TDatasetPlace LocalPlaceOf(const std::string& folder);
    TDatasetPlace RemotePlaceOf(const std::string& folder, TByteSource& remote);
    std::string ResolvedFolder(const std::string& folder);

    std::string cwd_;
    TOnceMap<std::string> realFolders_;
    TOnceMap<bool> described_;
    TOnceMap<TDatasetPlace> places_;
    TOnceMap<TFolderSidecars> listings_;
    TOnceMap<TSidecarContent> contents_;
    TSurveyedFolders surveyed_;
    // Whether a remote folder's description is told by a tree listed already.
    std::optional<bool> ListedDescription(const std::string& folder);

    TOnceMap<std::optional<TFolderListing>> remoteTrees_;
    std::mutex treesMutex_;
    // The folders of each listed tree that hold a description, by its root.
    std::vector<std::pair<std::string, std::set<std::string>>> trees_;
    // The images to come, by real folder, spread over locks of their own by folder: every
    // surveying thread adds to the root's count and every reader takes from it.
    struct TPending {
        std::mutex Mutex;
        std::unordered_map<std::string, std::size_t> Images;
    };
    static constexpr std::size_t kPendingShards = 16;
    TPending& PendingOf(const std::string& realFolder);
    std::array<TPending, kPendingShards> pending_;
};

// The parent of a real folder path ("/a/b" gives "/a", "/a" gives "/"), or empty for "/".
std::string ParentFolder(const std::string& realFolder);
std::string JoinPath(const std::string& folder, const std::string& name);
bool HasDatasetDescription(const std::string& realFolder);
// The same for a folder that `remote` reaches: one open of its description.
bool HasDatasetDescription(const std::string& folder, TByteSource& remote);
// A remote folder as the dataset names it: its path as given, less any trailing '/'.
std::string RemoteFolder(std::string_view folder);
// Whether sidecar discovery considers a file of this name (a BIDS name ending in .json, .bval,
// .bvec or .tsv, other than the dataset's description).
bool MayNameSidecar(std::string_view name);
// The sidecars of a folder whose entries named `names`, as a listing of it finds them.
TFolderSidecars SidecarsOf(const std::string& realFolder, const std::vector<std::string>& names);
