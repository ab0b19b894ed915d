#include "MidSlices.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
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
// follow the stored values' order (or its reverse): the values of `count` voxels counted between
// their least and greatest, the two ranks found in the counts. The same numbers as sorting.
template <class TEach, class TRaw, class TLevel>
std::pair<double, double> CountedWindow(const TEach& eachVoxel, const TRaw& raw, std::size_t count,
                                        bool reversed, const TLevel& level) {
    std::int64_t least = INT64_MAX, greatest = INT64_MIN;
    eachVoxel([&](std::int64_t voxel) {
        const std::int64_t value = raw(voxel);
        least = std::min(least, value);
        greatest = std::max(greatest, value);
    });
    std::vector<std::uint32_t> counts(std::size_t(greatest - least + 1));
    eachVoxel([&](std::int64_t voxel) { ++counts[std::size_t(raw(voxel) - least)]; });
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

// A grey level: the window stretched over 0 to 255; NaN black; a window of one value shows what
// lies above it white and the rest black.
std::uint8_t Grey(double value, double low, double high) {
    if (std::isnan(value)) return 0;
    if (!(high > low)) return value > low ? 255 : 0;
    const double level = std::clamp((value - low) / (high - low), 0.0, 1.0);
    return static_cast<std::uint8_t>(std::lround(level * 255));
}

// A picture's pixels along each side in millimetres, so that it shows right wherever it is
// opened: a pixel a voxel along the finer of its axes and as many along the other as its extent
// asks. A picture that this would make larger than kMostPixels (voxels of very unlike sizes)
// keeps a pixel a voxel; the page still draws it in millimetres.
std::pair<std::int64_t, std::int64_t> PixelsInMillimetres(const TPicture& picture) {
    constexpr double kMostPixels = double(std::int64_t{1} << 26);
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
            std::memcpy(out, bytes.data() + (from - first) * unit_, std::size_t(count * unit_));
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

std::array<TPicture, 3> TMidSlices::Pictures(bool radiological) const {
    std::array<TPicture, 3> pictures;
    for (std::size_t n = 0; n < kViews.size(); ++n) pictures[n] = Picture(n, 1, radiological, 0);
    return pictures;
}

std::array<TPicture, 9> TMidSlices::Thumbnails(bool radiological, std::int64_t height) const {
    // The three planes share one scale, so that a row shows them as they lie in the head: the
    // tallest `height` pixels high, the others as much lower as they are shorter in millimetres.
    std::array<double, 3> heightsMm{};
    for (std::size_t n = 0; n < kViews.size(); ++n) {
        const std::size_t up = kViews[n].Up;
        heightsMm[n] = double(shape_[std::size_t(axes_.VoxelAxis[up])]) * axes_.VoxelSize[up];
    }
    const double tallest = *std::max_element(heightsMm.begin(), heightsMm.end());
    std::array<TPicture, 9> pictures;
    for (std::size_t n = 0; n < kViews.size(); ++n) {
        const std::int64_t most =
            tallest > 0
                ? std::max<std::int64_t>(1, std::llround(double(height) * heightsMm[n] / tallest))
                : height;
        for (std::size_t k = 0; k < Fractions.size(); ++k)
            pictures[n * Fractions.size() + k] = Picture(n, k, radiological, most);
    }
    return pictures;
}

TPicture TMidSlices::Picture(std::size_t n, std::size_t k, bool radiological,
                             std::int64_t most) const {
    const std::int64_t part = ValueBytes(source_.Type.Value);
    const bool colour = source_.Type.Parts >= 3;
    const bool complex = source_.Type.Parts == 2;
    const TScaling& scaling = source_.Scaling;
    std::array<std::int64_t, 3> turned{};  // the turned image's shape, by world axis
    for (std::size_t w = 0; w < 3; ++w) turned[w] = shape_[std::size_t(axes_.VoxelAxis[w])];
    const TViewRow& view = kViews[n];
    TPicture picture;
    picture.View = view.Name;
    picture.Width = turned[view.Across];
    picture.Height = turned[view.Up];
    picture.Channels = colour ? 3 : 1;
    picture.WidthMm = double(picture.Width) * axes_.VoxelSize[view.Across];
    picture.HeightMm = double(picture.Height) * axes_.VoxelSize[view.Up];
    const bool positiveOnRight = view.PositiveOnRight != (radiological && view.Mirrors);
    if (axes_.Oriented) {
        const auto& across = WorldAxisLetters[view.Across];
        const auto& up = WorldAxisLetters[view.Up];
        picture.Edges = {across[positiveOnRight ? 0 : 1], across[positiveOnRight ? 1 : 0], up[1],
                         up[0]};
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
        offsets(view.Across, picture.Width,
                [&](std::int64_t c) { return positiveOnRight ? c : turned[view.Across] - 1 - c; });
    const std::vector<std::int64_t> rows =
        offsets(view.Up, picture.Height, [&](std::int64_t r) { return turned[view.Up] - 1 - r; });
    // Each voxel of the slice, and each pixel's, rows from the top.
    const auto eachVoxel = [&](auto&& take) {
        for (const std::int64_t row : rows)
            for (const std::int64_t column : columns) take(row + column);
    };
    const auto [width, height] = Bounded(PixelsInMillimetres(picture), most);
    const std::vector<std::int64_t> pixelColumns = Resampled(columns, width);
    const std::vector<std::int64_t> pixelRows = Resampled(rows, height);
    const auto eachPixel = [&](auto&& take) {
        for (const std::int64_t row : pixelRows)
            for (const std::int64_t column : pixelColumns) take(row + column);
    };
    const auto voxels = std::size_t(picture.Width * picture.Height);
    picture.Width = width;
    picture.Height = height;
    const auto pixels = std::size_t(width * height);
    if (colour) {
        picture.Pixels.reserve(pixels * 3);
        eachPixel([&](std::int64_t voxel) {
            const std::uint8_t* stored = slice + voxel * unit_;
            picture.Pixels.insert(picture.Pixels.end(), stored, stored + 3);
        });
        return picture;
    }
    WithStoredType(source_.Type.Value, [&](auto type) {
        using T = decltype(type);
        const auto level = [&](std::int64_t voxel) {
            const std::uint8_t* stored = slice + voxel * unit_;
            double value = Decode<T>(stored, source_.Swapped);
            if (complex) value = std::hypot(value, Decode<T>(stored + part, source_.Swapped));
            if (scaling.Applied) value = value * scaling.Slope + scaling.Inter;
            return value;
        };
        std::pair<double, double> window{0.0, 0.0};
        constexpr bool kCountable = std::is_integral_v<T> && sizeof(T) <= 2;
        if (kCountable && !complex &&
            (!scaling.Applied || (std::isfinite(scaling.Slope) && std::isfinite(scaling.Inter)))) {
            // Every level is finite and ordered as the stored values are (reversed under a
            // negative slope): the window comes from counts of those values, without sorting.
            const auto raw = [&](std::int64_t voxel) {
                return static_cast<std::int64_t>(Decode<T>(slice + voxel * unit_, source_.Swapped));
            };
            const bool reversed = scaling.Applied && scaling.Slope < 0;
            window = CountedWindow(eachVoxel, raw, voxels, reversed, [&](std::int64_t value) {
                const auto v = static_cast<double>(value);
                return scaling.Applied ? v * scaling.Slope + scaling.Inter : v;
            });
            picture.Window = window;
        } else {
            std::vector<std::uint32_t> finite;
            finite.reserve(voxels);
            eachVoxel([&](std::int64_t voxel) {
                if (std::isfinite(level(voxel))) finite.push_back(std::uint32_t(voxel));
            });
            if (!finite.empty()) {
                window = Window(finite, level);
                picture.Window = window;
            }
        }
        const double low = window.first, high = window.second;
        picture.Pixels.reserve(pixels);
        eachPixel(
            [&](std::int64_t voxel) { picture.Pixels.push_back(Grey(level(voxel), low, high)); });
    });
    return picture;
}
