#pragma once
// The voxels that a loaded header describes, read once from where they lie: the image file
// beside a pair header (.img or .img.gz) or the single file itself, from vox_offset, as stored or
// inflated. The read goes in large chunks into one reused buffer, so that memory stays small
// whatever the image's size.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "ByteSource.h"
#include "HeaderLoader.h"
#include "ImageFile.h"
#include "VoxelStats.h"

// Sees voxel bytes as they are gathered: `at` bytes past vox_offset, whole voxels (whole bytes of
// bits). Called on the reading threads, several at once for spans that never overlap.
using TVoxelTap = std::function<void(std::int64_t at, std::span<const std::uint8_t> bytes)>;

// Reads the voxel bytes at `at` past vox_offset into `into`, all of them unless the file ends
// or fails first (then `error` says why); returns how many it read. Safe on several threads at
// once.
using TVoxelReader = std::function<std::size_t(std::span<std::uint8_t> into, std::int64_t at,
                                               std::error_code& error)>;

// How the voxels of a header are to be read, or why they cannot be.
struct TVoxelSource {
    std::string Problem;  // empty when the voxels can be read
    // The file may well be sound: its voxels are of a kind that this program does not read.
    bool Unsupported = false;
    TVoxelType Type;
    bool Swapped = false;  // stored in the byte order opposite to this machine's
    std::int64_t Voxels = 0;
    std::int64_t Offset = 0;    // vox_offset: where the voxels start in the file that holds them
    bool InHeaderFile = false;  // a single file: after its own header
    TScaling Scaling;
    // The scale that the header names, applied or not: funused1 and funused2 (scl_slope and
    // scl_inter in NIfTI-1).
    float Slope = 0;
    float Inter = 0;
    bool Nifti = false;
    // The shape of one volume, dim[1..3] (1 past dim[0]); the volumes follow one another.
    std::array<std::int64_t, 3> Shape{1, 1, 1};
    TVoxelTap Tap;  // none: the voxels are only counted
    // The tap sees the bytes in the order of the file, on one thread at a time: a plain file is
    // then read by one thread too (the statistics are the same, being combined in order anyway).
    bool TapInOrder = false;
    // Where set, a plain file that can be read at once by several threads is, with `PlainTap`
    // (several threads at once) in place of `Tap`, and meanwhile, on a thread of its own,
    // `Reread` is handed a reader of the voxels at any offset, for a pass that reads them by
    // threads of its own and needs no order of the reads; what it gathers counts only where
    // the read is done. Compressed data and small files keep `Tap`.
    std::function<void(const TVoxelReader& read)> Reread;
    TVoxelTap PlainTap;
};

// What `loader` (a load that took a header) says of its voxels. Scaling as readers apply it:
// NIfTI-1's scl_slope and scl_inter where the slope is non-zero and finite; for Analyze, as SPM2
// does: funused1 where it is non-zero and finite, with funused2 added where that is finite, and
// else, where glmax - glmin and cal_max - cal_min are both non-zero, the scale that maps the one
// range onto the other. Complex, RGB and bit voxels are never scaled. A header whose voxels or
// bytes would pass the largest int64 is refused as the size check words it.
TVoxelSource VoxelSourceOf(const TAnalyzeHeaderLoader& loader);

struct TVoxelRead {
    bool Done = false;  // every voxel was read
    TVoxelStats Stats;
    std::string Problem;  // why not: one line for the diagnostic
    // A compressed file's content size, measured on the way to its end (its CRC checked), so
    // that a check needs no inflate of its own.
    std::optional<std::int64_t> ContentBytes;
};

// Reads the voxels of `source` from the opened `file` and gathers their statistics, counting
// values inside `window` when one is given. Never throws for a file's faults.
TVoxelRead ReadVoxels(const TVoxelSource& source, TSourceFile& file,
                      std::optional<TValueWindow> window = std::nullopt);
