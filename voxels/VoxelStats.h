#pragma once
// What the voxels of an image hold, gathered in one pass over its bytes chunk by chunk: the
// values as readers see them once scaled, and the raw values as stored. Each datatype has its
// own loop, in which the byte order is applied as values are read, so that a chunk is never
// rewritten and the compiler can vectorise the loop; a linear scale is applied to what the loop
// gathered, not to each value. Standard library only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "QualityMeasures.h"

// How one value is stored. A voxel holds one value, or two (complex: real and imaginary
// parts), three or four (RGB, RGBA: one byte per channel); Bit packs eight voxels in a byte,
// the first in the lowest bit.
enum class TValueType : std::uint8_t {
    Bit,
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Float32,
    Float64,
};

struct TVoxelType {
    std::int32_t Datatype = 0;  // the header's code
    TValueType Value = TValueType::UInt8;
    std::int32_t Parts = 1;  // values per voxel
    bool Scalable = true;    // readers scale it (not complex, RGB or bits)
    bool Floating = false;   // its values may be NaN or infinite
};

// The bytes of one value of `value`; 0 for bits, eight of which share a byte.
std::int64_t ValueBytes(TValueType value);

// The voxel type of a datatype code, as its row in the datatype catalogue describes it:
// Analyze's codes, and with `nifti` those NIfTI-1 adds. None for a code that names no voxel
// type this program reads (0, 255, float128, complex256).
std::optional<TVoxelType> VoxelTypeOf(std::int32_t datatype, bool nifti);

// The bytes that `voxels` voxels of `type` take, or none past the largest int64.
std::optional<std::int64_t> VoxelBytes(const TVoxelType& type, std::int64_t voxels);

// value = raw * Slope + Inter, in double precision, as readers compute it.
struct TScaling {
    bool Applied = false;
    double Slope = 1;
    double Inter = 0;
};

// A window of values, both ends included: cal_min to cal_max.
struct TValueWindow {
    double Low = 0;
    double High = 0;
};

// A value as stored, kept exactly: an integer of any type by its every bit (a double holds
// only 53 of an int64's or a uint64's 64), a float by its double. Values of one image are of one
// kind.
struct TRawValue {
    enum class TKind : std::uint8_t { Float, Signed, Unsigned };
    TKind Kind = TKind::Float;
    double Float = 0;
    std::int64_t Signed = 0;
    std::uint64_t Unsigned = 0;

    static TRawValue OfFloat(double value) { return {TKind::Float, value, 0, 0}; }
    static TRawValue OfSigned(std::int64_t value) { return {TKind::Signed, 0, value, 0}; }
    static TRawValue OfUnsigned(std::uint64_t value) { return {TKind::Unsigned, 0, 0, value}; }

    // The nearest double, for arithmetic.
    double Value() const;
    bool IsInteger() const { return Kind != TKind::Float; }
    // The decimal digits of an integer; empty for a float, which its writer formats.
    std::string IntegerText() const;
    // Exact within one kind.
    bool operator<(const TRawValue& other) const;
};

// A sum of finite values that cannot overflow: Plain while it stays within the doubles; once it
// would not, the whole sum in Large, in units of 2^kLargeExponent, so that the mean of values
// near the largest double stays finite. The same parts added in the same order give the same
// sum to the last bit, however the work was shared out.
struct TFiniteSum {
    static constexpr int kLargeExponent = 64;
    double Plain = 0;
    double Large = 0;

    void Add(const TFiniteSum& later);
    // The sum of value * slope + inter over the `count` values summed here.
    TFiniteSum Scaled(double slope, double inter, std::int64_t count) const;
    double Mean(std::int64_t count) const;
};

struct TVoxelStats {
    std::int64_t Voxels = 0;
    std::int64_t Values = 0;  // Voxels times the parts of one voxel
    // Counted over values once scaled.
    std::int64_t Nan = 0;
    std::int64_t Inf = 0;
    std::int64_t Zero = 0;
    std::int64_t Finite = 0;
    std::int64_t InWindow = 0;  // finite values inside the window, when one was given
    // Over the finite values once scaled; meaningful only when Finite > 0.
    double Min = 0;
    double Max = 0;
    TFiniteSum Sum;
    // Over the finite raw values; meaningful only when RawFinite > 0.
    std::int64_t RawFinite = 0;
    TRawValue RawMin;
    TRawValue RawMax;
    // The values are the raw values scaled; when not, Min and Max are RawMin and RawMax.
    bool Scaled = false;
    // When the read was asked for them and they apply to the voxels' kind.
    std::optional<TQualityMeasures> Quality;

    // Within Min and Max, as the mean of finite values is.
    std::optional<double> Mean() const;
};

// Takes the voxels of one image chunk by chunk. A chunk holds whole voxels (whole bytes of bits:
// the voxels past the count in the last byte are not taken).
class TVoxelAccumulator {
public:
    TVoxelAccumulator(const TVoxelType& type, bool swapped, TScaling scaling,
                      std::optional<TValueWindow> window = std::nullopt);

    // The bytes of a whole number of voxels (of bytes for Bit); `voxels` of them are counted.
    void Add(std::span<const std::uint8_t> bytes, std::int64_t voxels);
    // The statistics of voxels that follow those taken so far, gathered by another accumulator
    // of the same image.
    void Absorb(const TVoxelStats& later);

    const TVoxelStats& Stats() const { return stats_; }

private:
    TVoxelType type_;
    bool swapped_;
    TScaling scaling_;
    std::optional<TValueWindow> window_;
    TVoxelStats stats_;
};
