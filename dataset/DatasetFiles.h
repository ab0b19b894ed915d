#pragma once
// The files of BIDS datasets as one run sees them: each folder's dataset root, its candidate
// sidecars, and each sidecar parsed, each looked up or read once per run whatever the number of
// images that share it. Safe to use from every reader thread at once.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "BidsName.h"
#include "SidecarFiles.h"

// A map whose values are each made once, by the first thread that asks; the others wait for it
// and share it.
template <typename Value>
class TOnceMap {
public:
    const Value& Get(const std::string& key, const std::function<Value()>& make) {
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard lock(mutex_);
            std::shared_ptr<Slot>& held = slots_[key];
            if (!held) held = std::make_shared<Slot>();
            slot = held;
        }
        std::call_once(slot->once, [&] { slot->value = make(); });
        return slot->value;
    }

private:
    struct Slot {
        std::once_flag once;
        Value value{};
    };
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Slot>> slots_;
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
    const std::string& RealFolder(const std::string& folder);
    // The dataset of the images in `folder` (as a path names it, "" for the current one): the
    // nearest folder at or above it along that path holding a dataset_description.json.
    const TDatasetPlace& PlaceOf(const std::string& folder);
    const TFolderSidecars& SidecarsIn(const std::string& realFolder);
    const TSidecarContent& Content(const TSidecarName& sidecar);

    // The path as messages show it: relative to the current folder when it lies under it.
    std::string Shown(const std::string& realPath) const;

private:
    bool Described(const std::string& realFolder);

    std::string cwd_;
    TOnceMap<std::string> realFolders_;
    TOnceMap<bool> described_;
    TOnceMap<TDatasetPlace> places_;
    TOnceMap<TFolderSidecars> listings_;
    TOnceMap<TSidecarContent> contents_;
};

// The parent of a real folder path ("/a/b" gives "/a", "/a" gives "/"), or empty for "/".
std::string ParentFolder(const std::string& realFolder);
std::string JoinPath(const std::string& folder, const std::string& name);
bool HasDatasetDescription(const std::string& realFolder);
