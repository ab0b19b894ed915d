#pragma once
// Quick quality measures of an image, from its voxels alone: no registration, no segmentation,
// a head mask of its own (QualityPass.h says how each is taken). A measure that does not apply
// to an image (a temporal one of a 3-D image, a ratio over an empty mask) has no value.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// A 4-D image's temporal mean and standard deviation (ddof 0) per voxel of one volume, in
// single precision, x fastest.
struct TTemporalVolumes {
    std::vector<float> Mean;
    std::vector<float> Std;
};

struct TQualityMeasures {
    std::optional<double> Efc;        // entropy focus criterion, 1 for a constant image
    std::optional<double> Fber;       // foreground to background energy ratio, -1: no background
    std::optional<double> Snr;        // signal to noise ratio within the head mask
    std::optional<double> Tsnr;       // 4-D: median over the mask of temporal mean over std
    std::optional<double> Dvars;      // 4-D: mean RMS over the mask of successive differences
    std::optional<double> DvarsStd;   // 4-D: Dvars over the difference's predicted std
    std::optional<double> NonSteady;  // 4-D: leading volumes unlike the rest, a count

    // 4-D: per volume, the mean of all its voxels, and from the second on its DVARS (the first
    // has none: NaN).
    std::vector<double> GlobalMean;
    std::vector<double> VolumeDvars;
    std::shared_ptr<const TTemporalVolumes> Temporal;  // 4-D only; shared by copies
};
