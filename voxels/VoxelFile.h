#pragma once
// The voxels of a header that was read, read from where they lie: a single file's own after its
// header, or the image file beside a pair header, found as the walk found the header.

#include <cstdint>
#include <optional>
#include <string>

#include "HeaderLoader.h"
#include "ImageFile.h"
#include "ImageStream.h"
#include "VoxelStats.h"

// Where a header file was found, as its voxels' read needs it: its location, and the source
// that reaches it and what lies beside it.
struct TVoxelPlace {
    TByteSource* Source = nullptr;  // none for standard input, which has no voxels to read again
    TLocation Header;
    TImageFile Image;  // the image file, when the walk looked for it beside the header
    // The header file's first stored bytes, when its read kept them (THeaderRead::StoredLead):
    // a single file's voxels' read takes them from here.
    std::span<const std::uint8_t> Lead{};
};

// A local file's place, found as a local path.
inline TVoxelPlace LocalPlace(const std::string& path) {
    return {&LocalSource(), LocalLocation(path), {}};
}

struct TVoxelOutcome {
    std::optional<TVoxelStats> Stats;  // none when the voxels were not all read
    std::string Problem;               // why not, for stderr; empty for a file that is no header
    // The problem is no fault of the file: its voxels are of a kind that is not read.
    bool Unsupported = false;
    // A compressed file's content size (the single file's, or the image file's beside a pair
    // header), which the read of its voxels measured.
    std::optional<std::int64_t> ContentBytes;
};

// Reads the voxels of the header loaded as `loader` from `place`, counting values inside
// `window` when given, showing them to `tap` (see TVoxelSource) when given, and with `quality`
// gathering the quality measures too (the stats' Quality, where they apply; the tap then sees
// the voxels in order). Never throws for a file's faults.
TVoxelOutcome ReadFileVoxels(const TVoxelPlace& place, const TAnalyzeHeaderLoader& loader,
                             std::optional<TValueWindow> window = std::nullopt,
                             const TVoxelTap& tap = nullptr, bool quality = false);
