#pragma once
// The read and data step of a check: one file as a walk read it, loaded as --check loads it
// (NIfTI-2 too), judged by the rules, with --data its voxels read first. --check reports what
// this gives, --fix repairs it and --html shows it, so that all three judge the same header.

#include <functional>
#include <optional>
#include <string>

#include "HeaderChecks.h"
#include "HeaderFile.h"
#include "HeaderLoader.h"
#include "VoxelFile.h"

// The findings of the rules in the read `read` of the file at `path`, beside the image file
// `image` (LookedFor false where none was looked for), loaded into `loader`, with the rules that
// judge it by the files around it (none: `surroundings` null). `complete` adds what the read
// alone does not hold (the voxels' statistics of --data) before the rules run.
TCheckFindings CheckRead(const std::string& path, const THeaderRead& read, const TImageFile& image,
                         TAnalyzeHeaderLoader& loader, const TSurroundingChecks* surroundings,
                         const std::function<void(THeaderCheckInput&)>& complete = nullptr);

// One file that a walk read, as its check needs it.
struct TFileToCheck {
    std::string Path;  // as the run names it: its Place's header location, as shown
    // What the walk read; a compressed single file whose voxels' read could not measure it is
    // read here again, whole, and this holds that read; so is one whose gzip trailer's size
    // disagrees with its header (without --data), and one whose trailer agrees holds that size.
    THeaderRead Read;
    TVoxelPlace Place;
};

// What the check of one file gives: the load that was judged, its findings, and with --data what
// the read of the voxels gave.
struct TFileCheck {
    bool Checked = false;   // false for what is not a regular file, which is not checked
    std::string Unchecked;  // why not, for stderr
    TAnalyzeHeaderLoader Loader;
    TCheckFindings Findings;
    std::optional<TVoxelStats> Stats;  // none when the voxels were not all read
    std::string VoxelProblem;          // why not, whether or not a finding says it too
    // Voxels that could not be read where no finding of the header says why: said, and counted
    // as an error of their own.
    std::string Problem;
    std::string Unread;  // why voxels of a kind that is not read went unjudged: said, not counted
};

// Checks `file` (with `data`, as --check --data does), its voxels shown to `tap` as they are read,
// and with `quality` their quality measures gathered into the stats too.
TFileCheck CheckFile(TFileToCheck& file, bool data, const TSurroundingChecks* surroundings,
                     const TVoxelTap& tap = nullptr, bool quality = false);
