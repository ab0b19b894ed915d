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

// A picture of grey or RGB pixels, rows from the top, in millimetres: a pixel a voxel along its
// finer axis, voxels repeated (nearest neighbour) along the other as its extent asks. One brought
// within fewer pixels than that along a side averages the voxels that each pixel covers there
// (by the area covered), so that it shows the slice rather than every few voxels' noise.
struct TPicture {
    std::string_view View;   // "axial", "coronal" or "sagittal"
    std::int64_t Width = 0;  // in pixels
    std::int64_t Height = 0;
    int Channels = 1;  // 1 grey, 3 RGB
    int Depth = 8;     // bits a grey pixel: 8, or 4 (sixteen levels, 0 to 15) for a small page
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

    // How far a picture is brought down: pixels high and along the longer side (0: no bound),
    // and its grey's bits a pixel.
    struct TBound {
        std::int64_t Height = 0;
        std::int64_t Side = 0;
        int Depth = 8;
    };

    // The middle slices' pictures, once every voxel of the first volume was taken: axial and
    // coronal with the subject's left on the left unless `radiological`; each within `side`
    // pixels along its longer side (0: no bound), its grey `depth` bits a pixel.
    std::array<TPicture, 3> Pictures(bool radiological, std::int64_t side = 0, int depth = 8) const;
    // The nine small pictures of a row: axial, coronal and sagittal, each at 30%, 50% and 70%,
    // in millimetres, at one scale for all three planes that makes the tallest at most `height`
    // pixels high.
    std::array<TPicture, 9> Thumbnails(bool radiological, std::int64_t height, int depth = 8) const;

    // Both, each middle slice gathered once for its picture (within `pictures`) and its
    // thumbnail.
    struct TDrawn {
        std::array<TPicture, 3> Pictures;
        std::array<TPicture, 9> Thumbnails;
    };
    TDrawn PicturesAndThumbnails(bool radiological, const TBound& pictures, std::int64_t height,
                                 int depth) const;
    // The part of those of plane kViews[n]: its three thumbnails, then its large picture. Safe
    // on several threads at once, a plane each.
    std::vector<TPicture> PlaneDrawn(std::size_t n, bool radiological, const TBound& picture,
                                     std::int64_t height, int depth) const;

    // Where the slices lie, as fractions of the extent across them.
    static constexpr std::array<double, 3> Fractions{0.3, 0.5, 0.7};

private:
    // The thumbnails' heights, one a plane, for a row `height` pixels high.
    std::array<std::int64_t, 3> ThumbHeights(std::int64_t height) const;
    // The pictures of kViews[n] at Fractions[k], one within each of `bounds`, from one gather
    // of the slice and one window.
    std::vector<TPicture> Drawn(std::size_t n, std::size_t k, bool radiological,
                                std::span<const TBound> bounds) const;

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
