#include "MidSlices.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

namespace {

// One stored value as a double, in either byte order.
template <class T>
double Decode(const std::uint8_t* bytes, bool swapped) {
    std::array<std::uint8_t, sizeof(T)> copy{};
    std::memcpy(copy.data(), bytes, sizeof(T));
    if (swapped) std::reverse(copy.begin(), copy.end());
    return static_cast<double>(std::bit_cast<T>(copy));
}

// The stored type of each TValueType, in its order; a bit is held as a byte of 0 or 1 once
// gathered.
using TStoredTypes =
    std::tuple<std::uint8_t, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t,
               std::uint32_t, std::int64_t, std::uint64_t, float, double>;

// Calls `f` with a value of the stored type of `type`: what it decodes is compiled for that
// type, since a slice's window decodes each voxel many times over.
template <std::size_t I = 0, class F>
void WithStoredType(TValueType type, F&& f) {
    if constexpr (I < std::tuple_size_v<TStoredTypes>) {
        if (static_cast<std::size_t>(type) == I) return f(std::tuple_element_t<I, TStoredTypes>{});
        WithStoredType<I + 1>(type, std::forward<F>(f));
    }
}

// Each picture: the world axis it is a slice of, the world axes across and up, and whether the
// positive end of the one across (R, A) lies on the right when the subject's left is on the left.
struct TViewRow {
    std::string_view Name;
    std::size_t Fixed;
    std::size_t Across;
    std::size_t Up;
    bool PositiveOnRight;
    bool Mirrors;  // radiological puts the subject's right on the left
};

constexpr std::array<TViewRow, 3> kViews{{
    {"axial", 2, 0, 1, true, true},
    {"coronal", 1, 0, 2, true, true},
    {"sagittal", 0, 1, 2, false, false},
}};

// The nine slices of a cube of 4096 singles a side fit; more is refused.
constexpr std::int64_t kMostSliceBytes = std::int64_t{3} << 28;
static_assert(kMostSliceBytes <= std::int64_t{1} << 32, "a slice's voxels are indexed in 32 bits");

// The two voxel axes of the slice across voxel axis `p`, lower first.
std::array<std::size_t, 2> PlaneAxes(std::size_t p) {
    return p == 0   ? std::array<std::size_t, 2>{1, 2}
           : p == 1 ? std::array<std::size_t, 2>{0, 2}
                    : std::array<std::size_t, 2>{0, 1};
}

std::int64_t PlaneVoxels(const TVolumeShape& shape, std::size_t p) {
    const auto [a, b] = PlaneAxes(p);
    return shape[a] * shape[b];
}

std::int64_t StoredUnit(const TVoxelSource& source) {
    return source.Type.Value == TValueType::Bit ? 1
                                                : ValueBytes(source.Type.Value) * source.Type.Parts;
}

// The 2nd and 98th percentiles of the levels of `voxels` (all finite), interpolated between
// ranks as numpy's percentile does. The voxels are ordered by their levels in place: as indices
// (4 bytes a voxel) rather than levels (8), which keeps a slice's memory near its own size.
template <class TLevel>
std::pair<double, double> Window(std::vector<std::uint32_t>& voxels, const TLevel& level) {
    const auto lower = [&](std::uint32_t x, std::uint32_t y) { return level(x) < level(y); };
    const auto at = [&](double fraction) {
        const double rank = fraction * static_cast<double>(voxels.size() - 1);
        const auto below = static_cast<std::size_t>(std::floor(rank));
        std::nth_element(voxels.begin(), voxels.begin() + std::ptrdiff_t(below), voxels.end(),
                         lower);
        const double low = level(voxels[below]);
        if (below + 1 >= voxels.size()) return low;
        const double high = level(
            *std::min_element(voxels.begin() + std::ptrdiff_t(below) + 1, voxels.end(), lower));
        return low + (high - low) * (rank - static_cast<double>(below));
    };
    return {at(0.02), at(0.98)};
}

// The window of Window() for stored values of 8 or 16 bits, whose levels are all finite and
// follow the stored values' order (or its reverse): the values counted between their least and
// greatest, the two ranks found in the counts. The same numbers as sorting.
template <class TLevel>
std::pair<double, double> CountedWindow(const std::vector<std::int32_t>& stored, bool reversed,
                                        const TLevel& level) {
    const std::size_t count = stored.size();
    // Two plain reductions, which vectorise (minmax_element's pairs do not).
    std::int32_t lowest = INT32_MAX, highest = INT32_MIN;
    for (const std::int32_t value : stored) lowest = std::min(lowest, value);
    for (const std::int32_t value : stored) highest = std::max(highest, value);
    const std::int64_t least = lowest, greatest = highest;
    std::vector<std::uint32_t> counts(std::size_t(greatest - least + 1));
    for (const std::int32_t value : stored) ++counts[std::size_t(value - least)];
    // The stored value at `rank` from the lowest level.
    const auto valueAt = [&](std::size_t rank) {
        const std::size_t fromLeast = reversed ? count - 1 - rank : rank;
        std::size_t seen = 0;
        for (std::size_t v = 0; v < counts.size(); ++v) {
            seen += counts[v];
            if (seen > fromLeast) return least + std::int64_t(v);
        }
        return greatest;
    };
    const auto at = [&](double fraction) {
        const double rank = fraction * static_cast<double>(count - 1);
        const auto below = static_cast<std::size_t>(std::floor(rank));
        const double low = level(valueAt(below));
        if (below + 1 >= count) return low;
        const double high = level(valueAt(below + 1));
        return low + (high - low) * (rank - static_cast<double>(below));
    };
    return {at(0.02), at(0.98)};
}

// A grey level: the window stretched over 0 to `white` (255, or 15 for four bits); NaN black; a
// window of one value shows what lies above it white and the rest black.
inline std::uint8_t Grey(double value, double low, double high, double white) {
    if (std::isnan(value)) return 0;
    if (!(high > low)) return value > low ? static_cast<std::uint8_t>(white) : 0;
    const double level = std::clamp((value - low) / (high - low), 0.0, 1.0);
    // Half away from zero, as lround, for a level that is never negative.
    return static_cast<std::uint8_t>(level * white + 0.5);
}

// A picture's pixels along each side in millimetres, so that it shows right wherever it is
// opened: a pixel a voxel along the finer of its axes and as many along the other as its extent
// asks. A picture that this would make larger than kMostPixels (2048 x 2048: voxels of very
// unlike sizes, where a file of a few bytes would otherwise ask for millions of pixels) keeps a
// pixel a voxel; the page still draws it in millimetres.
std::pair<std::int64_t, std::int64_t> PixelsInMillimetres(const TPicture& picture) {
    constexpr double kMostPixels = double(std::int64_t{1} << 22);
    const double across = picture.WidthMm / double(picture.Width);
    const double up = picture.HeightMm / double(picture.Height);
    const double finer = std::min(across, up);
    const auto side = [&](double mm, std::int64_t voxels) {
        return std::max<std::int64_t>(voxels, std::llround(std::min(mm / finer, kMostPixels)));
    };
    const std::int64_t width = side(picture.WidthMm, picture.Width);
    const std::int64_t height = side(picture.HeightMm, picture.Height);
    if (!(finer > 0) || double(width) * double(height) > kMostPixels)
        return {picture.Width, picture.Height};
    return {width, height};
}

// A picture's pixels brought within `most` rows (0: no bound), the aspect kept, a pixel at least
// along each side; a row's pictures are drawn at most that high, so larger ones would only weigh.
std::pair<std::int64_t, std::int64_t> Bounded(std::pair<std::int64_t, std::int64_t> size,
                                              std::int64_t most) {
    const auto [width, height] = size;
    if (most <= 0 || height <= most) return size;
    const double scale = double(most) / double(height);
    return {std::max<std::int64_t>(1, std::llround(double(width) * scale)), most};
}

// A picture's pixels brought within `most` along its longer side (0: no bound), the aspect kept.
std::pair<std::int64_t, std::int64_t> WithinSide(std::pair<std::int64_t, std::int64_t> size,
                                                 std::int64_t most) {
    const auto [width, height] = size;
    if (most <= 0 || std::max(width, height) <= most) return size;
    const double scale = double(most) / double(std::max(width, height));
    const auto side = [&](std::int64_t pixels) {
        return std::clamp<std::int64_t>(std::llround(double(pixels) * scale), 1, most);
    };
    return {side(width), side(height)};
}

// The slice of the turned image at Fractions[k] of `size` voxels: the middle one as a reader
// slices it (size / 2), the others the voxel in which their fraction falls.
std::int64_t TurnedIndex(std::int64_t size, std::size_t k) {
    if (k == 1) return size / 2;
    const auto index = static_cast<std::int64_t>(TMidSlices::Fractions[k] * double(size));
    return std::clamp<std::int64_t>(index, 0, size - 1);
}

// How many slices the fractions give along an axis of `size` voxels (fewer where they share one).
std::int64_t DistinctSlices(std::int64_t size) {
    std::int64_t count = 1;
    for (std::size_t k = 1; k < TMidSlices::Fractions.size(); ++k)
        count += TurnedIndex(size, k) != TurnedIndex(size, k - 1) ? 1 : 0;
    return count;
}

// The voxel of each of `count` pixels along a side of `voxels`, the nearest at its centre.
std::vector<std::int64_t> Resampled(const std::vector<std::int64_t>& voxels, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(voxels.size());
    std::vector<std::int64_t> pixels(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        pixels[std::size_t(i)] = voxels[std::size_t((2 * i + 1) * size / (2 * count))];
    return pixels;
}

// The voxels that each of `count` pixels along a side of `voxels` shows, and their weights: where
// the side has fewer pixels than voxels, those that the pixel covers, by how much of each it
// covers (in units of 1 / count of a voxel); else the nearest at its centre.
struct TTaps {
    std::vector<std::size_t> Start;  // pixel i's taps are [Start[i], Start[i + 1])
    std::vector<std::int64_t> Voxels;
    std::vector<double> Weights;
};

TTaps Taps(const std::vector<std::int64_t>& voxels, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(voxels.size());
    TTaps taps;
    taps.Start.reserve(std::size_t(count) + 1);
    taps.Start.push_back(0);
    for (std::int64_t i = 0; i < count; ++i) {
        if (count >= size) {
            taps.Voxels.push_back(voxels[std::size_t((2 * i + 1) * size / (2 * count))]);
            taps.Weights.push_back(1);
        } else {
            const std::int64_t from = i * size, to = from + size;
            for (std::int64_t v = from / count; v * count < to; ++v) {
                taps.Voxels.push_back(voxels[std::size_t(v)]);
                taps.Weights.push_back(
                    double(std::min(to, (v + 1) * count) - std::max(from, v * count)));
            }
        }
        taps.Start.push_back(taps.Voxels.size());
    }
    return taps;
}

// The grey pixels of `picture` (its Width and Height already those of its pixels) from `grid`,
// the slice's values in the picture's order, `columns` a row, each value's level `level(value)`:
// where the picture is smaller than its slice, each pixel the mean of the values it covers, by
// how much of each (NaN left out; none left: NaN, black), else the nearest value.
template <class TValue, class TLevel>
void DrawGreys(TPicture& picture, const std::vector<TValue>& grid, std::size_t columns,
               bool averaged, std::pair<double, double> window, const TLevel& level) {
    const auto [low, high] = window;
    const double white = double((1 << picture.Depth) - 1);
    const std::size_t rows = columns > 0 ? grid.size() / columns : 0;
    // A value's place in the grid: its column's, and its row's times the row.
    const auto along = [](std::size_t count, std::size_t step) {
        std::vector<std::int64_t> places(count);
        for (std::size_t i = 0; i < count; ++i) places[i] = std::int64_t(i * step);
        return places;
    };
    const std::vector<std::int64_t> columnPlaces = along(columns, 1),
                                    rowPlaces = along(rows, columns);
    picture.Pixels.reserve(std::size_t(picture.Width * picture.Height));
    if (!averaged) {
        const std::vector<std::int64_t> across = Resampled(columnPlaces, picture.Width);
        for (const std::int64_t row : Resampled(rowPlaces, picture.Height))
            for (const std::int64_t column : across)
                picture.Pixels.push_back(
                    Grey(level(double(grid[std::size_t(row + column)])), low, high, white));
        return;
    }
    const TTaps across = Taps(columnPlaces, picture.Width), up = Taps(rowPlaces, picture.Height);
    for (std::size_t r = 0; r + 1 < up.Start.size(); ++r)
        for (std::size_t c = 0; c + 1 < across.Start.size(); ++c) {
            double sum = 0, weights = 0;
            for (std::size_t i = up.Start[r]; i < up.Start[r + 1]; ++i)
                for (std::size_t j = across.Start[c]; j < across.Start[c + 1]; ++j) {
                    const auto value = double(grid[std::size_t(up.Voxels[i] + across.Voxels[j])]);
                    if (std::isnan(value)) continue;
                    const double weight = up.Weights[i] * across.Weights[j];
                    sum += weight * value;
                    weights += weight;
                }
            picture.Pixels.push_back(
                Grey(weights > 0 ? level(sum / weights) : std::numeric_limits<double>::quiet_NaN(),
                     low, high, white));
        }
}

}  // namespace

bool TMidSlices::Holdable(const TVoxelSource& source, const TVolumeShape& shape) {
    for (const std::int64_t size : shape)
        if (size < 1 || size > (std::int64_t{1} << 16)) return false;
    std::int64_t bytes = 0;
    for (std::size_t p = 0; p < 3; ++p)
        bytes += DistinctSlices(shape[p]) * PlaneVoxels(shape, p) * StoredUnit(source);
    return bytes <= kMostSliceBytes;
}

TMidSlices::TMidSlices(const TVoxelSource& source, const TVolumeShape& shape,
                       const TPictureAxes& axes)
    : source_(source), shape_(shape), axes_(axes), unit_(StoredUnit(source)) {
    source_.Tap = nullptr;
    for (std::size_t w = 0; w < 3; ++w) {
        const auto voxel = static_cast<std::size_t>(axes.VoxelAxis[w]);
        const std::int64_t size = shape[voxel];
        for (std::size_t k = 0; k < Fractions.size(); ++k) {
            const std::int64_t turned = TurnedIndex(size, k);
            at_[voxel][k] = axes.Flipped[w] ? size - 1 - turned : turned;
        }
    }
    // Left uninitialised: only the pages that voxels reach are ever touched.
    for (std::size_t p = 0; p < 3; ++p)
        for (std::size_t k = 0; k < Fractions.size(); ++k)
            slices_[p][k] = k > 0 && at_[p][k] == at_[p][k - 1]
                                ? slices_[p][k - 1]
                                : std::shared_ptr<std::uint8_t[]>(
                                      new std::uint8_t[std::size_t(PlaneVoxels(shape, p) * unit_)]);
}

void TMidSlices::Take(std::int64_t at, std::span<const std::uint8_t> bytes) {
    const std::int64_t volume = shape_[0] * shape_[1] * shape_[2];
    const bool bits = source_.Type.Value == TValueType::Bit;
    const std::int64_t first = bits ? at * 8 : at / unit_;
    if (first >= volume) return;
    const auto given = static_cast<std::int64_t>(bytes.size());
    const std::int64_t last = std::min(volume, first + (bits ? given * 8 : given / unit_));
    const auto copy = [&](std::size_t p, std::size_t k, std::int64_t into, std::int64_t from,
                          std::int64_t count) {
        std::uint8_t* out = slices_[p][k].get() + into * unit_;
        if (!bits) {
            const std::uint8_t* in = bytes.data() + (from - first) * unit_;
            // A sagittal slice takes one voxel a row: a copy of its few bytes, not a call.
            if (count == 1 && unit_ == 2)
                std::memcpy(out, in, 2);
            else
                std::memcpy(out, in, std::size_t(count * unit_));
            return;
        }
        for (std::int64_t v = from - first; v < from - first + count; ++v)
            *out++ = (bytes[std::size_t(v >> 3)] >> (v & 7)) & 1;
    };
    const std::int64_t nx = shape_[0], ny = shape_[1];
    for (std::int64_t row = first / nx; row * nx < last; ++row) {
        const std::int64_t y = row % ny, z = row / ny;
        const std::int64_t from = std::max(first, row * nx), to = std::min(last, row * nx + nx);
        const std::int64_t x = from - row * nx;
        for (std::size_t k = 0; k < Fractions.size(); ++k) {
            // A slice that two fractions share is gathered once.
            const auto shared = [&](std::size_t p) { return k > 0 && at_[p][k] == at_[p][k - 1]; };
            if (z == at_[2][k] && !shared(2)) copy(2, k, x + y * nx, from, to - from);
            if (y == at_[1][k] && !shared(1)) copy(1, k, x + z * nx, from, to - from);
            if (at_[0][k] >= x && at_[0][k] < to - row * nx && !shared(0))
                copy(0, k, y + z * ny, row * nx + at_[0][k], 1);
        }
    }
}

std::array<TPicture, 3> TMidSlices::Pictures(bool radiological, std::int64_t side,
                                             int depth) const {
    std::array<TPicture, 3> pictures;
    for (std::size_t n = 0; n < kViews.size(); ++n) {
        const TBound bound{0, side, depth};
        pictures[n] = std::move(Drawn(n, 1, radiological, {&bound, 1}).front());
    }
    return pictures;
}

std::array<std::int64_t, 3> TMidSlices::ThumbHeights(std::int64_t height) const {
    // The three planes share one scale, so that a row shows them as they lie in the head: the
    // tallest `height` pixels high, the others as much lower as they are shorter in millimetres.
    std::array<double, 3> heightsMm{};
    for (std::size_t n = 0; n < kViews.size(); ++n) {
        const std::size_t up = kViews[n].Up;
        heightsMm[n] = double(shape_[std::size_t(axes_.VoxelAxis[up])]) * axes_.VoxelSize[up];
    }
    const double tallest = *std::max_element(heightsMm.begin(), heightsMm.end());
    std::array<std::int64_t, 3> heights{};
    for (std::size_t n = 0; n < kViews.size(); ++n)
        heights[n] = tallest > 0 ? std::max<std::int64_t>(
                                       1, std::llround(double(height) * heightsMm[n] / tallest))
                                 : height;
    return heights;
}

std::array<TPicture, 9> TMidSlices::Thumbnails(bool radiological, std::int64_t height,
                                               int depth) const {
    const std::array<std::int64_t, 3> heights = ThumbHeights(height);
    std::array<TPicture, 9> pictures;
    for (std::size_t n = 0; n < kViews.size(); ++n)
        for (std::size_t k = 0; k < Fractions.size(); ++k) {
            const TBound bound{heights[n], 0, depth};
            pictures[n * Fractions.size() + k] =
                std::move(Drawn(n, k, radiological, {&bound, 1}).front());
        }
    return pictures;
}

std::vector<TPicture> TMidSlices::PlaneDrawn(std::size_t n, bool radiological,
                                             const TBound& picture, std::int64_t height,
                                             int depth) const {
    const TBound thumb{ThumbHeights(height)[n], 0, depth};
    std::vector<TPicture> drawn;
    for (std::size_t k = 0; k < Fractions.size(); ++k) {
        // The middle slice is gathered once for its thumbnail and its large picture.
        const std::array<TBound, 2> bounds{thumb, picture};
        std::vector<TPicture> made = Drawn(n, k, radiological, {bounds.data(), k == 1 ? 2U : 1U});
        std::move(made.begin(), made.end(), std::back_inserter(drawn));
    }
    // The large picture last.
    std::rotate(drawn.begin() + 2, drawn.begin() + 3, drawn.end());
    return drawn;
}

TMidSlices::TDrawn TMidSlices::PicturesAndThumbnails(bool radiological, const TBound& pictures,
                                                     std::int64_t height, int depth) const {
    TDrawn drawn;
    for (std::size_t n = 0; n < kViews.size(); ++n) {
        std::vector<TPicture> plane = PlaneDrawn(n, radiological, pictures, height, depth);
        for (std::size_t k = 0; k < Fractions.size(); ++k)
            drawn.Thumbnails[n * Fractions.size() + k] = std::move(plane[k]);
        drawn.Pictures[n] = std::move(plane.back());
    }
    return drawn;
}

std::vector<TPicture> TMidSlices::Drawn(std::size_t n, std::size_t k, bool radiological,
                                        std::span<const TBound> bounds) const {
    const std::int64_t part = ValueBytes(source_.Type.Value);
    const bool colour = source_.Type.Parts >= 3;
    const bool complex = source_.Type.Parts == 2;
    const TScaling& scaling = source_.Scaling;
    std::array<std::int64_t, 3> turned{};  // the turned image's shape, by world axis
    for (std::size_t w = 0; w < 3; ++w) turned[w] = shape_[std::size_t(axes_.VoxelAxis[w])];
    const TViewRow& view = kViews[n];
    TPicture slicePicture;  // the slice a voxel a pixel, as yet without its pixels
    slicePicture.View = view.Name;
    slicePicture.Width = turned[view.Across];
    slicePicture.Height = turned[view.Up];
    slicePicture.Channels = colour ? 3 : 1;
    slicePicture.WidthMm = double(slicePicture.Width) * axes_.VoxelSize[view.Across];
    slicePicture.HeightMm = double(slicePicture.Height) * axes_.VoxelSize[view.Up];
    const bool positiveOnRight = view.PositiveOnRight != (radiological && view.Mirrors);
    if (axes_.Oriented) {
        const auto& across = WorldAxisLetters[view.Across];
        const auto& up = WorldAxisLetters[view.Up];
        slicePicture.Edges = {across[positiveOnRight ? 0 : 1], across[positiveOnRight ? 1 : 0],
                              up[1], up[0]};
    }
    const std::size_t p = std::size_t(axes_.VoxelAxis[view.Fixed]);
    const std::size_t a = PlaneAxes(p)[0];
    const std::uint8_t* slice = slices_[p][k].get();
    // The stored voxel of a pixel is that of its column plus that of its row: the picture's
    // axes are two of the slice's voxel axes, each maybe reversed.
    const auto offsets = [&](std::size_t world, std::int64_t count, auto worldIndex) {
        const auto voxelAxis = std::size_t(axes_.VoxelAxis[world]);
        const std::int64_t stride = voxelAxis == a ? 1 : shape_[a];
        std::vector<std::int64_t> voxels(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t index = worldIndex(i);
            voxels[std::size_t(i)] =
                (axes_.Flipped[world] ? turned[world] - 1 - index : index) * stride;
        }
        return voxels;
    };
    const std::vector<std::int64_t> columns =
        offsets(view.Across, slicePicture.Width,
                [&](std::int64_t c) { return positiveOnRight ? c : turned[view.Across] - 1 - c; });
    const std::vector<std::int64_t> rows = offsets(
        view.Up, slicePicture.Height, [&](std::int64_t r) { return turned[view.Up] - 1 - r; });
    // Each voxel of the slice, rows from the top.
    const auto eachVoxel = [&](auto&& take) {
        for (const std::int64_t row : rows)
            for (const std::int64_t column : columns) take(row + column);
    };
    const auto voxels = std::size_t(slicePicture.Width * slicePicture.Height);
    // Each picture: its size, its depth, and whether its pixels average the voxels they cover.
    std::vector<TPicture> pictures;
    std::vector<bool> averaged;
    for (const TBound& bound : bounds) {
        TPicture& picture = pictures.emplace_back(slicePicture);
        picture.Depth = colour ? 8 : bound.Depth;
        std::tie(picture.Width, picture.Height) =
            WithinSide(Bounded(PixelsInMillimetres(slicePicture), bound.Height), bound.Side);
        averaged.push_back(picture.Width < slicePicture.Width ||
                           picture.Height < slicePicture.Height);
    }
    if (colour) {
        for (TPicture& picture : pictures) {
            picture.Pixels.reserve(std::size_t(picture.Width * picture.Height) * 3);
            const std::vector<std::int64_t> across = Resampled(columns, picture.Width);
            for (const std::int64_t row : Resampled(rows, picture.Height))
                for (const std::int64_t column : across) {
                    const std::uint8_t* stored = slice + (row + column) * unit_;
                    picture.Pixels.insert(picture.Pixels.end(), stored, stored + 3);
                }
        }
        return pictures;
    }
    WithStoredType(source_.Type.Value, [&](auto type) {
        using T = decltype(type);
        constexpr bool kCountable = std::is_integral_v<T> && sizeof(T) <= 2;
        if (kCountable && !complex &&
            (!scaling.Applied || (std::isfinite(scaling.Slope) && std::isfinite(scaling.Inter)))) {
            // Every level is finite and ordered as the stored values are (reversed under a
            // negative slope): the window comes from counts of those values, without sorting,
            // and a pixel's level is the stored value's (or the mean of those it covers) scaled.
            std::vector<std::int32_t> stored(voxels);
            // A row of an axial or coronal picture is a run of stored voxels, forward or
            // backward, which its loop takes as such.
            const std::int64_t step = columns.size() > 1 ? columns[1] - columns[0] : 1;
            const auto gather = [&](auto swapped) {
                constexpr bool kSwapped = decltype(swapped)::value;
                std::int32_t* into = stored.data();
                const std::size_t width = columns.size();
                for (const std::int64_t row : rows) {
                    const std::uint8_t* first = slice + (row + columns[0]) * unit_;
                    if (step == 1) {
                        for (std::size_t i = 0; i < width; ++i)
                            into[i] = std::int32_t(Decode<T>(first + i * sizeof(T), kSwapped));
                    } else if (step == -1) {
                        for (std::size_t i = 0; i < width; ++i)
                            into[i] = std::int32_t(Decode<T>(first - i * sizeof(T), kSwapped));
                    } else {
                        for (std::size_t i = 0; i < width; ++i)
                            into[i] = std::int32_t(
                                Decode<T>(slice + (row + columns[i]) * unit_, kSwapped));
                    }
                    into += width;
                }
            };
            if (source_.Swapped)
                gather(std::true_type{});
            else
                gather(std::false_type{});
            const auto scaled = [&](double value) {
                return scaling.Applied ? value * scaling.Slope + scaling.Inter : value;
            };
            const bool reversed = scaling.Applied && scaling.Slope < 0;
            const std::pair<double, double> window = CountedWindow(
                stored, reversed,
                [&](std::int64_t value) { return scaled(static_cast<double>(value)); });
            for (std::size_t i = 0; i < pictures.size(); ++i) {
                pictures[i].Window = window;
                DrawGreys(pictures[i], stored, columns.size(), averaged[i], window, scaled);
            }
            return;
        }
        // The slice's levels decoded once, in the picture's order (rows from the top, a row's
        // voxels left to right), since the window and the pixels read them again.
        std::vector<double> levels;
        levels.reserve(voxels);
        eachVoxel([&](std::int64_t voxel) {
            const std::uint8_t* stored = slice + voxel * unit_;
            double value = Decode<T>(stored, source_.Swapped);
            if (complex) value = std::hypot(value, Decode<T>(stored + part, source_.Swapped));
            if (scaling.Applied) value = value * scaling.Slope + scaling.Inter;
            levels.push_back(value);
        });
        std::vector<std::uint32_t> finite;
        finite.reserve(voxels);
        for (std::size_t at = 0; at < voxels; ++at)
            if (std::isfinite(levels[at])) finite.push_back(std::uint32_t(at));
        std::pair<double, double> window{0.0, 0.0};
        const bool windowed = !finite.empty();
        if (windowed) window = Window(finite, [&](std::uint32_t at) { return levels[at]; });
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            if (windowed) pictures[i].Window = window;
            DrawGreys(pictures[i], levels, columns.size(), averaged[i], window,
                      [](double value) { return value; });
        }
    });
    return pictures;
}
