#include "VoxelStats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// ---- the datatypes

struct TVoxelTypeRow {
    TVoxelType Type;
    bool NiftiOnly;
};

// Analyze's codes first, then NIfTI-1's; float128 and complex256 are left out, since their
// 16-byte layout is the writer's machine's own.
constexpr std::array<TVoxelTypeRow, 15> kVoxelTypes{{
    {{1, TValueType::Bit, 1, false, false}, false},
    {{2, TValueType::UInt8, 1, true, false}, false},
    {{4, TValueType::Int16, 1, true, false}, false},
    {{8, TValueType::Int32, 1, true, false}, false},
    {{16, TValueType::Float32, 1, true, true}, false},
    {{32, TValueType::Float32, 2, false, true}, false},
    {{64, TValueType::Float64, 1, true, true}, false},
    {{128, TValueType::UInt8, 3, false, false}, false},
    {{256, TValueType::Int8, 1, true, false}, true},
    {{512, TValueType::UInt16, 1, true, false}, true},
    {{768, TValueType::UInt32, 1, true, false}, true},
    {{1024, TValueType::Int64, 1, true, false}, true},
    {{1280, TValueType::UInt64, 1, true, false}, true},
    {{1792, TValueType::Float64, 2, false, true}, true},
    {{2304, TValueType::UInt8, 4, false, false}, true},
}};

constexpr std::array<std::int32_t, 11> kValueBytes{0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};

std::int64_t ValueBytes(TValueType value) {
    return kValueBytes[static_cast<std::size_t>(value)];
}

// ---- loading a value in the file's byte order

template <std::size_t N>
struct TUnsigned;
template <>
struct TUnsigned<1> {
    using Type = std::uint8_t;
};
template <>
struct TUnsigned<2> {
    using Type = std::uint16_t;
};
template <>
struct TUnsigned<4> {
    using Type = std::uint32_t;
};
template <>
struct TUnsigned<8> {
    using Type = std::uint64_t;
};

template <class U>
U ByteSwapped(U u) {
    if constexpr (sizeof(U) == 2) return __builtin_bswap16(u);
    if constexpr (sizeof(U) == 4) return __builtin_bswap32(u);
    if constexpr (sizeof(U) == 8) return __builtin_bswap64(u);
    return u;
}

template <class Raw, bool Swap>
inline Raw Load(const std::uint8_t* at) {
    typename TUnsigned<sizeof(Raw)>::Type bits;
    std::memcpy(&bits, at, sizeof bits);
    if constexpr (Swap) bits = ByteSwapped(bits);
    return std::bit_cast<Raw>(bits);
}

// ---- the loops

// What one chunk adds. Each loop keeps kLanes accumulators of every kind, one per position in a
// group of kLanes values: independent sums, minima and counts, which the compiler can keep in
// vector registers without reordering any one sum (which it may not do for doubles unasked).
constexpr std::size_t kLanes = 8;

struct TChunk {
    std::uint64_t Nan = 0, Zero = 0, Finite = 0, InWindow = 0, RawFinite = 0;
    double Min = std::numeric_limits<double>::infinity();
    double Max = -std::numeric_limits<double>::infinity();
    double Sum = 0;
    double RawMin = std::numeric_limits<double>::infinity();
    double RawMax = -std::numeric_limits<double>::infinity();
};

// An integer raw value's window: the integers inside it, or none.
template <class Raw>
struct TIntegerWindow {
    bool Empty = true;
    Raw Low{};
    Raw High{};
};

template <class Raw>
TIntegerWindow<Raw> IntegerWindow(const TValueWindow& window) {
    constexpr double kLowest = static_cast<double>(std::numeric_limits<Raw>::lowest());
    constexpr double kHighest = static_cast<double>(std::numeric_limits<Raw>::max());
    TIntegerWindow<Raw> w;
    const double low = std::ceil(window.Low);
    const double high = std::floor(window.High);
    if (!(low <= high) || low > kHighest || high < kLowest) return w;
    w.Empty = false;
    // kHighest may have been rounded up past the largest Raw: a bound at or past it is that one.
    w.Low = low <= kLowest ? std::numeric_limits<Raw>::lowest() : static_cast<Raw>(low);
    w.High = high >= kHighest ? std::numeric_limits<Raw>::max() : static_cast<Raw>(high);
    return w;
}

// Integers read as stored: no NaN, no infinity, and the raw values are the values. Sums of
// 8-, 16- and 32-bit values are exact in an int64 lane for any chunk; 64-bit ones are summed as
// doubles.
template <class Raw, bool Swap, bool Window>
void IntegerChunk(const std::uint8_t* bytes, std::size_t count, const TValueWindow& window,
                  TChunk& chunk) {
    using Sum = std::conditional_t<sizeof(Raw) <= 4, std::int64_t, double>;
    const TIntegerWindow<Raw> w = IntegerWindow<Raw>(window);
    std::array<Raw, kLanes> mn, mx;
    mn.fill(std::numeric_limits<Raw>::max());
    mx.fill(std::numeric_limits<Raw>::lowest());
    std::array<Sum, kLanes> sum{};
    std::array<std::uint32_t, kLanes> zero{}, inside{};
    const auto step = [&](std::size_t lane, Raw v) {
        mn[lane] = v < mn[lane] ? v : mn[lane];
        mx[lane] = v > mx[lane] ? v : mx[lane];
        sum[lane] += static_cast<Sum>(v);
        zero[lane] += v == 0;
        if constexpr (Window) inside[lane] += v >= w.Low && v <= w.High;
    };
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        for (std::size_t lane = 0; lane < kLanes; ++lane)
            step(lane, Load<Raw, Swap>(bytes + (i + lane) * sizeof(Raw)));
    for (std::size_t lane = 0; i < count; ++i, ++lane)
        step(lane, Load<Raw, Swap>(bytes + i * sizeof(Raw)));
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        chunk.Min = std::min(chunk.Min, static_cast<double>(mn[lane]));
        chunk.Max = std::max(chunk.Max, static_cast<double>(mx[lane]));
        chunk.Sum += static_cast<double>(sum[lane]);
        chunk.Zero += zero[lane];
        if (Window && !w.Empty) chunk.InWindow += inside[lane];
    }
    chunk.Finite = chunk.RawFinite = count;
    chunk.RawMin = chunk.Min;
    chunk.RawMax = chunk.Max;
}

// Floating-point values as stored. A value is finite when v - v is 0: NaN and infinities give
// NaN, and the test stays a plain comparison that vectorises.
template <class Raw, bool Swap, bool Window>
void FloatChunk(const std::uint8_t* bytes, std::size_t count, const TValueWindow& window,
                TChunk& chunk) {
    constexpr Raw kInf = std::numeric_limits<Raw>::infinity();
    std::array<Raw, kLanes> mn, mx;
    mn.fill(kInf);
    mx.fill(-kInf);
    std::array<double, kLanes> sum{};
    std::array<std::uint32_t, kLanes> nan{}, zero{}, finite{}, inside{};
    const auto step = [&](std::size_t lane, Raw v) {
        const bool isFinite = v - v == Raw(0);
        nan[lane] += v != v;
        zero[lane] += v == Raw(0);
        finite[lane] += isFinite;
        const Raw low = isFinite ? v : kInf;
        const Raw high = isFinite ? v : -kInf;
        mn[lane] = low < mn[lane] ? low : mn[lane];
        mx[lane] = high > mx[lane] ? high : mx[lane];
        sum[lane] += isFinite ? static_cast<double>(v) : 0.0;
        if constexpr (Window)
            inside[lane] +=
                static_cast<double>(v) >= window.Low && static_cast<double>(v) <= window.High;
    };
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        for (std::size_t lane = 0; lane < kLanes; ++lane)
            step(lane, Load<Raw, Swap>(bytes + (i + lane) * sizeof(Raw)));
    for (std::size_t lane = 0; i < count; ++i, ++lane)
        step(lane, Load<Raw, Swap>(bytes + i * sizeof(Raw)));
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        chunk.Min = std::min(chunk.Min, static_cast<double>(mn[lane]));
        chunk.Max = std::max(chunk.Max, static_cast<double>(mx[lane]));
        chunk.Sum += sum[lane];
        chunk.Nan += nan[lane];
        chunk.Zero += zero[lane];
        chunk.Finite += finite[lane];
        chunk.InWindow += inside[lane];
    }
    chunk.RawFinite = chunk.Finite;
    chunk.RawMin = chunk.Min;
    chunk.RawMax = chunk.Max;
}

// Any values scaled: raw * slope + inter in double precision, the raw values' extremes kept
// apart.
template <class Raw, bool Swap, bool Window>
void ScaledChunk(const std::uint8_t* bytes, std::size_t count, const TScaling& scaling,
                 const TValueWindow& window, TChunk& chunk) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double slope = scaling.Slope;
    const double inter = scaling.Inter;
    std::array<double, kLanes> mn, mx, rawMin, rawMax;
    mn.fill(kInf);
    mx.fill(-kInf);
    rawMin.fill(kInf);
    rawMax.fill(-kInf);
    std::array<double, kLanes> sum{};
    std::array<std::uint32_t, kLanes> nan{}, zero{}, finite{}, inside{}, rawFinite{};
    const auto step = [&](std::size_t lane, Raw stored) {
        const auto raw = static_cast<double>(stored);
        const double v = raw * slope + inter;
        const bool isFinite = v - v == 0.0;
        const bool rawIsFinite = raw - raw == 0.0;
        nan[lane] += v != v;
        zero[lane] += v == 0.0;
        finite[lane] += isFinite;
        rawFinite[lane] += rawIsFinite;
        const double low = isFinite ? v : kInf;
        const double high = isFinite ? v : -kInf;
        mn[lane] = low < mn[lane] ? low : mn[lane];
        mx[lane] = high > mx[lane] ? high : mx[lane];
        sum[lane] += isFinite ? v : 0.0;
        const double rawLow = rawIsFinite ? raw : kInf;
        const double rawHigh = rawIsFinite ? raw : -kInf;
        rawMin[lane] = rawLow < rawMin[lane] ? rawLow : rawMin[lane];
        rawMax[lane] = rawHigh > rawMax[lane] ? rawHigh : rawMax[lane];
        if constexpr (Window) inside[lane] += v >= window.Low && v <= window.High;
    };
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        for (std::size_t lane = 0; lane < kLanes; ++lane)
            step(lane, Load<Raw, Swap>(bytes + (i + lane) * sizeof(Raw)));
    for (std::size_t lane = 0; i < count; ++i, ++lane)
        step(lane, Load<Raw, Swap>(bytes + i * sizeof(Raw)));
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        chunk.Min = std::min(chunk.Min, mn[lane]);
        chunk.Max = std::max(chunk.Max, mx[lane]);
        chunk.Sum += sum[lane];
        chunk.Nan += nan[lane];
        chunk.Zero += zero[lane];
        chunk.Finite += finite[lane];
        chunk.InWindow += inside[lane];
        chunk.RawFinite += rawFinite[lane];
        chunk.RawMin = std::min(chunk.RawMin, rawMin[lane]);
        chunk.RawMax = std::max(chunk.RawMax, rawMax[lane]);
    }
}

template <class Raw, bool Swap, bool Window>
void ChunkOf(const std::uint8_t* bytes, std::size_t count, const TScaling& scaling,
             const TValueWindow& window, TChunk& chunk) {
    if (scaling.Applied)
        ScaledChunk<Raw, Swap, Window>(bytes, count, scaling, window, chunk);
    else if constexpr (std::is_floating_point_v<Raw>)
        FloatChunk<Raw, Swap, Window>(bytes, count, window, chunk);
    else
        IntegerChunk<Raw, Swap, Window>(bytes, count, window, chunk);
}

template <class Raw>
void DispatchOrder(const std::uint8_t* bytes, std::size_t count, bool swapped,
                   const TScaling& scaling, const std::optional<TValueWindow>& window,
                   TChunk& chunk) {
    const TValueWindow w = window.value_or(TValueWindow{});
    if (swapped && window)
        ChunkOf<Raw, true, true>(bytes, count, scaling, w, chunk);
    else if (swapped)
        ChunkOf<Raw, true, false>(bytes, count, scaling, w, chunk);
    else if (window)
        ChunkOf<Raw, false, true>(bytes, count, scaling, w, chunk);
    else
        ChunkOf<Raw, false, false>(bytes, count, scaling, w, chunk);
}

// Eight voxels a byte, the first in the lowest bit; bits past the last voxel are not looked at.
void BitChunk(std::span<const std::uint8_t> bytes, std::int64_t voxels,
              const std::optional<TValueWindow>& window, TChunk& chunk) {
    std::uint64_t ones = 0;
    const auto whole = static_cast<std::size_t>(voxels / 8);
    for (std::size_t i = 0; i < whole; ++i) ones += static_cast<unsigned>(std::popcount(bytes[i]));
    if (const auto rest = static_cast<unsigned>(voxels % 8); rest > 0)
        ones += static_cast<unsigned>(
            std::popcount(static_cast<std::uint8_t>(bytes[whole] & ((1u << rest) - 1))));
    const auto count = static_cast<std::uint64_t>(voxels);
    chunk.Finite = chunk.RawFinite = count;
    chunk.Zero = count - ones;
    chunk.Sum = static_cast<double>(ones);
    if (count > 0) {
        chunk.Min = chunk.RawMin = ones == count ? 1 : 0;
        chunk.Max = chunk.RawMax = ones > 0 ? 1 : 0;
    }
    const auto inside = [&](double v) { return window && v >= window->Low && v <= window->High; };
    chunk.InWindow = (inside(0) ? chunk.Zero : 0) + (inside(1) ? ones : 0);
}

}  // namespace

std::optional<TVoxelType> VoxelTypeOf(std::int32_t datatype, bool nifti) {
    for (const TVoxelTypeRow& row : kVoxelTypes)
        if (row.Type.Datatype == datatype && (nifti || !row.NiftiOnly)) return row.Type;
    return std::nullopt;
}

std::optional<std::int64_t> VoxelBytes(const TVoxelType& type, std::int64_t voxels) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (type.Value == TValueType::Bit) return voxels / 8 + (voxels % 8 != 0);
    const std::int64_t unit = type.Parts * ValueBytes(type.Value);
    if (voxels > kMax / unit) return std::nullopt;
    return voxels * unit;
}

std::optional<double> TVoxelStats::Mean() const {
    if (Finite == 0) return std::nullopt;
    return Sum / static_cast<double>(Finite);
}

TVoxelAccumulator::TVoxelAccumulator(const TVoxelType& type, bool swapped, TScaling scaling,
                                     std::optional<TValueWindow> window)
    : type_(type), swapped_(swapped), scaling_(scaling), window_(window) {
    if (!type_.Scalable) scaling_ = {};
    stats_.Min = stats_.RawMin = std::numeric_limits<double>::infinity();
    stats_.Max = stats_.RawMax = -std::numeric_limits<double>::infinity();
}

std::size_t TVoxelAccumulator::ChunkUnit() const {
    if (type_.Value == TValueType::Bit) return 1;
    return static_cast<std::size_t>(type_.Parts * ValueBytes(type_.Value));
}

void TVoxelAccumulator::Add(std::span<const std::uint8_t> bytes, std::int64_t voxels) {
    TChunk chunk;
    const std::size_t values =
        static_cast<std::size_t>(voxels) * static_cast<std::size_t>(type_.Parts);
    const std::uint8_t* at = bytes.data();
    switch (type_.Value) {
        case TValueType::Bit:
            BitChunk(bytes, voxels, window_, chunk);
            break;
        case TValueType::Int8:
            DispatchOrder<std::int8_t>(at, values, swapped_, scaling_, window_, chunk);
            break;
        case TValueType::UInt8:
            DispatchOrder<std::uint8_t>(at, values, swapped_, scaling_, window_, chunk);
            break;
        case TValueType::Int16:
            DispatchOrder<std::int16_t>(at, values, swapped_, scaling_, window_, chunk);
            break;
        case TValueType::UInt16:
            DispatchOrder<std::uint16_t>(at, values, swapped_, scaling_, window_, chunk);
            break;
        case TValueType::Int32:
            DispatchOrder<std::int32_t>(at, values, swapped_, scaling_, window_, chunk);
            break;
        case TValueType::UInt32:
            DispatchOrder<std::uint32_t>(at, values, swapped_, scaling_, window_, chunk);
            break;
        case TValueType::Int64:
            DispatchOrder<std::int64_t>(at, values, swapped_, scaling_, window_, chunk);
            break;
        case TValueType::UInt64:
            DispatchOrder<std::uint64_t>(at, values, swapped_, scaling_, window_, chunk);
            break;
        case TValueType::Float32:
            DispatchOrder<float>(at, values, swapped_, scaling_, window_, chunk);
            break;
        case TValueType::Float64:
            DispatchOrder<double>(at, values, swapped_, scaling_, window_, chunk);
            break;
    }
    const auto count = static_cast<std::int64_t>(
        type_.Value == TValueType::Bit ? static_cast<std::size_t>(voxels) : values);
    stats_.Voxels += voxels;
    stats_.Values += count;
    stats_.Nan += static_cast<std::int64_t>(chunk.Nan);
    stats_.Zero += static_cast<std::int64_t>(chunk.Zero);
    stats_.Finite += static_cast<std::int64_t>(chunk.Finite);
    stats_.Inf += count - static_cast<std::int64_t>(chunk.Finite + chunk.Nan);
    stats_.InWindow += static_cast<std::int64_t>(chunk.InWindow);
    stats_.RawFinite += static_cast<std::int64_t>(chunk.RawFinite);
    stats_.Min = std::min(stats_.Min, chunk.Min);
    stats_.Max = std::max(stats_.Max, chunk.Max);
    stats_.Sum += chunk.Sum;
    stats_.RawMin = std::min(stats_.RawMin, chunk.RawMin);
    stats_.RawMax = std::max(stats_.RawMax, chunk.RawMax);
}
