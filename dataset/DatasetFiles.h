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

class TDatasetFiles {
public:
    TDatasetFiles();

    // The real path of the folder `folder` (as given, "" for the current one), or empty when it
    // cannot be resolved.
    const std::string& RealFolder(const std::string& folder);
    // The nearest folder at or above `realFolder` holding a dataset_description.json, or empty.
    const std::string& RootOf(const std::string& realFolder);
    // The BIDS-named .json, .bval, .bvec and .tsv files of a folder, sorted by name.
    const std::vector<TSidecarName>& SidecarsIn(const std::string& realFolder);
    const TSidecarContent& Content(const TSidecarName& sidecar);

    // The path as messages show it: relative to the current folder when it lies under it.
    std::string Shown(const std::string& realPath) const;

private:
    std::string cwd_;
    TOnceMap<std::string> realFolders_;
    TOnceMap<std::string> roots_;
    TOnceMap<std::vector<TSidecarName>> listings_;
    TOnceMap<TSidecarContent> contents_;
};

// The parent of a real folder path ("/a/b" gives "/a", "/a" gives "/"), or empty for "/".
std::string ParentFolder(const std::string& realFolder);
std::string JoinPath(const std::string& folder, const std::string& name);
bool HasDatasetDescription(const std::string& realFolder);
