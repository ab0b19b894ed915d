#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "VoxelStats.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kUInt64Max = std::numeric_limits<std::uint64_t>::max();

// Values in this machine's byte order, as a chunk of a file holds them.
template <class T>
std::vector<std::uint8_t> Bytes(const std::vector<T>& values) {
    std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// `count` values taking turns from `pattern`.
template <class T>
std::vector<T> Repeated(std::vector<T> pattern, std::size_t count) {
    std::vector<T> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = pattern[i % pattern.size()];
    return values;
}

std::string RawText(const TRawValue& value) {
    return value.IsInteger() ? value.IntegerText() : std::to_string(value.Value());
}

struct StatsCase {
    const char* label;
    std::int32_t datatype;
    TScaling scaling;
    std::vector<std::uint8_t> bytes;
    std::string rawMin, rawMax;
    std::optional<double> mean;  // within 1e-12 relative
};

class VoxelStatsTest : public ::testing::TestWithParam<StatsCase> {};

TEST_P(VoxelStatsTest, ExtremesAsStoredAndAFiniteMean) {
    const StatsCase& c = GetParam();
    const TVoxelType type = *VoxelTypeOf(c.datatype, true);
    TVoxelAccumulator accumulator(type, false, c.scaling);
    const auto voxels = static_cast<std::int64_t>(c.bytes.size()) / *VoxelBytes(type, 1);
    accumulator.Add(c.bytes, voxels);
    const TVoxelStats& stats = accumulator.Stats();
    EXPECT_EQ(RawText(stats.RawMin), c.rawMin);
    EXPECT_EQ(RawText(stats.RawMax), c.rawMax);
    const std::optional<double> mean = stats.Mean();
    ASSERT_EQ(mean.has_value(), c.mean.has_value());
    if (c.mean) {
        EXPECT_NEAR(*mean, *c.mean, std::fabs(*c.mean) * 1e-12);
    }
}

const TScaling kNone{};

INSTANTIATE_TEST_SUITE_P(
    Cases, VoxelStatsTest,
    ::testing::Values(
        StatsCase{"int64_past_2_53", 1024, kNone,
                  Bytes<std::int64_t>({(std::int64_t{1} << 53) + 1, kInt64Min}),
                  "-9223372036854775808", "9007199254740993",
                  (std::ldexp(1.0, 53) - std::ldexp(1.0, 63)) / 2},
        StatsCase{"uint64_largest", 1280, kNone, Bytes<std::uint64_t>({kUInt64Max, 3}), "3",
                  "18446744073709551615", std::ldexp(1.0, 63)},
        // A scale that is not finite takes the loop that scales each value: the raw values
        // stay exact there too, and no value is finite.
        StatsCase{"int64_infinite_slope", 1024, TScaling{true, kInf, 0},
                  Bytes<std::int64_t>({(std::int64_t{1} << 53) + 1, 5}), "5", "9007199254740993",
                  std::nullopt},
        StatsCase{"float64_pair_near_largest", 64, kNone, Bytes<double>({1.5e308, 1.5e308}),
                  std::to_string(1.5e308), std::to_string(1.5e308), 1.5e308},
        // Over several blocks of the loop, the sum overflowing in each.
        StatsCase{"float64_many_near_largest", 64, kNone,
                  Bytes(Repeated<double>({1e308, 5e307}, 100'000)), std::to_string(5e307),
                  std::to_string(1e308), 7.5e307},
        // Scaled integers whose sum overflows once scaled.
        StatsCase{"int16_scaled_near_largest", 4, TScaling{true, 1e304, 0},
                  Bytes(Repeated<std::int16_t>({10000, 5000}, 70'000)), "5000", "10000", 7.5e307},
        // Some values scaled to infinity: each value scaled, lanes that overflow.
        StatsCase{
            "float64_scaled_per_value", 64, TScaling{true, 1.1, 0},
            Bytes(Repeated<double>({1e308, 5e307, 1e308, 5e307, 1e308, 5e307, 1e308, 5e307, 1e308,
                                    5e307, 1e308, 5e307, 1e308, 5e307, 1e308, 5e307, 1.7e308},
                                   17 * 8)),
            std::to_string(5e307), std::to_string(1.7e308), 1.1 * 7.5e307}),
    [](const ::testing::TestParamInfo<StatsCase>& info) { return std::string(info.param.label); });

// Each datatype code as the loops read it: its value type, the bytes of eight voxels, the values
// of one voxel, whether
// readers scale it and whether it may hold NaN; none for the codes that name no voxel type read
// here, and for NIfTI's own codes in a header without a NIfTI magic.
struct VoxelTypeCase {
    std::int32_t datatype;
    std::optional<TValueType> value;  // none: not read, in NIfTI or Analyze
    std::int64_t eightVoxelBytes = 0;
    std::int32_t parts = 1;
    bool scalable = false;
    bool floating = false;
    bool analyze = true;  // read in an Analyze header too
};

TEST(VoxelTypes, EachDatatypeCodeAsTheLoopsReadIt) {
    using enum TValueType;
    const VoxelTypeCase cases[] = {
        {0, std::nullopt},
        {1, Bit, 1},
        {2, UInt8, 8, 1, true},
        {4, Int16, 16, 1, true},
        {8, Int32, 32, 1, true},
        {16, Float32, 32, 1, true, true},
        {32, Float32, 64, 2, false, true},
        {64, Float64, 64, 1, true, true},
        {128, UInt8, 24, 3},
        {255, std::nullopt},
        {256, Int8, 8, 1, true, false, false},
        {512, UInt16, 16, 1, true, false, false},
        {768, UInt32, 32, 1, true, false, false},
        {1024, Int64, 64, 1, true, false, false},
        {1280, UInt64, 64, 1, true, false, false},
        {1536, std::nullopt},
        {1792, Float64, 128, 2, false, true, false},
        {2048, std::nullopt},
        {2304, UInt8, 32, 4, false, false, false},
        {3, std::nullopt},
    };
    for (const VoxelTypeCase& c : cases) {
        SCOPED_TRACE(c.datatype);
        const std::optional<TVoxelType> nifti = VoxelTypeOf(c.datatype, true);
        ASSERT_EQ(nifti.has_value(), c.value.has_value());
        EXPECT_EQ(VoxelTypeOf(c.datatype, false).has_value(), c.value && c.analyze);
        if (!nifti) continue;
        EXPECT_EQ(nifti->Datatype, c.datatype);
        EXPECT_EQ(nifti->Value, *c.value);
        EXPECT_EQ(nifti->Parts, c.parts);
        EXPECT_EQ(nifti->Scalable, c.scalable);
        EXPECT_EQ(nifti->Floating, c.floating);
        EXPECT_EQ(VoxelBytes(*nifti, 8), c.eightVoxelBytes);
    }
}

// Segments gathered apart and absorbed in order give what one pass gives: the counts, the
// extremes and, once the sum has overflowed in a segment, a finite mean.
TEST(VoxelStats, AbsorbedSegmentsKeepExtremesAndTheMean) {
    const TVoxelType type = *VoxelTypeOf(64, true);
    const std::vector<std::uint8_t> small = Bytes<double>({1.0, -2.0});
    const std::vector<std::uint8_t> large = Bytes<double>({1.7e308, 1.7e308});
    TVoxelAccumulator first(type, false, kNone), second(type, false, kNone),
        total(type, false, kNone);
    first.Add(small, 2);
    second.Add(large, 2);
    total.Absorb(first.Stats());
    total.Absorb(second.Stats());
    const TVoxelStats& stats = total.Stats();
    EXPECT_EQ(stats.Finite, 4);
    EXPECT_EQ(stats.RawMin.Value(), -2.0);
    EXPECT_EQ(stats.RawMax.Value(), 1.7e308);
    ASSERT_TRUE(stats.Mean());
    EXPECT_NEAR(*stats.Mean(), 0.85e308, 0.85e308 * 1e-12);
}

}  // namespace
