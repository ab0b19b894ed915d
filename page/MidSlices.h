#pragma once
// The pictures of an image: slices of its first volume in each anatomical plane, at 30%, 50% and
// 70% of the extent across it. A slice of a voxel axis is a slice of an anatomical plane once the
// image is turned onto its nearest anatomical axes, so each is gathered while the first volume
// streams past once, and only those slices are ever held. Standard library only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ImageStream.h"
#include "PictureAxes.h"

// The shape of the first volume: dim[1..3], 1 past dim[0].
using TVolumeShape = std::array<std::int64_t, 3>;

// A picture of 8-bit grey or RGB pixels, rows from the top, in millimetres: a pixel a voxel
// along its finer axis, voxels repeated (nearest neighbour) along the other as its extent asks.
struct TPicture {
    std::string_view View;   // "axial", "coronal" or "sagittal"
    std::int64_t Width = 0;  // in pixels
    std::int64_t Height = 0;
    int Channels = 1;  // 1 grey, 3 RGB
    std::vector<std::uint8_t> Pixels;
    // The extent in the transform's units (mm), which gives the aspect.
    double WidthMm = 0;
    double HeightMm = 0;
    // The direction at each edge (left, right, top, bottom), or '\0' when not oriented.
    std::array<char, 4> Edges{};
    // The values shown black and white, once scaled; none for colour, or where no value is
    // finite.
    std::optional<std::pair<double, double>> Window;
};

// Gathers the three slices from the voxel bytes of `source` as a TVoxelTap sees them.
class TMidSlices {
public:
    // Whether the slices of `shape` may be held: they are refused past a size that no picture
    // needs, so that a header cannot claim memory that its file does not back.
    static bool Holdable(const TVoxelSource& source, const TVolumeShape& shape);

    TMidSlices(const TVoxelSource& source, const TVolumeShape& shape, const TPictureAxes& axes);

    // Safe on several threads at once for spans that do not overlap.
    void Take(std::int64_t at, std::span<const std::uint8_t> bytes);

    // The middle slices' pictures, once every voxel of the first volume was taken: axial and
    // coronal with the subject's left on the left unless `radiological`.
    std::array<TPicture, 3> Pictures(bool radiological) const;
    // The nine small pictures of a row: axial, coronal and sagittal, each at 30%, 50% and 70%,
    // in millimetres, at one scale for all three planes that makes the tallest at most `height`
    // pixels high.
    std::array<TPicture, 9> Thumbnails(bool radiological, std::int64_t height) const;

    // Where the slices lie, as fractions of the extent across them.
    static constexpr std::array<double, 3> Fractions{0.3, 0.5, 0.7};

private:
    // The picture of kViews[n] at Fractions[k], at most `height` pixels high (0: no bound).
    TPicture Picture(std::size_t n, std::size_t k, bool radiological, std::int64_t height) const;

    TVoxelSource source_;
    TVolumeShape shape_;
    TPictureAxes axes_;
    std::int64_t unit_ = 1;  // stored bytes per slice voxel (a bit is stored as one byte)
    // Per voxel axis, the voxel index of the slice at each fraction.
    std::array<std::array<std::int64_t, 3>, 3> at_{};
    // Per voxel axis p and fraction k, its slice: the voxels whose index along p is at_[p][k],
    // the lower of the other two axes running fastest. Fractions that fall on one slice share it
    // (the same pointer), which is gathered once.
    std::array<std::array<std::shared_ptr<std::uint8_t[]>, 3>, 3> slices_;
};
