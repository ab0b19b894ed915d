#include "VoxelStats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "NiftiCatalogue.h"

namespace {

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
    TFiniteSum Sum;
    TRawValue RawMin, RawMax;  // meaningful only when RawFinite > 0
};

// What a sum in units of 2^kLargeExponent takes of each value.
constexpr double kLargeUnit = 0x1p-64;
static_assert(TFiniteSum::kLargeExponent == 64);

template <class Raw>
TRawValue RawValueOf(Raw value) {
    if constexpr (std::is_floating_point_v<Raw>)
        return TRawValue::OfFloat(value);
    else if constexpr (std::is_signed_v<Raw>)
        return TRawValue::OfSigned(value);
    else
        return TRawValue::OfUnsigned(value);
}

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

// Values are reduced through integer keys that sort as the values do: an integer is its own
// key; a float's bits, read as a signed integer with the magnitude bits of negative values
// flipped, grow with the value, put -0 just below +0 and the NaNs beyond the infinities. Minima,
// maxima and range tests then are integer operations, which vectorise without any freedom over
// NaN or signed zeros that the compiler does not have for floating-point compares.
template <class Raw>
using KeyOf = std::conditional_t<std::is_floating_point_v<Raw>,
                                 std::make_signed_t<typename TUnsigned<sizeof(Raw)>::Type>, Raw>;

template <class Key>
constexpr Key FlipNegative(Key key) {
    return key < 0 ? static_cast<Key>(key ^ std::numeric_limits<Key>::max()) : key;
}

template <class Raw>
constexpr KeyOf<Raw> KeyOfValue(Raw value) {
    if constexpr (std::is_floating_point_v<Raw>)
        return FlipNegative(std::bit_cast<KeyOf<Raw>>(value));
    else
        return value;
}

template <class Raw>
constexpr Raw ValueOfKey(KeyOf<Raw> key) {
    if constexpr (std::is_floating_point_v<Raw>)
        return std::bit_cast<Raw>(FlipNegative(key));
    else
        return key;
}

template <class Raw, bool Swap>
inline KeyOf<Raw> LoadKey(const std::uint8_t* at) {
    return KeyOfValue(Load<Raw, Swap>(at));
}

// The keys of the values that are not NaN: from -infinity to +infinity for floats.
template <class Raw>
constexpr KeyOf<Raw> kLowestKey = KeyOfValue(std::numeric_limits<Raw>::has_infinity
                                                 ? -std::numeric_limits<Raw>::infinity()
                                                 : std::numeric_limits<Raw>::lowest());
template <class Raw>
constexpr KeyOf<Raw> kHighestKey = KeyOfValue(std::numeric_limits<Raw>::has_infinity
                                                  ? std::numeric_limits<Raw>::infinity()
                                                  : std::numeric_limits<Raw>::max());

// Keys from Low to Low + Span, tested with one unsigned compare; an empty range counts nothing.
template <class Raw>
struct TKeyRange {
    using Key = KeyOf<Raw>;
    using UKey = std::make_unsigned_t<Key>;
    bool Empty = true;
    Key Low{};
    UKey Span{};

    static TKeyRange Of(Key low, Key high) {
        TKeyRange range;
        range.Empty = high < low;
        range.Low = low;
        range.Span = static_cast<UKey>(static_cast<UKey>(high) - static_cast<UKey>(low));
        return range;
    }
    bool Holds(Key key) const {
        return static_cast<UKey>(static_cast<UKey>(key) - static_cast<UKey>(Low)) <= Span;
    }
};

// What one pass over raw values gives: extremes of the finite ones as keys, counts and the sum of
// the finite ones.
template <class Raw>
struct TRawReduction {
    KeyOf<Raw> Min = std::numeric_limits<KeyOf<Raw>>::max();
    KeyOf<Raw> Max = std::numeric_limits<KeyOf<Raw>>::lowest();
    std::uint64_t Finite = 0, Nan = 0, Zero = 0, InWindow = 0;
    TFiniteSum Sum;
};

// The sum of one block: exact in an integer for integers of up to 32 bits, else a double.
template <class Raw>
using BlockSumOf = std::conditional_t<
    std::is_integral_v<Raw> && sizeof(Raw) <= 2, std::int32_t,
    std::conditional_t<std::is_integral_v<Raw> && sizeof(Raw) == 4, std::int64_t, double>>;

// Values are taken in blocks short enough that an int32 sum of 16-bit values and a 32-bit
// count cannot overflow, so that the loop keeps narrow lanes.
constexpr std::size_t kBlockValues = std::size_t{1} << 15;

// A float's bits: the magnitude bits, and those of an infinity; greater magnitudes are NaNs.
template <class Raw>
using BitsOf = typename TUnsigned<sizeof(Raw)>::Type;
template <class Raw>
constexpr BitsOf<Raw> kMagnitudeBits = std::numeric_limits<BitsOf<Raw>>::max() >> 1;
template <class Raw>
constexpr BitsOf<Raw> kInfinityBits =
    std::bit_cast<BitsOf<Raw>>(std::numeric_limits<Raw>::infinity());

template <class Raw, bool Swap>
inline BitsOf<Raw> LoadBits(const std::uint8_t* at) {
    BitsOf<Raw> bits;
    std::memcpy(&bits, at, sizeof bits);
    if constexpr (Swap) bits = ByteSwapped(bits);
    return bits;
}

// The sum of the finite values, in a loop of its own: beside the 32-bit lanes of the keys, its
// 64-bit lanes keep the compiler from vectorising either. The pragma allows the sum to be split
// across lanes, which the compiler may not do for doubles unasked. `Large`: in units of
// 2^kLargeExponent, for a block whose plain sum overflowed.
template <class Raw, bool Swap, bool Large = false>
[[gnu::always_inline]] inline double FiniteSum(const std::uint8_t* at, std::size_t n) {
    using Bits = BitsOf<Raw>;
    double sum = 0;
#pragma omp simd reduction(+ : sum)
    for (std::size_t i = 0; i < n; ++i) {
        const Bits bits = LoadBits<Raw, Swap>(at + i * sizeof(Raw));
        // +0 in place of a value that is not finite, by a mask: a conversion under a condition
        // would keep the loop from vectorising.
        const Bits finite = (bits & kMagnitudeBits<Raw>) < kInfinityBits<Raw>;
        const auto value =
            static_cast<double>(std::bit_cast<Raw>(static_cast<Bits>(bits & (Bits{0} - finite))));
        sum += Large ? value * kLargeUnit : value;
    }
    return sum;
}

// One flat loop per block, every update arithmetic or a mask rather than a branch or a select,
// which is what the compiler turns into vector code for the datatype's own width.
template <class Raw, bool Swap, bool Window>
[[gnu::always_inline]] inline void ReduceRawLoop(const std::uint8_t* bytes, std::size_t count,
                                                 const TKeyRange<Raw>& zeroRange,
                                                 const TKeyRange<Raw>& windowRange,
                                                 TRawReduction<Raw>& out) {
    using Key = KeyOf<Raw>;
    using Sum = BlockSumOf<Raw>;
    constexpr bool kFloat = std::is_floating_point_v<Raw>;
    constexpr Key kKeyMax = std::numeric_limits<Key>::max();
    constexpr Key kKeyLowest = std::numeric_limits<Key>::lowest();
    const TKeyRange<Raw> zeroKeys = zeroRange;
    const TKeyRange<Raw> windowKeys = windowRange;
    for (std::size_t start = 0; start < count; start += kBlockValues) {
        const std::size_t n = std::min(kBlockValues, count - start);
        const std::uint8_t* at = bytes + start * sizeof(Raw);
        Key mn = kKeyMax;
        Key mx = kKeyLowest;
        std::uint32_t finite = 0, nan = 0, zero = 0, inside = 0;
        Sum sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            Key key;
            if constexpr (kFloat) {
                const auto bits = LoadBits<Raw, Swap>(at + i * sizeof(Raw));
                const auto signedBits = std::bit_cast<Key>(bits);
                // FlipNegative without a select: the sign spread over the magnitude bits.
                key = static_cast<Key>(signedBits ^
                                       ((signedBits >> (8 * sizeof(Key) - 1)) & kKeyMax));
                const auto magnitude = static_cast<decltype(bits)>(bits & kMagnitudeBits<Raw>);
                const bool isFinite = magnitude < kInfinityBits<Raw>;
                finite += isFinite;
                nan += magnitude > kInfinityBits<Raw>;
                const Key keep = static_cast<Key>(-static_cast<Key>(isFinite));
                mn = std::min(mn, static_cast<Key>((key & keep) | (kKeyMax & ~keep)));
                mx = std::max(mx, static_cast<Key>((key & keep) | (kKeyLowest & ~keep)));
            } else {
                key = LoadKey<Raw, Swap>(at + i * sizeof(Raw));
                mn = std::min(mn, key);
                mx = std::max(mx, key);
                sum += static_cast<Sum>(key);
            }
            zero += zeroKeys.Holds(key);
            if constexpr (Window) inside += windowKeys.Holds(key);
        }
        TFiniteSum blockSum{static_cast<double>(sum), 0};
        if constexpr (kFloat) {
            blockSum.Plain = FiniteSum<Raw, Swap>(at, n);
            // Finite doubles near the largest: the block again, in the units of a large sum.
            if (!std::isfinite(blockSum.Plain)) blockSum = {0, FiniteSum<Raw, Swap, true>(at, n)};
        }
        out.Min = std::min(out.Min, mn);
        out.Max = std::max(out.Max, mx);
        out.Finite += kFloat ? finite : n;
        out.Nan += nan;
        out.Zero += zeroKeys.Empty ? 0 : zero;
        out.InWindow += windowKeys.Empty ? 0 : inside;
        out.Sum.Add(blockSum);
    }
}

// The loop compiled twice: for any x86-64 (or the target's own instructions) and, where the
// processor has them, for AVX2, whose 256-bit integer minima and compares it needs to keep up
// with reads from the page cache. AVX2 is chosen once per process. FMA is not among the
// instructions taken, so that no product and sum is ever fused and rounded otherwise.
template <class Raw, bool Swap, bool Window>
[[gnu::noinline]] void ReduceRawPortable(const std::uint8_t* bytes, std::size_t count,
                                         const TKeyRange<Raw>& zeroRange,
                                         const TKeyRange<Raw>& windowRange,
                                         TRawReduction<Raw>& out) {
    ReduceRawLoop<Raw, Swap, Window>(bytes, count, zeroRange, windowRange, out);
}

#if defined(__x86_64__) && !defined(_WIN32) && !defined(__AVX2__)
#define NIMBO_REDUCE_AVX2 1

template <class Raw, bool Swap, bool Window>
[[gnu::noinline, gnu::target("avx2")]] void ReduceRawAvx2(const std::uint8_t* bytes,
                                                          std::size_t count,
                                                          const TKeyRange<Raw>& zeroRange,
                                                          const TKeyRange<Raw>& windowRange,
                                                          TRawReduction<Raw>& out) {
    ReduceRawLoop<Raw, Swap, Window>(bytes, count, zeroRange, windowRange, out);
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

template <class Raw, bool Swap, bool Window>
void ReduceRaw(const std::uint8_t* bytes, std::size_t count, const TKeyRange<Raw>& zeroRange,
               const TKeyRange<Raw>& windowRange, TRawReduction<Raw>& out) {
#ifdef NIMBO_REDUCE_AVX2
    if (HasAvx2())
        return ReduceRawAvx2<Raw, Swap, Window>(bytes, count, zeroRange, windowRange, out);
#endif
    ReduceRawPortable<Raw, Swap, Window>(bytes, count, zeroRange, windowRange, out);
}

// Any values scaled: raw * slope + inter in double precision, the raw values' extremes kept
// apart, by their keys so that they stay exact.
template <class Raw, bool Swap, bool Window>
void ScaledChunk(const std::uint8_t* bytes, std::size_t count, const TScaling& scaling,
                 const TValueWindow& window, TChunk& chunk) {
    using Key = KeyOf<Raw>;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double slope = scaling.Slope;
    const double inter = scaling.Inter;
    std::array<double, kLanes> mn, mx;
    mn.fill(kInf);
    mx.fill(-kInf);
    std::array<Key, kLanes> rawMin, rawMax;
    rawMin.fill(std::numeric_limits<Key>::max());
    rawMax.fill(std::numeric_limits<Key>::lowest());
    std::array<double, kLanes> sum{}, large{};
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
        large[lane] += isFinite ? v * kLargeUnit : 0.0;
        const Key key = KeyOfValue(stored);
        if (rawIsFinite) {
            rawMin[lane] = std::min(rawMin[lane], key);
            rawMax[lane] = std::max(rawMax[lane], key);
        }
        if constexpr (Window) inside[lane] += v >= window.Low && v <= window.High;
    };
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        for (std::size_t lane = 0; lane < kLanes; ++lane)
            step(lane, Load<Raw, Swap>(bytes + (i + lane) * sizeof(Raw)));
    for (std::size_t lane = 0; i < count; ++i, ++lane)
        step(lane, Load<Raw, Swap>(bytes + i * sizeof(Raw)));
    // A lane whose plain sum overflowed has lost it: then every lane's large sum is taken.
    const bool overflowed =
        std::any_of(sum.begin(), sum.end(), [](double s) { return !std::isfinite(s); });
    Key lowest = std::numeric_limits<Key>::max();
    Key highest = std::numeric_limits<Key>::lowest();
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        chunk.Min = std::min(chunk.Min, mn[lane]);
        chunk.Max = std::max(chunk.Max, mx[lane]);
        chunk.Sum.Add(overflowed ? TFiniteSum{0, large[lane]} : TFiniteSum{sum[lane], 0});
        chunk.Nan += nan[lane];
        chunk.Zero += zero[lane];
        chunk.Finite += finite[lane];
        chunk.InWindow += inside[lane];
        chunk.RawFinite += rawFinite[lane];
        lowest = std::min(lowest, rawMin[lane]);
        highest = std::max(highest, rawMax[lane]);
    }
    chunk.RawMin = RawValueOf(ValueOfKey<Raw>(lowest));
    chunk.RawMax = RawValueOf(ValueOfKey<Raw>(highest));
}

// The keys whose values, once through `value`, lie in [low, high]. `value` keeps the order of
// the values or, when `rising` is false, reverses it, so those keys are consecutive; NaN keys are
// never among them.
template <class Raw, class Value>
TKeyRange<Raw> Preimage(const Value& value, bool rising, double low, double high) {
    using Key = KeyOf<Raw>;
    using UKey = std::make_unsigned_t<Key>;
    const auto base = static_cast<UKey>(kLowestKey<Raw>);
    const auto last = static_cast<UKey>(static_cast<UKey>(kHighestKey<Raw>) - base);
    const auto at = [&](UKey step) {
        return value(static_cast<double>(ValueOfKey<Raw>(static_cast<Key>(base + step))));
    };
    // The first step at which `pass` holds, `pass` false and then true along the keys.
    const auto first = [&](const auto& pass) -> std::optional<UKey> {
        if (!pass(at(last))) return std::nullopt;
        UKey lo = 0, hi = last;
        while (lo < hi) {
            const UKey mid = lo + (hi - lo) / 2;
            if (pass(at(mid)))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    };
    // The last step at which `pass` holds, `pass` true and then false.
    const auto final = [&](const auto& pass) -> std::optional<UKey> {
        if (!pass(at(0))) return std::nullopt;
        UKey lo = 0, hi = last;
        while (lo < hi) {
            const UKey mid = lo + (hi - lo) / 2 + ((hi - lo) & 1);
            if (pass(at(mid)))
                lo = mid;
            else
                hi = mid - 1;
        }
        return lo;
    };
    const auto atLeastLow = [&](double v) { return v >= low; };
    const auto atMostHigh = [&](double v) { return v <= high; };
    const auto from = rising ? first(atLeastLow) : first(atMostHigh);
    const auto to = rising ? final(atMostHigh) : final(atLeastLow);
    if (!from || !to || *to < *from) return {};
    return TKeyRange<Raw>::Of(static_cast<Key>(base + *from), static_cast<Key>(base + *to));
}

// A chunk by its raw values alone, with scaling (finite slope and intercept) applied afterwards
// to the extremes and the sum: raw * slope + inter keeps or reverses the order of the values, so
// the extremes of the values are those of the raw values scaled, and the values counted as zero
// or inside the window are a range of raw values found once per chunk. False when scaling sends
// a finite raw value to infinity, which only a pass over each value can count.
template <class Raw, bool Swap>
bool ReduceChunk(const std::uint8_t* bytes, std::size_t count, const TScaling& scaling,
                 const std::optional<TValueWindow>& window, TChunk& chunk) {
    const bool scaled = scaling.Applied;
    const double slope = scaled ? scaling.Slope : 1.0;
    const double inter = scaled ? scaling.Inter : 0.0;
    const auto value = [&](double raw) { return scaled ? raw * slope + inter : raw; };
    TKeyRange<Raw> zeroKeys, windowKeys;
    if (!scaled && std::is_integral_v<Raw>) {
        zeroKeys = TKeyRange<Raw>::Of(0, 0);
        if (window) {
            const TIntegerWindow<Raw> w = IntegerWindow<Raw>(*window);
            if (!w.Empty) windowKeys = TKeyRange<Raw>::Of(w.Low, w.High);
        }
    } else {
        zeroKeys = Preimage<Raw>(value, slope > 0, 0, 0);
        if (window) windowKeys = Preimage<Raw>(value, slope > 0, window->Low, window->High);
    }
    TRawReduction<Raw> r;
    if (window)
        ReduceRaw<Raw, Swap, true>(bytes, count, zeroKeys, windowKeys, r);
    else
        ReduceRaw<Raw, Swap, false>(bytes, count, zeroKeys, windowKeys, r);
    chunk.Finite = chunk.RawFinite = r.Finite;
    chunk.Nan = r.Nan;
    chunk.Zero = r.Zero;
    chunk.InWindow = r.InWindow;
    if (r.Finite == 0) return true;
    const Raw rawMin = ValueOfKey<Raw>(r.Min);
    const Raw rawMax = ValueOfKey<Raw>(r.Max);
    chunk.RawMin = RawValueOf(rawMin);
    chunk.RawMax = RawValueOf(rawMax);
    chunk.Min = value(static_cast<double>(slope > 0 ? rawMin : rawMax));
    chunk.Max = value(static_cast<double>(slope > 0 ? rawMax : rawMin));
    chunk.Sum = scaled ? r.Sum.Scaled(slope, inter, static_cast<std::int64_t>(r.Finite)) : r.Sum;
    return std::isfinite(chunk.Min) && std::isfinite(chunk.Max);
}

template <class Raw, bool Swap>
void ChunkOf(const std::uint8_t* bytes, std::size_t count, const TScaling& scaling,
             const std::optional<TValueWindow>& window, TChunk& chunk) {
    // An infinite or NaN slope or intercept makes NaN of some values and infinity of others:
    // each value is scaled on its own.
    const bool linear = !scaling.Applied || (std::isfinite(scaling.Slope) &&
                                             std::isfinite(scaling.Inter) && scaling.Slope != 0);
    if (linear && ReduceChunk<Raw, Swap>(bytes, count, scaling, window, chunk)) return;
    chunk = TChunk{};
    const TValueWindow w = window.value_or(TValueWindow{});
    if (window)
        ScaledChunk<Raw, Swap, true>(bytes, count, scaling, w, chunk);
    else
        ScaledChunk<Raw, Swap, false>(bytes, count, scaling, w, chunk);
}

template <class Raw>
void DispatchOrder(const std::uint8_t* bytes, std::size_t count, bool swapped,
                   const TScaling& scaling, const std::optional<TValueWindow>& window,
                   TChunk& chunk) {
    if (swapped)
        ChunkOf<Raw, true>(bytes, count, scaling, window, chunk);
    else
        ChunkOf<Raw, false>(bytes, count, scaling, window, chunk);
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
    chunk.Sum.Plain = static_cast<double>(ones);
    if (count > 0) {
        chunk.Min = ones == count ? 1 : 0;
        chunk.Max = ones > 0 ? 1 : 0;
        chunk.RawMin = TRawValue::OfUnsigned(ones == count ? 1 : 0);
        chunk.RawMax = TRawValue::OfUnsigned(ones > 0 ? 1 : 0);
    }
    const auto inside = [&](double v) { return window && v >= window->Low && v <= window->High; };
    chunk.InWindow = (inside(0) ? chunk.Zero : 0) + (inside(1) ? ones : 0);
}

// The loop that gathers a chunk of values of one type, in either byte order.
using TChunkLoop = void (*)(const std::uint8_t* bytes, std::size_t count, bool swapped,
                            const TScaling& scaling, const std::optional<TValueWindow>& window,
                            TChunk& chunk);

// A value as the datatype catalogue describes it, and the loop that gathers it.
struct TValueTypeRow {
    TElementKind Element;
    std::int32_t Bits;  // of one value
    TChunkLoop Loop;    // none for bits, which BitChunk gathers
};

// The row of the loop over values of type Raw.
template <class Raw>
constexpr TValueTypeRow RowFor() {
    constexpr TElementKind kElement = std::is_floating_point_v<Raw> ? TElementKind::Float
                                      : std::is_signed_v<Raw>       ? TElementKind::Signed
                                                                    : TElementKind::Unsigned;
    return {kElement, static_cast<std::int32_t>(8 * sizeof(Raw)), &DispatchOrder<Raw>};
}

// In the order of TValueType.
constexpr std::array<TValueTypeRow, 11> kValueTypes{{
    {TElementKind::Bit, 1, nullptr},
    RowFor<std::int8_t>(),
    RowFor<std::uint8_t>(),
    RowFor<std::int16_t>(),
    RowFor<std::uint16_t>(),
    RowFor<std::int32_t>(),
    RowFor<std::uint32_t>(),
    RowFor<std::int64_t>(),
    RowFor<std::uint64_t>(),
    RowFor<float>(),
    RowFor<double>(),
}};

const TValueTypeRow& RowOf(TValueType value) {
    return kValueTypes[static_cast<std::size_t>(value)];
}

// The value type that has a loop for values of `bits` stored as `element`: none for a kind that
// stores no values, or a float of 128 bits, whose layout is the writer's machine's own.
std::optional<TValueType> ValueTypeOf(TElementKind element, std::int32_t bits) {
    for (std::size_t i = 0; i < kValueTypes.size(); ++i)
        if (kValueTypes[i].Element == element && kValueTypes[i].Bits == bits)
            return static_cast<TValueType>(i);
    return std::nullopt;
}

}  // namespace

std::int64_t ValueBytes(TValueType value) {
    return RowOf(value).Bits / 8;
}

std::optional<TVoxelType> VoxelTypeOf(std::int32_t datatype, bool nifti) {
    const TAnalyzeDataTypeInfo* row = HeaderDataType(datatype, nifti);
    if (row == nullptr) return std::nullopt;
    const std::optional<TValueType> value = ValueTypeOf(row->Element, row->Bits / row->Values);
    if (!value) return std::nullopt;
    // Readers scale single values, not the parts of complex or colour voxels, nor bits.
    const bool scalable = row->Values == 1 && *value != TValueType::Bit;
    return TVoxelType{datatype, *value, row->Values, scalable, row->Element == TElementKind::Float};
}

std::optional<std::int64_t> VoxelBytes(const TVoxelType& type, std::int64_t voxels) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (type.Value == TValueType::Bit) return voxels / 8 + (voxels % 8 != 0);
    const std::int64_t unit = type.Parts * ValueBytes(type.Value);
    if (voxels > kMax / unit) return std::nullopt;
    return voxels * unit;
}

double TRawValue::Value() const {
    switch (Kind) {
        case TKind::Signed:
            return static_cast<double>(Signed);
        case TKind::Unsigned:
            return static_cast<double>(Unsigned);
        case TKind::Float:
            break;
    }
    return Float;
}

std::string TRawValue::IntegerText() const {
    if (Kind == TKind::Signed) return std::to_string(Signed);
    if (Kind == TKind::Unsigned) return std::to_string(Unsigned);
    return {};
}

bool TRawValue::operator<(const TRawValue& other) const {
    if (Kind == TKind::Signed && other.Kind == TKind::Signed) return Signed < other.Signed;
    if (Kind == TKind::Unsigned && other.Kind == TKind::Unsigned) return Unsigned < other.Unsigned;
    return Value() < other.Value();
}

void TFiniteSum::Add(const TFiniteSum& later) {
    const double plain = Plain + later.Plain;
    if (Large == 0 && later.Large == 0 && std::isfinite(plain)) {
        Plain = plain;
        return;
    }
    Large += later.Large + Plain * kLargeUnit + later.Plain * kLargeUnit;
    Plain = 0;
}

TFiniteSum TFiniteSum::Scaled(double slope, double inter, std::int64_t count) const {
    const auto n = static_cast<double>(count);
    if (Large == 0) {
        const double plain = Plain * slope + n * inter;
        if (std::isfinite(plain)) return {plain, 0};
    }
    return {0, Large * slope + (Plain * kLargeUnit) * slope + n * (inter * kLargeUnit)};
}

double TFiniteSum::Mean(std::int64_t count) const {
    const auto n = static_cast<double>(count);
    return Large == 0 ? Plain / n : std::ldexp(Large / n, kLargeExponent);
}

std::optional<double> TVoxelStats::Mean() const {
    if (Finite == 0) return std::nullopt;
    return std::clamp(Sum.Mean(Finite), Min, Max);
}

TVoxelAccumulator::TVoxelAccumulator(const TVoxelType& type, bool swapped, TScaling scaling,
                                     std::optional<TValueWindow> window)
    : type_(type), swapped_(swapped), scaling_(scaling), window_(window) {
    if (!type_.Scalable) scaling_ = {};
    stats_.Scaled = scaling_.Applied;
    stats_.Min = std::numeric_limits<double>::infinity();
    stats_.Max = -std::numeric_limits<double>::infinity();
}

void TVoxelAccumulator::Add(std::span<const std::uint8_t> bytes, std::int64_t voxels) {
    TChunk chunk;
    const std::size_t values =
        static_cast<std::size_t>(voxels) * static_cast<std::size_t>(type_.Parts);
    const bool bits = type_.Value == TValueType::Bit;
    if (bits)
        BitChunk(bytes, voxels, window_, chunk);
    else
        RowOf(type_.Value).Loop(bytes.data(), values, swapped_, scaling_, window_, chunk);
    const auto count = static_cast<std::int64_t>(bits ? static_cast<std::size_t>(voxels) : values);
    TVoxelStats added;
    added.Voxels = voxels;
    added.Values = count;
    added.Nan = static_cast<std::int64_t>(chunk.Nan);
    added.Zero = static_cast<std::int64_t>(chunk.Zero);
    added.Finite = static_cast<std::int64_t>(chunk.Finite);
    added.Inf = count - static_cast<std::int64_t>(chunk.Finite + chunk.Nan);
    added.InWindow = static_cast<std::int64_t>(chunk.InWindow);
    added.RawFinite = static_cast<std::int64_t>(chunk.RawFinite);
    added.Min = chunk.Min;
    added.Max = chunk.Max;
    added.Sum = chunk.Sum;
    added.RawMin = chunk.RawMin;
    added.RawMax = chunk.RawMax;
    Absorb(added);
}

void TVoxelAccumulator::Absorb(const TVoxelStats& later) {
    // Extremes are meaningful only where finite values were counted.
    if (later.Finite > 0) {
        stats_.Min = std::min(stats_.Min, later.Min);
        stats_.Max = std::max(stats_.Max, later.Max);
    }
    if (later.RawFinite > 0) {
        const bool first = stats_.RawFinite == 0;
        if (first || later.RawMin < stats_.RawMin) stats_.RawMin = later.RawMin;
        if (first || stats_.RawMax < later.RawMax) stats_.RawMax = later.RawMax;
    }
    stats_.Voxels += later.Voxels;
    stats_.Values += later.Values;
    stats_.Nan += later.Nan;
    stats_.Zero += later.Zero;
    stats_.Finite += later.Finite;
    stats_.Inf += later.Inf;
    stats_.InWindow += later.InWindow;
    stats_.RawFinite += later.RawFinite;
    stats_.Sum.Add(later.Sum);
}
