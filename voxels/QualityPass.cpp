#include "QualityPass.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

#include "Posix.h"

namespace {

// Past this a volume is not held: a header cannot make the measures claim more memory than a
// whole brain at 0.3 mm needs.
constexpr std::int64_t kMostVolumeVoxels = std::int64_t{1} << 27;

constexpr int kOtsuBins = 256;
// nipype's tSNR: a voxel whose temporal std is this small or smaller has a tSNR of 0.
constexpr double kLeastTemporalStd = 1e-3;
// nipype's non-steady-state detector: among the first 50 volumes, those whose global mean has a
// modified z-score (0.6745 times the absolute deviation from the median over the median
// absolute deviation) above 3.5, counted from the first until one is not.
constexpr std::size_t kSteadyWindow = 50;
constexpr double kModifiedZ = 0.6745;
constexpr double kOutlierZ = 3.5;
// MRIQC's FBER: a background this dark is none, and the ratio -1.
constexpr double kDarkestBackground = 1e-3;
// MRIQC's EFC keeps the logarithm of 0 finite with this.
constexpr double kEfcEpsilon = 1e-16;

// ---- values as readers see them

// One stored value in the file's byte order.
template <class Raw, bool Swap>
[[gnu::always_inline]] inline Raw LoadRaw(const std::uint8_t* at) {
    using TBits = std::conditional_t<
        sizeof(Raw) == 1, std::uint8_t,
        std::conditional_t<sizeof(Raw) == 2, std::uint16_t,
                           std::conditional_t<sizeof(Raw) == 4, std::uint32_t, std::uint64_t>>>;
    TBits bits;
    std::memcpy(&bits, at, sizeof bits);
    if constexpr (Swap && sizeof(Raw) == 2) bits = __builtin_bswap16(bits);
    if constexpr (Swap && sizeof(Raw) == 4) bits = __builtin_bswap32(bits);
    if constexpr (Swap && sizeof(Raw) == 8) bits = __builtin_bswap64(bits);
    return std::bit_cast<Raw>(bits);
}

// Stored values as readers see them, scaled, a value that is not finite taken as 0.
using TDecodeValues = void (*)(const std::uint8_t* bytes, std::size_t count,
                               const TScaling& scaling, double* out);

template <class Raw, bool Swap>
void DecodeValues(const std::uint8_t* bytes, std::size_t count, const TScaling& scaling,
                  double* out) {
    const double slope = scaling.Applied ? scaling.Slope : 1;
    const double inter = scaling.Applied ? scaling.Inter : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double value =
            static_cast<double>(LoadRaw<Raw, Swap>(bytes + i * sizeof(Raw))) * slope + inter;
        out[i] = value - value == 0 ? value : 0;
    }
}

template <class Raw>
constexpr std::array<TDecodeValues, 2> kOrders{DecodeValues<Raw, false>, DecodeValues<Raw, true>};

// Indexed by TValueType from Int8 on (bits are not judged).
constexpr std::array<std::array<TDecodeValues, 2>, 10> kDecodes{
    kOrders<std::int8_t>,  kOrders<std::uint8_t>,  kOrders<std::int16_t>, kOrders<std::uint16_t>,
    kOrders<std::int32_t>, kOrders<std::uint32_t>, kOrders<std::int64_t>, kOrders<std::uint64_t>,
    kOrders<float>,        kOrders<double>,
};

TDecodeValues DecodeOf(const TVoxelSource& source) {
    const auto type = static_cast<std::size_t>(source.Type.Value) - 1;
    return kDecodes[type][source.Swapped ? 1 : 0];
}

// ---- a tile of a later volume

// A tile of voxels over several volumes: their running sums, from each voxel's first value, and
// each volume's sums over the tile, added to.
struct TTile {
    const std::uint8_t* Bytes;  // the tile's first voxel in the first volume, as stored
    std::size_t Stride;         // bytes from one volume's voxel to the next one's
    std::size_t Volumes;
    std::size_t Voxels;
    const float* First;
    const std::uint8_t* Mask;
    double* Last;
    double* Sum;
    double* Squares;
    double* Lagged;
    double* VolumeSums;         // per volume, of the values
    double* DifferenceSquares;  // per volume, over the mask, of the values less the volume before's
};

// The vectors pass between functions that are always inlined, within this file alone: their
// calling convention, which differs with AVX, is never used.
#pragma GCC diagnostic ignored "-Wpsabi"

// Four voxels at a time in vectors of the compiler's own (a target attribute does not make it
// choose 256-bit vectors for doubles by itself): two AVX registers, or four SSE2 ones.
constexpr std::size_t kLanes = 4;
using TLanes = double __attribute__((vector_size(kLanes * sizeof(double))));
template <class T>
struct TLanesFor {
    typedef T Type __attribute__((vector_size(kLanes * sizeof(T))));
};
template <class T>
using TLanesOf = typename TLanesFor<T>::Type;

// Integers narrower than 32 bits are widened to them first: the compiler has a vector
// instruction for each step, but takes the whole conversion a lane at a time.
template <class T>
[[gnu::always_inline]] inline TLanes Widened(TLanesOf<T> lanes) {
    if constexpr (std::is_integral_v<T> && sizeof(T) < 4)
        return __builtin_convertvector(__builtin_convertvector(lanes, TLanesOf<std::int32_t>),
                                       TLanes);
    else
        return __builtin_convertvector(lanes, TLanes);
}

template <class T>
[[gnu::always_inline]] inline TLanes LoadLanes(const T* at) {
    TLanesOf<T> lanes;
    std::memcpy(&lanes, at, sizeof lanes);
    return Widened<T>(lanes);
}

template <class Raw, bool Swap>
[[gnu::always_inline]] inline TLanes LoadStoredLanes(const std::uint8_t* bytes) {
    if constexpr (Swap) {
        TLanesOf<Raw> lanes;
        for (std::size_t j = 0; j < kLanes; ++j)
            lanes[j] = LoadRaw<Raw, true>(bytes + j * sizeof(Raw));
        return Widened<Raw>(lanes);
    } else {
        return LoadLanes(reinterpret_cast<const Raw*>(bytes));
    }
}

[[gnu::always_inline]] inline TLanes LoadSums(const double* at) {
    TLanes lanes;
    std::memcpy(&lanes, at, sizeof lanes);
    return lanes;
}

[[gnu::always_inline]] inline void StoreSums(double* at, TLanes lanes) {
    std::memcpy(at, &lanes, sizeof lanes);
}

// A value as readers see it: scaled, and 0 where that is not finite. Stored integers that are
// not scaled are finite as they are, and need neither.
template <bool Scaled, class T>
[[gnu::always_inline]] inline T Seen(T stored, double slope, double inter) {
    if constexpr (!Scaled) {
        return stored;
    } else {
        const T scaled = stored * slope + inter;
        return scaled - scaled == 0 ? scaled : 0;
    }
}

// One voxel's running sums and its tile's, taken for the value it has in one more volume.
template <class T, class Mask>
[[gnu::always_inline]] inline void TakeValue(T value, T first, Mask inside, T& last, T& sum,
                                             T& squares, T& lagged, T& values, T& changes) {
    const T d = value - first;
    const T change = d - last;
    sum += d;
    squares += d * d;
    lagged += last * d;
    last = d;
    changes += change * change * inside;
    values += value;
}

// The volumes taken this many at a time: a group of four voxels keeps its running sums in
// registers while they pass, and each volume its lanes' sums.
constexpr std::size_t kVolumesAtOnce = 16;

// The values decoded, scaled and added where they are read, four voxels at a time and then the
// rest one by one; each volume's sums are added in a fixed order: by lanes over the groups of
// four, the lanes, then the rest.
template <class Raw, bool Swap, bool Scaled>
[[gnu::always_inline]] inline void TileValues(const TTile& tile, double slope, double inter) {
    const float* __restrict first = tile.First;
    const std::uint8_t* __restrict mask = tile.Mask;
    double* __restrict last = tile.Last;
    double* __restrict sum = tile.Sum;
    double* __restrict squares = tile.Squares;
    double* __restrict lagged = tile.Lagged;
    for (std::size_t k0 = 0; k0 < tile.Volumes; k0 += kVolumesAtOnce) {
        const std::size_t volumes = std::min(kVolumesAtOnce, tile.Volumes - k0);
        const std::uint8_t* bytes = tile.Bytes + k0 * tile.Stride;
        TLanes values[kVolumesAtOnce] = {}, changes[kVolumesAtOnce] = {};
        std::size_t v = 0;
        for (; v + kLanes <= tile.Voxels; v += kLanes) {
            const TLanes f = LoadLanes(first + v), inside = LoadLanes(mask + v);
            TLanes l = LoadSums(last + v), s = LoadSums(sum + v), q = LoadSums(squares + v),
                   g = LoadSums(lagged + v);
            for (std::size_t k = 0; k < volumes; ++k) {
                const TLanes value = Seen<Scaled>(
                    LoadStoredLanes<Raw, Swap>(bytes + k * tile.Stride + v * sizeof(Raw)), slope,
                    inter);
                TakeValue(value, f, inside, l, s, q, g, values[k], changes[k]);
            }
            StoreSums(last + v, l);
            StoreSums(sum + v, s);
            StoreSums(squares + v, q);
            StoreSums(lagged + v, g);
        }
        double restValues[kVolumesAtOnce] = {}, restChanges[kVolumesAtOnce] = {};
        for (; v < tile.Voxels; ++v)
            for (std::size_t k = 0; k < volumes; ++k) {
                const double seen = Seen<Scaled>(static_cast<double>(LoadRaw<Raw, Swap>(
                                                     bytes + k * tile.Stride + v * sizeof(Raw))),
                                                 slope, inter);
                TakeValue(seen, double(first[v]), double(mask[v]), last[v], sum[v], squares[v],
                          lagged[v], restValues[k], restChanges[k]);
            }
        for (std::size_t k = 0; k < volumes; ++k) {
            tile.VolumeSums[k0 + k] +=
                (values[k][0] + values[k][1]) + (values[k][2] + values[k][3]) + restValues[k];
            tile.DifferenceSquares[k0 + k] +=
                (changes[k][0] + changes[k][1]) + (changes[k][2] + changes[k][3]) + restChanges[k];
        }
    }
}

template <class Raw, bool Swap>
[[gnu::always_inline]] inline void TileLoop(const TTile& tile, const TScaling& scaling) {
    if (std::is_integral_v<Raw> && !scaling.Applied)
        TileValues<Raw, Swap, !std::is_integral_v<Raw>>(tile, 1, 0);
    else
        TileValues<Raw, Swap, true>(tile, scaling.Applied ? scaling.Slope : 1,
                                    scaling.Applied ? scaling.Inter : 0);
}

using TTakeTile = void (*)(const TTile& tile, const TScaling& scaling);

template <class Raw, bool Swap>
[[gnu::noinline]] void TakeTilePortable(const TTile& tile, const TScaling& scaling) {
    TileLoop<Raw, Swap>(tile, scaling);
}

// As the statistics' loops: compiled for AVX2 too (without FMA, so that no product and sum is
// fused), chosen once per process where the processor has it.
#if defined(__x86_64__) && !defined(_WIN32) && !defined(__AVX2__)
#define NIMBO_QUALITY_AVX2 1
template <class Raw, bool Swap>
[[gnu::noinline, gnu::target("avx2")]] void TakeTileAvx2(const TTile& tile,
                                                         const TScaling& scaling) {
    TileLoop<Raw, Swap>(tile, scaling);
}
#endif

template <class Raw, bool Swap>
TTakeTile TakeTileOf() {
#ifdef NIMBO_QUALITY_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return TakeTileAvx2<Raw, Swap>;
#endif
    return TakeTilePortable<Raw, Swap>;
}

template <class Raw>
TTakeTile TakeTileOf(bool swapped) {
    return swapped ? TakeTileOf<Raw, true>() : TakeTileOf<Raw, false>();
}

// Indexed by TValueType from Int8 on.
TTakeTile TakeTileFor(const TVoxelSource& source) {
    using TPick = TTakeTile (*)(bool);
    constexpr std::array<TPick, 10> kPicks{TakeTileOf<std::int8_t>,  TakeTileOf<std::uint8_t>,
                                           TakeTileOf<std::int16_t>, TakeTileOf<std::uint16_t>,
                                           TakeTileOf<std::int32_t>, TakeTileOf<std::uint32_t>,
                                           TakeTileOf<std::int64_t>, TakeTileOf<std::uint64_t>,
                                           TakeTileOf<float>,        TakeTileOf<double>};
    return kPicks[static_cast<std::size_t>(source.Type.Value) - 1](source.Swapped);
}

// The volumes after the first are taken a block at a time, voxel tile by voxel tile across the
// block's volumes, so that a tile's running sums stay in the core's cache while every volume of
// the block passes: a block is as many whole volumes as this holds, one at least.
constexpr std::size_t kBlockBytes = std::size_t{16} << 20;
constexpr std::size_t kTileVoxels = 512;
// A block's voxels are shared out among threads in spans of this many, whose sums are added in
// their order: the same figures however many threads took them.
constexpr std::size_t kSpanVoxels = 64 * kTileVoxels;

// A span's bytes of this many volumes at most (one at least) are read at once by the thread
// that takes it, so that they are still in its cache as its tiles pass over them.
constexpr std::size_t kGroupBytes = std::size_t{1} << 20;
// The first volume is read this much at a time.
constexpr std::size_t kFirstVolumePieceBytes = std::size_t{256} << 10;
// A span of whole volumes smaller than this is read with its neighbours in one read.
constexpr std::size_t kSmallSpanBytes = std::size_t{16} << 10;
// Five cache lines between the volumes of a group, past the span's bytes.
constexpr std::size_t kStridePad = 320;

// Threads, the calling one among them, that read a plain file's spans and take them: one per
// core, up to where the copies from the page cache gain no more.
unsigned ReadingThreads(std::size_t spans) {
    constexpr unsigned kMostThreads = 8;
    const unsigned cores = UsableCores();
    return unsigned(std::clamp<std::size_t>(spans, 1, std::min(cores, kMostThreads)));
}

// Runs `take` on `threads` threads, the calling one among them, and returns once all are done;
// `take` claims its own work, so a thread that cannot be started leaves its share to the others.
template <class TTake>
void TakeOnThreads(unsigned threads, const TTake& take) {
    std::vector<std::jthread> helpers;
#ifndef _WIN32
    try {
        for (unsigned h = 1; h < threads; ++h) helpers.emplace_back(take);
    } catch (const std::system_error&) {
        // Fewer threads, or none: the calling thread takes what they leave.
    }
#endif
    take();
}

// Threads that take a block's spans while the calling thread reads on: one per core, a few at
// most.
unsigned Helpers(std::size_t spans) {
    constexpr unsigned kMostThreads = 4;
    const unsigned cores = UsableCores();
    return unsigned(std::min<std::size_t>(spans, std::min(cores, kMostThreads)));
}

// The voxels' temporal figures are taken by threads this many at a time.
constexpr std::size_t kTemporalChunkVoxels = std::size_t{1} << 16;

// A compressed 4-D image's mask voxels' series are held for qc.dvars_std up to this; past it
// the measure has no value (a plain file's are read again, a tile of voxels at a time).
constexpr std::size_t kMostHeldSeriesBytes = std::size_t{256} << 20;
// A plain file's voxels read again for qc.dvars_std this many at a time, each tile's mask
// voxels' whole series held by the thread that reads it.
constexpr std::size_t kSeriesTileVoxels = 2048;
constexpr std::size_t kSeriesBlock = 16;
// Where the spans are fused (stored integers, not scaled), a thread holds a span's bytes of every
// volume at once, up to about this much: the spans are the tiles of kSpanVoxels split in two as
// often as that takes, so that each lies within one unfused span and the volumes' sums can be
// added as the unfused spans add them.
constexpr std::size_t kFusedSpanBytes = std::size_t{4} << 20;

// Past this for a span of one tile (a great many volumes) the spans are not fused.
constexpr std::size_t kMostFusedSpanBytes = std::size_t{16} << 20;

std::size_t FusedSpanVoxels(std::size_t volumes, std::size_t unit) {
    std::size_t span = kSpanVoxels;
    while (span > kTileVoxels && volumes * (span * unit + kStridePad) > kFusedSpanBytes) span /= 2;
    return span;
}

// The robust spreads of some voxels of a span, by counting their stored values: the series of
// span voxel j is first[j], then the value at bytes + t * stride + j * sizeof(Raw) for each
// later volume t. The voxels are taken a few neighbours at a time, so that the rows of their
// series that are read stay in the core's cache while they are counted. Each gives what
// RobustSpread gives for the integers of its series.
struct TSpanSeries {
    const float* First;
    const std::uint8_t* Bytes;
    std::size_t Stride;
    std::size_t Volumes;  // later ones
    std::size_t Voxels;   // in the span
};

template <class Raw, bool Swap>
void CountedRobustSpreads(const TSpanSeries& series, std::span<const std::uint32_t> voxels,
                          double* out, std::vector<std::uint32_t>& counts) {
    constexpr std::size_t kNeighbours = 32;
    const std::size_t n = series.Volumes + 1;
    const auto low = std::size_t(std::floor(0.25 * double(n - 1)));
    const auto high = std::size_t(std::floor(0.75 * double(n - 1)));
    const auto valueAt = [&](std::size_t t, std::size_t j) {
        return std::int32_t(LoadRaw<Raw, Swap>(series.Bytes + t * series.Stride + j * sizeof(Raw)));
    };
    for (std::size_t i0 = 0; i0 < voxels.size();) {
        const std::size_t base = voxels[i0];
        const std::size_t width = std::min(kNeighbours, series.Voxels - base);
        std::size_t i1 = i0;
        while (i1 < voxels.size() && voxels[i1] < base + width) ++i1;
        std::array<std::int32_t, kNeighbours> least{}, greatest{};
        for (std::size_t j = 0; j < width; ++j)
            least[j] = greatest[j] = std::int32_t(series.First[base + j]);
        for (std::size_t t = 0; t < series.Volumes; ++t)
            for (std::size_t j = 0; j < width; ++j) {
                const std::int32_t value = valueAt(t, base + j);
                least[j] = std::min(least[j], value);
                greatest[j] = std::max(greatest[j], value);
            }
        // Each voxel's counts after those of the voxels before it: value x of the voxel at
        // place + x.
        std::array<std::int64_t, kNeighbours> place{};
        std::int64_t total = 0;
        for (std::size_t i = i0; i < i1; ++i) {
            const std::size_t j = voxels[i] - base;
            place[i - i0] = total - least[j];
            total += std::int64_t(greatest[j]) - least[j] + 1;
        }
        counts.assign(std::size_t(total), 0);
        for (std::size_t i = i0; i < i1; ++i)
            ++counts[std::size_t(place[i - i0] + std::int32_t(series.First[voxels[i]]))];
        for (std::size_t t = 0; t < series.Volumes; ++t)
            for (std::size_t i = i0; i < i1; ++i)
                ++counts[std::size_t(place[i - i0] + valueAt(t, voxels[i]))];
        for (std::size_t i = i0; i < i1; ++i) {
            const std::size_t j = voxels[i] - base;
            const std::uint32_t* counted = counts.data() + (place[i - i0] + least[j]);
            const auto range = std::size_t(greatest[j] - least[j]) + 1;
            double q1 = least[j], q3 = least[j];
            std::size_t seen = 0;
            for (std::size_t v = 0; v < range; ++v) {
                if (seen <= low && seen + counted[v] > low) q1 = double(least[j]) + double(v);
                seen += counted[v];
                if (seen > high) {
                    q3 = double(least[j]) + double(v);
                    break;
                }
            }
            out[i] = (q3 - q1) / 1.349;
        }
        i0 = i1;
    }
}

using TCountedRobustSpreads = void (*)(const TSpanSeries& series,
                                       std::span<const std::uint32_t> voxels, double* out,
                                       std::vector<std::uint32_t>& counts);

// For the stored integers that fused spans take (TQualityPass::FusesSpans).
TCountedRobustSpreads CountedRobustSpreadsFor(const TVoxelSource& source) {
    const bool swapped = source.Swapped;
    switch (source.Type.Value) {
        case TValueType::Int8:
            return CountedRobustSpreads<std::int8_t, false>;
        case TValueType::UInt8:
            return CountedRobustSpreads<std::uint8_t, false>;
        case TValueType::Int16:
            return swapped ? CountedRobustSpreads<std::int16_t, true>
                           : CountedRobustSpreads<std::int16_t, false>;
        default:
            return swapped ? CountedRobustSpreads<std::uint16_t, true>
                           : CountedRobustSpreads<std::uint16_t, false>;
    }
}

// MRIQC's robust standard deviation of a series (nipype's compute_dvars): the difference of
// its 75th and 25th percentiles as numpy takes them with method "lower" (the value at rank
// floor(q (n - 1)) in order), over 1.349. Where every value is an integer (stored integers
// not scaled), of a range that `counts` may span, the two ranks are found by counting the
// values, which is several times faster than selecting them; else by selection, which
// reorders the series.
double RobustSpread(std::span<float> series, bool integers, std::vector<std::uint32_t>& counts) {
    constexpr float kMostCountedRange = 1 << 16;
    const std::size_t n = series.size();
    const auto low = std::size_t(std::floor(0.25 * double(n - 1)));
    const auto high = std::size_t(std::floor(0.75 * double(n - 1)));
    if (integers) {
        float least = series[0], greatest = series[0];
        for (const float value : series) least = std::min(least, value);
        for (const float value : series) greatest = std::max(greatest, value);
        if (greatest - least < kMostCountedRange) {
            counts.assign(std::size_t(greatest - least) + 1, 0);
            for (const float value : series) ++counts[std::size_t(value - least)];
            double q1 = least, q3 = least;
            std::size_t seen = 0;
            for (std::size_t v = 0; v < counts.size(); ++v) {
                if (seen <= low && seen + counts[v] > low) q1 = double(least) + double(v);
                seen += counts[v];
                if (seen > high) {
                    q3 = double(least) + double(v);
                    break;
                }
            }
            return (q3 - q1) / 1.349;
        }
    }
    std::nth_element(series.begin(), series.begin() + std::ptrdiff_t(high), series.end());
    const double q3 = double(series[high]);
    // Those below the third quartile's rank are now before it: the first is among them.
    std::nth_element(series.begin(), series.begin() + std::ptrdiff_t(low),
                     series.begin() + std::ptrdiff_t(high));
    const double q1 = double(series[low]);
    return (q3 - q1) / 1.349;
}

// A value held in single precision: past the largest single, the largest.
float Single(double value) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value, -kLargest, kLargest));
}

}  // namespace

double Median(std::vector<double> values) {
    std::erase_if(values, [](double value) { return std::isnan(value); });
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(half), values.end());
    const double upper = values[half];
    if (values.size() % 2 == 1) return upper;
    return (*std::max_element(values.begin(), values.begin() + std::ptrdiff_t(half)) + upper) / 2;
}

namespace {

// ---- small statistics

// The medians of the squares of |value| over the voxels of `image` inside the mask and over
// those outside it, NaN left out (NaN where a side has no value). A magnitude's bits order as
// the magnitudes do, so the middle ranks are found by a histogram of the high 16 bits and then
// one of the low 16 bits within the bins that hold them: two passes for both sides, nothing
// copied. Squaring keeps the order of magnitudes.
std::array<double, 2> MediansOfSquares(std::span<const float> image,
                                       std::span<const std::uint8_t> mask) {
    constexpr std::uint32_t kNan = 0x7f800001;
    constexpr std::size_t kBins = std::size_t{1} << 16;
    using THistogram = std::vector<std::uint32_t>;
    const auto keyOf = [](float value) { return std::bit_cast<std::uint32_t>(value) & 0x7fffffff; };
    // Per side (0 outside, 1 inside).
    std::array<THistogram, 2> high{THistogram(kBins), THistogram(kBins)};
    std::array<std::uint64_t, 2> count{};
    for (std::size_t v = 0; v < image.size(); ++v) {
        const std::uint32_t key = keyOf(image[v]);
        if (key >= kNan) continue;
        const std::size_t side = mask[v] ? 1 : 0;
        ++high[side][key >> 16];
        ++count[side];
    }
    // The bins of two ranks (the first no greater), and each one's rank within its bin, found
    // in one scan.
    using TRanks = std::array<std::pair<std::size_t, std::uint64_t>, 2>;
    const auto binsOf = [](const THistogram& bins, std::array<std::uint64_t, 2> ranks) {
        TRanks found{};
        std::size_t bin = 0;
        std::uint64_t before = 0;
        for (std::size_t i = 0; i < 2; ++i) {
            for (; before + bins[bin] <= ranks[i]; ++bin) before += bins[bin];
            found[i] = {bin, ranks[i] - before};
        }
        return found;
    };
    // Per side, its two middle ranks (one twice for an odd count), and where they lie.
    std::array<TRanks, 2> at{};
    std::array<std::array<THistogram, 2>, 2> low;
    for (std::size_t side = 0; side < 2; ++side) {
        if (count[side] == 0) continue;
        at[side] = binsOf(high[side], {(count[side] - 1) / 2, count[side] / 2});
        low[side][0] = THistogram(kBins);
        if (at[side][1].first != at[side][0].first) low[side][1] = THistogram(kBins);
    }
    // Each middle bin's values by their low bits: one histogram where both ranks share it.
    for (std::size_t v = 0; v < image.size(); ++v) {
        const std::uint32_t key = keyOf(image[v]);
        const std::size_t side = mask[v] ? 1 : 0;
        if (key >= kNan || count[side] == 0) continue;
        if (key >> 16 == at[side][0].first)
            ++low[side][0][key & 0xffff];
        else if (key >> 16 == at[side][1].first)
            ++low[side][1][key & 0xffff];
    }
    std::array<double, 2> medians{};
    for (std::size_t side = 0; side < 2; ++side) {
        if (count[side] == 0) {
            medians[side] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        const bool shared = at[side][1].first == at[side][0].first;
        const TRanks lows =
            shared ? binsOf(low[side][0], {at[side][0].second, at[side][1].second})
                   : TRanks{binsOf(low[side][0], {at[side][0].second, at[side][0].second})[0],
                            binsOf(low[side][1], {at[side][1].second, at[side][1].second})[0]};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto key = std::uint32_t(at[side][i].first << 16 | lows[i].first);
            const double magnitude = std::bit_cast<float>(key);
            medians[side] += magnitude * magnitude / 2;
        }
    }
    return medians;
}

// x ln((x + 1e-16) / b) / b, EFC's term, kept for the values last seen: an image holds few
// distinct values as a rule (integers as stored), and the logarithm costs more than the rest.
class TEntropyTerms {
public:
    explicit TEntropyTerms(double b) : b_(b) {
        keys_.fill(~std::uint32_t{0});  // a NaN, which no held value is
    }
    double Of(float x) {
        const auto key = std::bit_cast<std::uint32_t>(x);
        const std::size_t slot = (key * 2654435761u) >> (32 - kSlotBits);
        if (keys_[slot] != key) {
            keys_[slot] = key;
            terms_[slot] = (x / b_) * std::log((x + kEfcEpsilon) / b_);
        }
        return terms_[slot];
    }

private:
    static constexpr int kSlotBits = 12;
    double b_;
    std::array<std::uint32_t, std::size_t{1} << kSlotBits> keys_;
    std::array<double, std::size_t{1} << kSlotBits> terms_{};
};

// The leading volumes unlike the rest, by their global means.
std::int64_t NonSteadyVolumes(const std::vector<double>& globalMean) {
    std::vector<double> leading(
        globalMean.begin(),
        globalMean.begin() + std::ptrdiff_t(std::min(kSteadyWindow, globalMean.size())));
    const double median = Median(leading);
    std::vector<double> deviations(leading.size());
    for (std::size_t i = 0; i < leading.size(); ++i) deviations[i] = std::abs(leading[i] - median);
    const double mad = Median(deviations);
    std::int64_t count = 0;
    for (const double deviation : deviations) {
        // Where half the volumes or more agree exactly, any other one is unlike them.
        const bool outlier = mad > 0 ? kModifiedZ * deviation / mad > kOutlierZ : deviation > 0;
        if (!outlier) break;
        ++count;
    }
    return count;
}

// ---- the head mask

// Marks `to` every voxel marked `from` that a 6-connected path of such voxels joins to the
// seeds; returns how many. The flood goes by runs along x: a run is marked whole, and the rows
// beside it (y and z one off) give a seed for each run of theirs that touches it, so that the
// work is per run, not per voxel.
template <class Seeds>
std::int64_t Flood(std::vector<std::uint8_t>& marks, const TVolumeSize& size, std::uint8_t from,
                   std::uint8_t to, Seeds&& seeds) {
    const std::int64_t nx = size[0], ny = size[1], nz = size[2], plane = nx * ny;
    std::uint8_t* mark = marks.data();
    std::vector<std::int64_t> stack;
    std::int64_t count = 0;
    seeds([&](std::int64_t v) {
        if (mark[v] == from) stack.push_back(v);
    });
    while (!stack.empty()) {
        const std::int64_t v = stack.back();
        stack.pop_back();
        if (mark[v] != from) continue;
        const std::int64_t row = v - v % nx;  // the row's first voxel
        std::int64_t first = v, last = v;
        while (first > row && mark[first - 1] == from) --first;
        while (last + 1 < row + nx && mark[last + 1] == from) ++last;
        std::fill(mark + first, mark + last + 1, to);
        count += last - first + 1;
        const std::int64_t y = (row / nx) % ny, z = row / plane;
        const auto beside = [&](std::int64_t offset) {
            for (std::int64_t u = first + offset; u <= last + offset; ++u)
                if (mark[u] == from && (u == first + offset || mark[u - 1] != from))
                    stack.push_back(u);
        };
        if (y > 0) beside(-nx);
        if (y + 1 < ny) beside(nx);
        if (z > 0) beside(-plane);
        if (z + 1 < nz) beside(plane);
    }
    return count;
}

// Marks of the mask while it is made.
enum : std::uint8_t { kOut, kAbove, kSeen, kLargest, kOutside };

}  // namespace

double OtsuThreshold(std::span<const float> values) {
    if (values.empty()) return 0;
    // In a form that the compiler turns into vector minima and maxima.
    float low = values[0], high = values[0];
    for (const float value : values) {
        low = value < low ? value : low;
        high = value > high ? value : high;
    }
    if (low == high) return low;
    const double least = low, width = (double(high) - least) / kOtsuBins;
    // As numpy's histogram places a value: by its distance from the least times bins per unit.
    const double perUnit = kOtsuBins / (double(high) - least);
    // Counted in four histograms by turns, so that a run of values in one bin (the background)
    // does not wait on its own last count.
    std::array<std::array<std::uint32_t, kOtsuBins>, 4> partial{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto bin = static_cast<int>((values[i] - least) * perUnit);
        ++partial[i % 4][std::size_t(std::clamp(bin, 0, kOtsuBins - 1))];
    }
    std::array<double, kOtsuBins> counts{};
    for (const auto& histogram : partial)
        for (int bin = 0; bin < kOtsuBins; ++bin)
            counts[std::size_t(bin)] += histogram[std::size_t(bin)];
    const auto centre = [&](int bin) { return least + (bin + 0.5) * width; };
    double total = 0, weighted = 0;
    for (int bin = 0; bin < kOtsuBins; ++bin) {
        total += counts[std::size_t(bin)];
        weighted += counts[std::size_t(bin)] * centre(bin);
    }
    // The split after `bin` that maximises the between-class variance w1 w2 (m1 - m2)^2; the
    // first of equals.
    double below = 0, belowWeighted = 0, best = -1;
    int chosen = 0;
    for (int bin = 0; bin + 1 < kOtsuBins; ++bin) {
        below += counts[std::size_t(bin)];
        belowWeighted += counts[std::size_t(bin)] * centre(bin);
        const double above = total - below;
        if (below == 0 || above == 0) continue;
        const double gap = belowWeighted / below - (weighted - belowWeighted) / above;
        const double variance = below * above * gap * gap;
        if (variance > best) {
            best = variance;
            chosen = bin;
        }
    }
    return centre(chosen);
}

std::vector<std::uint8_t> HeadMask(std::span<const float> volume, const TVolumeSize& size) {
    const double threshold = OtsuThreshold(volume);
    std::vector<std::uint8_t> marks(volume.size());
    for (std::size_t v = 0; v < volume.size(); ++v)
        marks[v] = volume[v] > threshold ? kAbove : kOut;
    // The largest component, the first found of equals.
    std::int64_t largest = -1, largestCount = 0;
    for (std::size_t v = 0; v < marks.size(); ++v) {
        if (marks[v] != kAbove) continue;
        const std::int64_t count =
            Flood(marks, size, kAbove, kSeen, [&](auto&& take) { take(std::int64_t(v)); });
        if (count > largestCount) {
            largestCount = count;
            largest = std::int64_t(v);
        }
    }
    if (largest >= 0) Flood(marks, size, kSeen, kLargest, [&](auto&& take) { take(largest); });
    for (std::uint8_t& mark : marks)
        if (mark != kLargest) mark = kOut;
    // What the faces reach through voxels outside it is outside; the rest is inside.
    Flood(marks, size, kOut, kOutside, [&](auto&& take) {
        const std::int64_t nx = size[0], ny = size[1], nz = size[2];
        for (std::int64_t z = 0; z < nz; ++z)
            for (std::int64_t y = 0; y < ny; ++y) {
                const std::int64_t row = nx * (y + ny * z);
                const bool face = z == 0 || y == 0 || z + 1 == nz || y + 1 == ny;
                for (std::int64_t x = 0; x < nx; x += face || x + 1 == nx ? 1 : nx - 1)
                    take(row + x);
            }
    });
    for (std::uint8_t& mark : marks) mark = mark == kOutside ? 0 : 1;
    return marks;
}

bool TQualityPass::Applies(const TVoxelSource& source) {
    if (source.Type.Parts != 1 || source.Type.Value == TValueType::Bit) return false;
    const std::int64_t voxels = source.Shape[0] * source.Shape[1] * source.Shape[2];
    return voxels > 0 && voxels <= kMostVolumeVoxels && source.Voxels % voxels == 0;
}

TQualityPass::TQualityPass(const TVoxelSource& source)
    : source_(source), volumeVoxels_(source.Shape[0] * source.Shape[1] * source.Shape[2]) {
    source_.Tap = nullptr;
    volumes_ = source_.Voxels / volumeVoxels_;
    // Made once, not grown and copied as the first volume arrives.
    first_.reserve(std::size_t(volumeVoxels_));
}

void TQualityPass::Take(std::int64_t at, std::span<const std::uint8_t> bytes) {
    const auto unit = static_cast<std::size_t>(ValueBytes(source_.Type.Value));
    if (at != nextByte_) return;  // never: the spans come in order
    nextByte_ += std::int64_t(bytes.size());
    const auto volume = std::size_t(volumeVoxels_);
    while (!bytes.empty() && first_.size() < volume) {
        const std::size_t count = std::min(bytes.size() / unit, volume - first_.size());
        values_.resize(count);
        DecodeOf(source_)(bytes.data(), count, source_.Scaling, values_.data());
        double sum = 0;
        for (const double value : values_) {
            first_.push_back(Single(value));
            sum += value;
        }
        volumeSum_ += sum;
        bytes = bytes.subspan(count * unit);
        if (first_.size() == volume) EndFirstVolume();
    }
    const std::size_t volumeBytes = volume * unit;
    const std::size_t block = std::max<std::size_t>(1, kBlockBytes / volumeBytes) * volumeBytes;
    while (!bytes.empty()) {
        const std::size_t taken = std::min(bytes.size(), block - pending_.size());
        pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(taken));
        bytes = bytes.subspan(taken);
        if (pending_.size() == block) StartBlock();
    }
}

void TQualityPass::EndFirstVolume() {
    globalMean_.push_back(volumeSum_ / double(volumeVoxels_));
    volumeSum_ = 0;
    mask_ = HeadMask(first_, source_.Shape);
    maskVoxels_ = std::count(mask_.begin(), mask_.end(), std::uint8_t{1});
    volumeDvars_.push_back(std::numeric_limits<double>::quiet_NaN());
    if (volumes_ < 2) return;
    maskIndexes_.reserve(std::size_t(maskVoxels_));
    for (std::size_t v = 0; v < mask_.size(); ++v)
        if (mask_[v]) maskIndexes_.push_back(std::uint32_t(v));
    const auto held = std::size_t(maskVoxels_) * std::size_t(volumes_);
    if (byThreads_ || held > kMostHeldSeriesBytes / sizeof(float)) return;
    holding_ = true;
    series_.resize(held);
    for (std::size_t m = 0; m < maskIndexes_.size(); ++m)
        series_[m * std::size_t(volumes_)] = first_[maskIndexes_[m]];
    heldVolumes_ = 1;
}

// The mask voxels of `volumes` whole later volumes as stored, into their series.
void TQualityPass::HoldSeries(const std::uint8_t* bytes, std::size_t volumes) {
    const auto unit = static_cast<std::size_t>(ValueBytes(source_.Type.Value));
    const std::size_t volumeBytes = std::size_t(volumeVoxels_) * unit;
    const TDecodeValues decode = DecodeOf(source_);
    const auto length = std::size_t(volumes_);
    for (std::size_t k = 0; k < volumes && heldVolumes_ < volumes_; ++k, ++heldVolumes_) {
        const std::uint8_t* volume = bytes + k * volumeBytes;
        const auto t = std::size_t(heldVolumes_);
        for (std::size_t m = 0; m < maskIndexes_.size(); ++m) {
            double value = 0;
            decode(volume + std::size_t(maskIndexes_[m]) * unit, 1, source_.Scaling, &value);
            series_[m * length + t] = Single(value);
        }
    }
}

// Whether every value that readers see is an integer that a single holds exactly: stored
// integers of 16 bits or fewer, not scaled.
bool TQualityPass::IntegerValues() const {
    const TValueType type = source_.Type.Value;
    return !source_.Scaling.Applied && (type == TValueType::Int8 || type == TValueType::UInt8 ||
                                        type == TValueType::Int16 || type == TValueType::UInt16);
}

void TQualityPass::RobustSpreadsHeld() {
    const auto length = std::size_t(volumes_);
    robust_.resize(maskIndexes_.size());
    std::vector<std::uint32_t> counts;
    for (std::size_t m = 0; m < maskIndexes_.size(); ++m)
        robust_[m] = RobustSpread({series_.data() + m * length, length}, IntegerValues(), counts);
    std::vector<float>().swap(series_);
}

// Each tile of kSeriesTileVoxels that holds mask voxels, its bytes read volume by volume by
// one of the reading threads, which holds its mask voxels' series; false where a read failed.
bool TQualityPass::RobustSpreadsByThreads(const TVoxelReader& read) {
    const auto unit = static_cast<std::size_t>(ValueBytes(source_.Type.Value));
    const auto voxels = std::size_t(volumeVoxels_);
    const auto length = std::size_t(volumes_);
    const std::size_t tiles = (voxels + kSeriesTileVoxels - 1) / kSeriesTileVoxels;
    robust_.assign(maskIndexes_.size(), 0);
    // The first mask voxel of each tile, and past the last, in maskIndexes_.
    std::vector<std::size_t> firstMask(tiles + 1);
    for (std::size_t tile = 0, m = 0; tile <= tiles; ++tile) {
        while (m < maskIndexes_.size() && maskIndexes_[m] < tile * kSeriesTileVoxels) ++m;
        firstMask[tile] = m;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const TDecodeValues decode = DecodeOf(source_);
    const auto take = [&] {
        // A tile's bytes, volume after volume as stored; its mask voxels are then taken
        // kSeriesBlock at a time, each block's values decoded volume by volume into series
        // small enough to stay in the core's cache.
        std::vector<std::uint8_t> bytes(kSeriesTileVoxels * unit * length);
        std::vector<double> values(kSeriesBlock);
        std::vector<float> series(kSeriesBlock * length);
        std::vector<std::uint32_t> counts;
        const bool integers = IntegerValues();
        std::error_code error;
        for (std::size_t tile; !failed && (tile = next.fetch_add(1)) < tiles;) {
            const std::size_t from = firstMask[tile], to = firstMask[tile + 1];
            if (from == to) continue;
            const std::size_t start = tile * kSeriesTileVoxels;
            const std::size_t count = std::min(kSeriesTileVoxels, voxels - start);
            const std::size_t wanted = count * unit;
            for (std::size_t t = 0; t < length; ++t)
                if (read({bytes.data() + t * wanted, wanted},
                         std::int64_t((t * voxels + start) * unit), error) < wanted) {
                    failed = true;
                    return;
                }
            for (std::size_t m = from; m < to;) {
                // The mask voxels among kSeriesBlock voxels from this one's.
                const std::size_t first = maskIndexes_[m] - start;
                const std::size_t span = std::min(kSeriesBlock, count - first);
                std::size_t end = m;
                while (end < to && maskIndexes_[end] - start < first + span) ++end;
                for (std::size_t t = 0; t < length; ++t) {
                    decode(bytes.data() + (t * count + first) * unit, span, source_.Scaling,
                           values.data());
                    for (std::size_t i = m; i < end; ++i)
                        series[(i - m) * length + t] =
                            Single(values[maskIndexes_[i] - start - first]);
                }
                for (std::size_t i = m; i < end; ++i)
                    robust_[i] =
                        RobustSpread({series.data() + (i - m) * length, length}, integers, counts);
                m = end;
            }
        }
    };
    TakeOnThreads(ReadingThreads(tiles), take);
    if (failed) robust_.clear();
    return !failed;
}

// Left to the threads that take the spans to clear, span by span, so that the pages are faulted
// in by them.
void TQualityPass::AllocateSums() {
    const auto voxels = std::size_t(volumeVoxels_);
    for (TSums* sums : {&last_, &sum_, &squares_, &lagged_}) {
        sums->reset(static_cast<double*>(LargeMemory(voxels * sizeof(double))));
        if (!*sums) throw std::bad_alloc();
    }
}

void TQualityPass::TakeByThreads(const TVoxelReader& read) {
    byThreads_ = true;
    const auto unit = static_cast<std::size_t>(ValueBytes(source_.Type.Value));
    const auto voxels = std::size_t(volumeVoxels_);
    if (!FirstVolumeByThreads(read) || volumes_ == 1) return;
    AllocateSums();
    TBlockJob job;
    job.Volumes = std::size_t(volumes_ - 1);
    job.Fused = FusesSpans();
    job.SpanVoxels = job.Fused ? FusedSpanVoxels(job.Volumes, unit) : kSpanVoxels;
    job.Spans = (voxels + job.SpanVoxels - 1) / job.SpanVoxels;
    job.VolumeSums.assign(job.Spans * job.Volumes, 0);
    job.DifferenceSquares.assign(job.Spans * job.Volumes, 0);
    if (job.Fused) robust_.assign(maskIndexes_.size(), 0);
    // Each thread's room, made before any starts: a group of volumes, or one span's bytes; a
    // fused span's bytes of every volume.
    const std::size_t spanRoom = std::min(voxels, job.SpanVoxels) * unit + kStridePad;
    const std::size_t room = job.Fused
                                 ? job.Volumes * spanRoom
                                 : std::min(std::max(kGroupBytes, kSpanVoxels * unit + kStridePad),
                                            job.Volumes * spanRoom);
    std::vector<std::vector<std::uint8_t>> buffers(ReadingThreads(job.Spans));
    for (auto& buffer : buffers) buffer.resize(room);
    std::atomic<bool> failed{false};
    {
        std::vector<std::jthread> helpers;
#ifndef _WIN32
        try {
            for (std::size_t h = 1; h < buffers.size(); ++h)
                helpers.emplace_back([&, h] { ReadSpans(job, read, buffers[h], failed); });
        } catch (const std::system_error&) {
            // Fewer threads, or none: the calling thread takes what they leave.
        }
#endif
        ReadSpans(job, read, buffers[0], failed);
    }  // joins
    if (failed) {
        robust_.clear();
        return;
    }
    AddSpanSums(job);
    if (!job.Fused && maskVoxels_ > 0 && !RobustSpreadsByThreads(read)) return;
    nextByte_ = source_.Voxels * std::int64_t(unit);
}

// The first volume by pieces over threads, each piece's sum kept apart and added in order, as Take
// adds them; false where a read failed.
bool TQualityPass::FirstVolumeByThreads(const TVoxelReader& read) {
    const auto unit = static_cast<std::size_t>(ValueBytes(source_.Type.Value));
    const auto voxels = std::size_t(volumeVoxels_);
    const std::size_t volumeBytes = voxels * unit;
    // Pieces as the reading threads take them, so that a large single volume's decoding holds
    // little beside the volume.
    const std::size_t piece = std::min(volumeBytes, kFirstVolumePieceBytes);
    const std::size_t pieces = (volumeBytes + piece - 1) / piece;
    first_.resize(voxels);
    std::vector<double> sums(pieces);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const TDecodeValues decode = DecodeOf(source_);
    const auto take = [&] {
        std::vector<std::uint8_t> buffer(piece);
        std::vector<double> values(piece / unit);
        std::error_code error;
        for (std::size_t i; !failed && (i = next.fetch_add(1)) < pieces;) {
            const std::size_t at = i * piece, wanted = std::min(piece, volumeBytes - at);
            if (read({buffer.data(), wanted}, std::int64_t(at), error) < wanted) {
                failed = true;
                return;
            }
            const std::size_t count = wanted / unit;
            decode(buffer.data(), count, source_.Scaling, values.data());
            float* const into = first_.data() + at / unit;
            double sum = 0;
            for (std::size_t k = 0; k < count; ++k) {
                into[k] = Single(values[k]);
                sum += values[k];
            }
            sums[i] = sum;
        }
    };
    TakeOnThreads(ReadingThreads(pieces), take);
    if (failed) return false;
    for (const double sum : sums) volumeSum_ += sum;
    nextByte_ = std::int64_t(volumeBytes);
    EndFirstVolume();
    return true;
}

// The spans of `job`, each from its first later volume to its last, read `buffer` at a time;
// a read that fails or comes short stops every thread.
void TQualityPass::ReadSpans(TBlockJob& job, const TVoxelReader& read,
                             std::vector<std::uint8_t>& buffer, std::atomic<bool>& failed) {
    const auto unit = static_cast<std::size_t>(ValueBytes(source_.Type.Value));
    const auto voxels = std::size_t(volumeVoxels_);
    const TTakeTile takeTile = TakeTileFor(source_);
    std::error_code error;
    std::vector<std::uint32_t> counts;
    for (std::size_t span; !failed && (span = job.Next.fetch_add(1)) < job.Spans;) {
        const std::size_t start = span * job.SpanVoxels;
        const std::size_t end = std::min(voxels, start + job.SpanVoxels);
        const std::size_t spanBytes = (end - start) * unit;
        // Small spans of whole volumes are read as they lie, several volumes a read; the others
        // a volume a read, laid out a little more than their size apart, so that a tile's
        // volumes do not all fall on the same sets of the cache.
        const bool together = end - start == voxels && spanBytes < kSmallSpanBytes;
        const std::size_t stride = together ? spanBytes : spanBytes + kStridePad;
        // A fused span's groups lie one after another in its room, each taken as soon as it is
        // read, while it is still in the core's cache.
        const std::size_t group =
            std::min(job.Volumes,
                     std::max<std::size_t>(1, (job.Fused ? kGroupBytes : buffer.size()) / stride));
        for (double* sums : {last_.get(), sum_.get(), squares_.get(), lagged_.get()})
            std::fill(sums + start, sums + end, 0.0);
        for (std::size_t first = 0; first < job.Volumes; first += group) {
            const std::size_t count = std::min(group, job.Volumes - first);
            // Later volume k is the file's volume k + 1.
            const auto at = [&](std::size_t k) {
                return std::int64_t(((first + k + 1) * voxels + start) * unit);
            };
            const std::size_t reads = together ? 1 : count;
            const std::size_t each = together ? count * spanBytes : spanBytes;
            std::uint8_t* const bytes = buffer.data() + (job.Fused ? first * stride : 0);
            for (std::size_t r = 0; r < reads; ++r)
                if (read({bytes + r * stride, each}, at(r), error) < each) {
                    failed = true;
                    return;
                }
            for (std::size_t from = start; from < end; from += kTileVoxels) {
                const std::size_t slot = span * job.Volumes + first;
                const TTile tile{bytes + (from - start) * unit,
                                 stride,
                                 count,
                                 std::min(kTileVoxels, end - from),
                                 first_.data() + from,
                                 mask_.data() + from,
                                 last_.get() + from,
                                 sum_.get() + from,
                                 squares_.get() + from,
                                 lagged_.get() + from,
                                 job.VolumeSums.data() + slot,
                                 job.DifferenceSquares.data() + slot};
                takeTile(tile, source_.Scaling);
            }
        }
        if (job.Fused) RobustSpreadsOfSpan(buffer.data(), stride, start, end, counts);
    }
}

// Whether the later volumes are read by spans that hold every volume at once, which give the
// robust spreads with no read of their own: values that are counted (stored integers of 16 bits
// or fewer, not scaled, whose sums in double precision are exact whatever their order), and a
// mask to take them over.
bool TQualityPass::FusesSpans() const {
    const auto unit = static_cast<std::size_t>(ValueBytes(source_.Type.Value));
    const std::size_t leastRoom =
        std::size_t(volumes_ - 1) *
        (std::min(std::size_t(volumeVoxels_), kTileVoxels) * unit + kStridePad);
    return maskVoxels_ > 0 && IntegerValues() && leastRoom <= kMostFusedSpanBytes;
}

// The robust spreads of the mask voxels of the span [start, end), whose later volumes' bytes
// lie `stride` apart from `bytes`.
void TQualityPass::RobustSpreadsOfSpan(const std::uint8_t* bytes, std::size_t stride,
                                       std::size_t start, std::size_t end,
                                       std::vector<std::uint32_t>& counts) {
    const auto from = std::lower_bound(maskIndexes_.begin(), maskIndexes_.end(), start);
    const auto to = std::lower_bound(from, maskIndexes_.end(), end);
    if (from == to) return;
    std::vector<std::uint32_t> voxels(from, to);
    for (std::uint32_t& voxel : voxels) voxel -= std::uint32_t(start);
    const TSpanSeries series{first_.data() + start, bytes, stride, std::size_t(volumes_ - 1),
                             end - start};
    CountedRobustSpreadsFor(source_)(series, voxels, robust_.data() + (from - maskIndexes_.begin()),
                                     counts);
}

// The pending block handed to helper threads, which take it while the next block fills; the
// block before it is finished first, so that a voxel's sums take the volumes in order.
void TQualityPass::StartBlock() {
    FinishBlock();
    const auto unit = static_cast<std::size_t>(ValueBytes(source_.Type.Value));
    const auto voxels = std::size_t(volumeVoxels_);
    const bool fresh = !last_;
    if (fresh) AllocateSums();
    if (!job_) job_ = std::make_unique<TBlockJob>();
    TBlockJob& job = *job_;
    if (holding_) HoldSeries(pending_.data(), pending_.size() / (voxels * unit));
    job.Bytes.swap(pending_);  // pending_ keeps the last block's room for the next
    job.Volumes = job.Bytes.size() / (voxels * unit);
    job.SpanVoxels = kSpanVoxels;
    job.Spans = (voxels + kSpanVoxels - 1) / kSpanVoxels;
    job.VolumeSums.assign(job.Spans * job.Volumes, 0);
    job.DifferenceSquares.assign(job.Spans * job.Volumes, 0);
    job.Next = 0;
    job.Fresh = fresh;
#ifndef _WIN32
    try {
        for (unsigned h = Helpers(job.Spans); h > 0; --h)
            job.Threads.emplace_back([this, &job] { TakeSpans(job); });
    } catch (const std::system_error&) {
        // Fewer threads, or none: those started take it all, or the calling thread does.
    }
#endif
    if (job.Threads.empty()) TakeSpans(job);
}

void TQualityPass::TakeSpans(TBlockJob& job) {
    const auto unit = static_cast<std::size_t>(ValueBytes(source_.Type.Value));
    const auto voxels = std::size_t(volumeVoxels_);
    const TTakeTile takeTile = TakeTileFor(source_);
    for (std::size_t span; (span = job.Next.fetch_add(1)) < job.Spans;) {
        const std::size_t start = span * kSpanVoxels, end = std::min(voxels, start + kSpanVoxels);
        if (job.Fresh)
            for (double* sums : {last_.get(), sum_.get(), squares_.get(), lagged_.get()})
                std::fill(sums + start, sums + end, 0.0);
        for (std::size_t from = start; from < end; from += kTileVoxels) {
            const std::size_t slot = span * job.Volumes;
            const TTile tile{job.Bytes.data() + from * unit,
                             voxels * unit,
                             job.Volumes,
                             std::min(kTileVoxels, end - from),
                             first_.data() + from,
                             mask_.data() + from,
                             last_.get() + from,
                             sum_.get() + from,
                             squares_.get() + from,
                             lagged_.get() + from,
                             job.VolumeSums.data() + slot,
                             job.DifferenceSquares.data() + slot};
            takeTile(tile, source_.Scaling);
        }
    }
}

// Waits for the block being taken and adds its sums, span by span in order.
void TQualityPass::FinishBlock() {
    if (!job_ || job_->Bytes.empty()) return;
    TBlockJob& job = *job_;
    job.Threads.clear();  // joins
    AddSpanSums(job);
    job.Bytes.clear();
}

// A block's sums of each volume, span by span in order.
void TQualityPass::AddSpanSums(const TBlockJob& job) {
    // Fused spans are added by the unfused span of kSpanVoxels that holds them, whose sum they
    // give exactly (integers below 2^48: a span's voxels of 16 bits or fewer, the squares of
    // their changes), and those sums as the unfused spans are added.
    const std::size_t group = kSpanVoxels / job.SpanVoxels;
    for (std::size_t k = 0; k < job.Volumes; ++k) {
        double sum = 0, squares = 0;
        for (std::size_t first = 0; first < job.Spans; first += group) {
            double spanSum = 0, spanSquares = 0;
            for (std::size_t span = first; span < std::min(job.Spans, first + group); ++span) {
                spanSum += job.VolumeSums[span * job.Volumes + k];
                spanSquares += job.DifferenceSquares[span * job.Volumes + k];
            }
            sum += spanSum;
            squares += spanSquares;
        }
        globalMean_.push_back(sum / double(volumeVoxels_));
        volumeDvars_.push_back(maskVoxels_ > 0 ? std::sqrt(squares / double(maskVoxels_))
                                               : std::numeric_limits<double>::quiet_NaN());
    }
}

TQualityMeasures TQualityPass::Measures() {
    TQualityMeasures measures;
    if (!pending_.empty()) StartBlock();
    FinishBlock();
    const auto unit = ValueBytes(source_.Type.Value);
    if (nextByte_ != source_.Voxels * unit || volumes_ < 1) return measures;
    if (holding_ && heldVolumes_ == volumes_) RobustSpreadsHeld();
    if (volumes_ > 1) TemporalMeasures(measures);
    ImageMeasures(measures);
    if (volumes_ > 1) {
        temporal_.Mean = std::move(first_);
        measures.Temporal = std::make_shared<const TTemporalVolumes>(std::move(temporal_));
    }
    return measures;
}

// tSNR, DVARS and its standardised form, the non-steady volumes; then the first volume gives
// way to the temporal mean.
void TQualityPass::TemporalMeasures(TQualityMeasures& measures) {
    const auto n = double(volumes_);
    std::vector<double> tsnr(static_cast<std::size_t>(maskVoxels_));
    // Per mask voxel, its predicted deviation's term, added in order below.
    std::vector<double> predictedTerms(std::min(robust_.size(), tsnr.size()));
    std::vector<float> temporalStd(first_.size());
    // The voxels in chunks over threads, each voxel's figures its own; only the sum of the
    // terms is taken in order, on the calling thread.
    const std::size_t chunks = (first_.size() + kTemporalChunkVoxels - 1) / kTemporalChunkVoxels;
    std::atomic<std::size_t> next{0};
    const auto take = [&] {
        for (std::size_t chunk; (chunk = next.fetch_add(1)) < chunks;) {
            const std::size_t from = chunk * kTemporalChunkVoxels;
            const std::size_t to = std::min(first_.size(), from + kTemporalChunkVoxels);
            // The mask voxel's place among the mask's.
            auto m = std::size_t(
                std::lower_bound(maskIndexes_.begin(), maskIndexes_.end(), std::uint32_t(from)) -
                maskIndexes_.begin());
            for (std::size_t v = from; v < to; ++v) {
                const double mu = sum_[v] / n;  // the mean of d
                const double mean = first_[v] + mu;
                const double variance = std::max(0.0, squares_[v] / n - mu * mu);
                const double sd = std::sqrt(variance);
                first_[v] = Single(mean);
                temporalStd[v] = Single(sd);
                if (!mask_[v]) continue;
                tsnr[m] = sd > kLeastTemporalStd ? mean / sd : 0;
                // The lag-1 autocorrelation of the demeaned series (Yule-Walker), d's first
                // value being 0 and its last last_[v].
                const double r0 = squares_[v] - n * mu * mu;
                const double r1 = lagged_[v] - mu * (2 * sum_[v] - last_[v]) + (n - 1) * mu * mu;
                const double ar1 = r0 > 0 ? r1 / r0 : 0;
                if (m < predictedTerms.size())
                    predictedTerms[m] = std::sqrt(std::max(0.0, 2 * (1 - ar1))) * robust_[m];
                ++m;
            }
        }
    };
    TakeOnThreads(ReadingThreads(chunks), take);
    double predictedSum = 0;
    for (const double term : predictedTerms) predictedSum += term;
    temporal_.Std = std::move(temporalStd);
    measures.NonSteady = double(NonSteadyVolumes(globalMean_));
    measures.GlobalMean = globalMean_;
    measures.VolumeDvars = volumeDvars_;
    if (maskVoxels_ == 0) return;
    measures.Tsnr = Median(std::move(tsnr));
    double dvars = 0;
    for (std::size_t t = 1; t < volumeDvars_.size(); ++t) dvars += volumeDvars_[t];
    measures.Dvars = dvars / (n - 1);
    const double predicted = predictedSum / double(maskVoxels_);
    if (robust_.size() == std::size_t(maskVoxels_) && predicted > 0)
        measures.DvarsStd = *measures.Dvars / predicted;
}

// EFC over every voxel, FBER and SNR by the mask, of the image judged.
void TQualityPass::ImageMeasures(TQualityMeasures& measures) const {
    const auto voxels = double(first_.size());
    double energy = 0;
    for (const float value : first_)
        energy += double(std::max(value, 0.0f)) * std::max(value, 0.0f);
    const double b = std::sqrt(energy);
    if (b > 0 && first_.size() > 1) {
        const double efcMax = voxels * (1 / std::sqrt(voxels)) * std::log(1 / std::sqrt(voxels));
        double entropy = 0;
        const auto terms = std::make_unique<TEntropyTerms>(b);
        for (const float value : first_) entropy += terms->Of(std::max(value, 0.0f));
        measures.Efc = entropy / efcMax + 0.0;
    }
    if (maskVoxels_ == 0) return;
    double sum = 0;
    for (std::size_t v = 0; v < first_.size(); ++v) sum += mask_[v] ? double(first_[v]) : 0.0;
    const double mean = sum / double(maskVoxels_);
    double deviations = 0;
    for (std::size_t v = 0; v < first_.size(); ++v)
        if (mask_[v]) deviations += (first_[v] - mean) * (first_[v] - mean);
    const double sd = std::sqrt(deviations / double(maskVoxels_));
    if (maskVoxels_ > 1 && sd > 0) {
        const double n = double(maskVoxels_);
        measures.Snr = mean / (sd * std::sqrt(n / (n - 1)));
    }
    if (std::size_t(maskVoxels_) == first_.size()) return;
    const auto [background, foreground] = MediansOfSquares(first_, mask_);
    measures.Fber = background < kDarkestBackground ? -1.0 : foreground / background;
}
