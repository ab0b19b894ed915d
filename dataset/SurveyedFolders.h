#pragma once
// What the survey of a dataset found in each folder, kept for the run's walk until it comes by:
// the reads of the images' headers, each taken once by the walk's reader in place of opening
// the file again, and the names of the folder's sidecars from the same listing, so that neither
// the header nor the folder is read twice. A folder's record goes once all of it is taken, and
// the run holds only what the walk has still to reach.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "FolderWalk.h"
#include "HeaderFile.h"

// A read kept as the bytes of its object less their runs of zeros: most of a read is the zeros of
// the headers that its format left unfilled, so a kept read costs a few hundred bytes.
std::string PackedRead(const THeaderRead& read);
THeaderRead UnpackedRead(std::string_view packed);

class TSurveyedFolders {
public:
    // One folder's record, made by one thread of the survey.
    struct TFolder {
        // A name that sidecar discovery considers.
        void AddSidecar(std::string_view name);
        void AddRead(std::string_view name, const THeaderRead& read);
        // The same for a read packed already (PackedRead).
        void AddPackedRead(std::string_view name, std::string_view packed);
        // An entry that the walk's listing of the folder keeps (WalkWantsEntry); the walk takes
        // the listing once it is complete.
        void AddEntry(std::string_view name, unsigned char type);
        void CompleteListing() { listed_ = true; }

    private:
        friend class TSurveyedFolders;
        std::string_view NameAt(std::size_t start) const;
        // Where the entry of `name` starts in reads_.
        std::optional<std::size_t> Find(std::string_view name) const;
        // Name and packed read after each other, each after its length.
        std::string reads_;
        // Where each name starts, in name order, for a folder of many images.
        std::vector<std::uint32_t> index_;
        // Each entry's type and name, the name ended by a NUL.
        std::string entries_;
        std::string sidecars_;  // each name ended by a NUL
        bool listed_ = false;
        std::size_t untaken_ = 0;
    };

    void Put(const std::string& realFolder, TFolder folder);
    // The read of `name` in `realFolder` that the survey made, once; none when there is none
    // or it was taken already.
    std::optional<THeaderRead> TakeRead(const std::string& realFolder, std::string_view name);
    // The sidecar names of a surveyed folder, once.
    std::optional<std::vector<std::string>> TakeSidecars(const std::string& realFolder);
    // The entries of a surveyed folder that the walk keeps, once.
    bool TakeListing(const std::string& realFolder, std::vector<TWalkEntry>& entries);

private:
    struct TKept {
        TFolder Folder;
        bool SidecarsTaken = false;
    };
    using TKeptMap = std::unordered_map<std::string, TKept>;
    static void ForgetIfTaken(TKeptMap& folders, TKeptMap::iterator kept);

    // Every reader thread takes from every folder, so the folders are spread over locks of
    // their own by path.
    struct TShard {
        std::mutex Mutex;
        TKeptMap Folders;
    };
    static constexpr std::size_t kShards = 16;
    TShard& ShardOf(const std::string& realFolder);
    std::array<TShard, kShards> shards_;
};
