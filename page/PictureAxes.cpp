#include "PictureAxes.h"

#include <cmath>
#include <optional>

namespace {

// The voxel sizes with x mirrored, as nibabel's base affine of a header it loaded: the sizes as
// readers take them, and 1 past dim[0].
TMatrix4 VoxelSizeAffine(const THeaderView& view) {
    const std::int64_t dims = view.Value(nifti_field::Dim[0]).Integer;
    TMatrix4 m{};
    for (std::int64_t i = 0; i < 3; ++i) {
        const double size =
            i < dims ? ReaderVoxelSize(view.Value(nifti_field::Pixdim[std::size_t(i + 1)]).Real())
                     : 1.0;
        m[std::size_t(i)][std::size_t(i)] = i == 0 ? -size : size;
    }
    m[3][3] = 1;
    return m;
}

// The world axis of each voxel axis, and whether it points to the lower end (L, P, I); none when
// a voxel axis has no world axis of its own. Read back from the letters of the NIfTI view, so
// that the axis choice is made in one place.
std::optional<std::array<std::pair<int, bool>, 3>> WorldAxesOf(const TMatrix4& affine) {
    const std::string letters = OrientationLetters(affine);
    std::array<std::pair<int, bool>, 3> axes{};
    for (std::size_t voxel = 0; voxel < 3; ++voxel) {
        bool found = false;
        for (std::size_t world = 0; world < 3; ++world)
            for (std::size_t end = 0; end < 2; ++end)
                if (letters.size() == 3 && letters[voxel] == WorldAxisLetters[world][end]) {
                    axes[voxel] = {static_cast<int>(world), end == 0};
                    found = true;
                }
        if (!found) return std::nullopt;
    }
    return axes;
}

double DrawableSize(double size) {
    return std::isfinite(size) && size > 0 ? size : 1.0;
}

}  // namespace

TPictureTransform PictureTransformOf(const TAnalyzeHeaderLoader& loader) {
    const THeaderView view = NiftiViewOf(loader);
    const TNiftiTransforms transforms = TransformsOf(view);
    if (transforms.Sform.Set) return {transforms.Sform.Affine, "sform"};
    if (transforms.Qform.Set) return {transforms.Qform.Affine, "qform"};
    return {VoxelSizeAffine(view), "voxel sizes"};
}

TPictureAxes PictureAxesOf(const TMatrix4& affine) {
    TPictureAxes axes;
    const TMatrix3 m = Upper3(affine);
    const auto columnLength = [&](int voxel) {
        const auto j = static_cast<std::size_t>(voxel);
        return std::sqrt(m[0][j] * m[0][j] + m[1][j] * m[1][j] + m[2][j] * m[2][j]);
    };
    const auto world = WorldAxesOf(affine);
    if (world) {
        axes.Oriented = true;
        for (int voxel = 0; voxel < 3; ++voxel) {
            const auto [w, flipped] = (*world)[std::size_t(voxel)];
            axes.VoxelAxis[std::size_t(w)] = voxel;
            axes.Flipped[std::size_t(w)] = flipped;
            axes.Letters.push_back(WorldAxisLetters[std::size_t(w)][flipped ? 0 : 1]);
        }
    }
    for (std::size_t w = 0; w < 3; ++w)
        axes.VoxelSize[w] = DrawableSize(columnLength(axes.VoxelAxis[w]));
    return axes;
}
