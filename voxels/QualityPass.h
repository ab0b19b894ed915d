#pragma once
// The quality measures of one image (QualityMeasures.h), gathered while its voxels stream past
// once, in the order of the file. The values are those that readers see (scaled), a value that
// is not finite taken as 0. What is held: the first volume in single precision (4 bytes a
// voxel) and its head mask (1 byte a voxel); for a 4-D image also four running sums of a voxel's
// time series in double precision (32 bytes a voxel more), the later volumes as stored two
// blocks of 16 MiB (or one volume) at a time, and two numbers per volume. A block is shared out
// among a few helper threads by spans of voxels while the calling thread reads the next one;
// the spans' sums are added in order, so that the figures do not depend on the threads. A plain
// file is instead read again by the threads themselves, its first volume by pieces and then each
// span's bytes of up to 1 MiB of volumes at a time, with no block between them and the reading.
// qc.dvars_std's robust spread needs each mask voxel's whole series. For stored integers of 16
// bits or fewer, not scaled, a plain file's spans are made small enough (about 4 MiB of every
// volume a thread) to be held whole, and the spreads are counted from those same bytes: one read
// for all the measures; the volumes' sums, exact integers there, are still added as the larger
// spans add them. Other plain files are read once more for it by tiles of voxels with every
// volume (a tile as stored and sixteen series a thread); a compressed one has its mask voxels'
// series held as they pass, where they fit in 256 MiB.
//
// The head mask is made from the first volume, which is complete before the second starts, so
// that DVARS can be summed over it as the volumes pass: voxels above Otsu's threshold of the
// volume (256 equal bins from its least to its greatest value, the threshold at the centre of
// the bin that best splits the two classes), then the largest 6-connected component of them,
// then the holes in it filled (what no 6-connected path of voxels outside reaches from the
// volume's faces). A constant volume has an empty mask. The image that EFC, FBER and SNR judge
// is the volume itself, or for a 4-D image its temporal mean, in single precision.
// Standard library only.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "ImageStream.h"
#include "Posix.h"
#include "QualityMeasures.h"

using TVolumeSize = std::array<std::int64_t, 3>;

// numpy's median: the middle value, or the mean of the two middle ones. NaN, which no order
// places, is left out (sums of values near the largest double overflow); none left: NaN.
double Median(std::vector<double> values);

// Otsu's threshold of `values` as described above; the value itself for a constant volume.
double OtsuThreshold(std::span<const float> values);

// The head mask of `volume` (x fastest, then y, then z): 1 inside, 0 outside.
std::vector<std::uint8_t> HeadMask(std::span<const float> volume, const TVolumeSize& size);

class TQualityPass {
public:
    // Whether the measures apply to voxels of `source`: one real value a voxel (not complex,
    // RGB or bits), and a volume small enough to hold.
    static bool Applies(const TVoxelSource& source);

    explicit TQualityPass(const TVoxelSource& source);

    // The voxel bytes at `at` past vox_offset, whole voxels, each span right after the last.
    void Take(std::int64_t at, std::span<const std::uint8_t> bytes);

    // Instead of Take, the voxels by `read` (a plain file): the first volume in order on the
    // calling thread, then the later ones by spans of voxels over several threads, each span
    // taking its volumes in order, so that the figures are those that Take gives.
    void TakeByThreads(const TVoxelReader& read);

    // The measures, once every voxel was taken.
    TQualityMeasures Measures();

private:
    void EndFirstVolume();
    struct TBlockJob {
        std::vector<std::uint8_t> Bytes;  // whole volumes as stored
        std::size_t Volumes = 0;
        std::size_t Spans = 0;
        std::size_t SpanVoxels = 0;
        // Per span and volume, the sums of its voxels.
        std::vector<double> VolumeSums, DifferenceSquares;
        // Each span holds every volume of its voxels at once, and its mask voxels' robust
        // spreads are taken from those same bytes.
        bool Fused = false;
        std::atomic<std::size_t> Next{0};
        bool Fresh = false;  // the first block: the sums are cleared as the spans are taken
        std::vector<std::jthread> Threads;
    };
    void AllocateSums();
    void StartBlock();
    void TakeSpans(TBlockJob& job);
    void ReadSpans(TBlockJob& job, const TVoxelReader& read, std::vector<std::uint8_t>& buffer,
                   std::atomic<bool>& failed);
    void AddSpanSums(const TBlockJob& job);
    void FinishBlock();
    void TemporalMeasures(TQualityMeasures& measures);
    void HoldSeries(const std::uint8_t* bytes, std::size_t volumes);
    bool IntegerValues() const;
    void RobustSpreadsHeld();
    bool RobustSpreadsByThreads(const TVoxelReader& read);
    bool FirstVolumeByThreads(const TVoxelReader& read);
    bool FusesSpans() const;
    void RobustSpreadsOfSpan(const std::uint8_t* bytes, std::size_t stride, std::size_t start,
                             std::size_t end, std::vector<std::uint32_t>& counts);
    void ImageMeasures(TQualityMeasures& measures) const;

    TVoxelSource source_;
    std::int64_t volumeVoxels_ = 0;
    std::int64_t volumes_ = 0;
    std::int64_t nextByte_ = 0;  // where the next span starts
    std::vector<double> values_;
    std::vector<std::uint8_t> pending_;  // whole later volumes as stored, up to a block

    std::vector<float> first_;  // the first volume, at the end the image judged
    std::vector<std::uint8_t> mask_;
    std::int64_t maskVoxels_ = 0;

    // Per voxel, its values less its first one (d): the last d, the sums of d, of d^2 and of the
    // products of successive d's.
    using TSums = std::unique_ptr<double[], TLargeMemoryFree>;
    TSums last_, sum_, squares_, lagged_;
    double volumeSum_ = 0;  // of the first volume
    std::vector<double> globalMean_, volumeDvars_;
    TTemporalVolumes temporal_;
    // For qc.dvars_std, MRIQC's robust standard deviation of each mask voxel's series (its
    // interquartile range, numpy's "lower" percentiles, over 1.349), which needs the whole
    // series of a voxel at once: a plain file's are read again a tile of voxels at a time by
    // the reading threads; a compressed file's (read once, in order) are held as the volumes
    // pass, in single precision (4 bytes a mask voxel a volume), where they fit in 256 MiB.
    std::vector<std::uint32_t> maskIndexes_;  // the mask's voxels, in order
    bool byThreads_ = false;
    bool holding_ = false;
    std::vector<float> series_;     // held: mask voxel m at volume t at m * volumes_ + t
    std::int64_t heldVolumes_ = 0;  // the volumes held so far
    std::vector<double> robust_;    // per mask voxel; empty: not had
    // Last, so that its threads are joined before what they write goes.
    std::unique_ptr<TBlockJob> job_;
};
