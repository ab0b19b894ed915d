/*
 * Checks head masking, the Otsu threshold and the per-volume quality measures on small synthetic
 * volumes whose right answer is known. Shapes are written as predicates on voxel coordinates, and
 * Volume turns a predicate into voxel values. HeadMaskTest rasterises the planted and the wanted
 * shape the same way and counts the voxels that differ. For the quality pass, Measured joins the
 * bytes of a series of volumes and feeds them in order to one TQualityPass before it asks for the
 * measures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "QualityPass.h"

namespace {

// Three different extents, so that swapping two axes lands on other voxels; 16 * 15 * 14 makes
// 3360 of them.
constexpr TVolumeSize kSize{16, 15, 14};

// x runs fastest, then y, then z: (1, 2, 3) is 1 + 16 * (2 + 15 * 3) = 753.
std::int64_t Index(std::int64_t x, std::int64_t y, std::int64_t z) {
    return x + kSize[0] * (y + kSize[1] * z);
}

// A volume of kSize whose voxels are `inside` where `shape` holds, else 0.
using TShape = std::function<bool(std::int64_t x, std::int64_t y, std::int64_t z)>;

std::vector<float> Volume(const TShape& shape, float inside = 100) {
    std::vector<float> volume(std::size_t(kSize[0] * kSize[1] * kSize[2]));
    for (std::int64_t z = 0; z < kSize[2]; ++z)
        for (std::int64_t y = 0; y < kSize[1]; ++y)
            for (std::int64_t x = 0; x < kSize[0]; ++x)
                volume[std::size_t(Index(x, y, z))] = shape(x, y, z) ? inside : 0;
    return volume;
}

// The default centre is the middle of the grid. The comparison is strict, so a radius of 6 covers
// x from 2 to 13 and touches no face of the volume.
bool Ball(std::int64_t x, std::int64_t y, std::int64_t z, double radius, double cx = 7.5) {
    return std::hypot(x - cx, y - 7.0, z - 6.5) < radius;
}

bool Cube(std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t at) {
    return x >= at && x < at + 3 && y >= 2 && y < 5 && z >= 2 && z < 5;
}

struct MaskCase {
    const char* label;
    TShape planted;  // the voxels above the threshold
    TShape wanted;   // the mask expected
};

class HeadMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(HeadMaskTest, LargestComponentWithItsHolesFilled) {
    const MaskCase& c = GetParam();
    const std::vector<std::uint8_t> mask = HeadMask(Volume(c.planted), kSize);
    const std::vector<float> wanted = Volume(c.wanted, 1);
    std::int64_t wrong = 0;
    // The right side is a bool, so a set voxel must hold exactly 1; a mask of 255s would count as
    // wrong.
    for (std::size_t v = 0; v < mask.size(); ++v) wrong += mask[v] != (wanted[v] > 0);
    EXPECT_EQ(wrong, 0) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, HeadMaskTest,
    ::testing::Values(
        MaskCase{"a hollow ball is filled",
                 [](auto x, auto y, auto z) { return Ball(x, y, z, 6) && !Ball(x, y, z, 4); },
                 [](auto x, auto y, auto z) { return Ball(x, y, z, 6); }},
        MaskCase{"of a ball and a speck, the ball",
                 [](auto x, auto y, auto z) { return Ball(x, y, z, 4) || (x == 0 && y == 0); },
                 [](auto x, auto y, auto z) { return Ball(x, y, z, 4); }},
        // A tube along z: its inside reaches the faces, so it is no hole.
        MaskCase{"a cavity open to a face stays outside",
                 [](auto x, auto y, auto) {
                     const double r = std::hypot(x - 7.5, y - 7.0);
                     return r < 6 && r >= 3;
                 },
                 [](auto x, auto y, auto) {
                     const double r = std::hypot(x - 7.5, y - 7.0);
                     return r < 6 && r >= 3;
                 }},
        MaskCase{"of two equal cubes, the first in x-fastest order",
                 [](auto x, auto y, auto z) { return Cube(x, y, z, 9) || Cube(x, y, z, 2); },
                 [](auto x, auto y, auto z) { return Cube(x, y, z, 2); }},
        MaskCase{"touching only along an edge: two components",
                 [](auto x, auto y, auto z) {
                     // The blocks meet at (4, 4, z) and (5, 5, z), which differ in both x and y
                     // and so share no face. If edges connected, the mask would hold 125 + 20
                     // voxels instead of 125.
                     return (x < 5 && y < 5 && z < 5) ||
                            (x >= 5 && x < 7 && y >= 5 && y < 7 && z < 5);
                 },
                 [](auto x, auto y, auto z) { return x < 5 && y < 5 && z < 5; }},
        MaskCase{"a constant volume: empty", [](auto, auto, auto) { return true; },
                 [](auto, auto, auto) { return false; }}));

TEST(OtsuThreshold, SplitsTwoClassesBetweenThem) {
    // Three levels: the split that best separates them falls between 10 and 200, with 210
    // above; its threshold is a bin centre.
    std::vector<float> values(1000, 10.0f);
    std::fill(values.begin() + 600, values.end() - 100, 200.0f);
    std::fill(values.end() - 100, values.end(), 210.0f);
    const double threshold = OtsuThreshold(values);
    EXPECT_GT(threshold, 10);
    EXPECT_LT(threshold, 200);
    // The range from 10 to 210 in 256 bins makes each 0.78125 wide; the centre of the first, which
    // holds the 10s, is 10.390625.
    EXPECT_DOUBLE_EQ(threshold, 10 + 0.5 * 200.0 / 256);
    // A single level leaves no range to divide, and that level itself comes back.
    EXPECT_EQ(OtsuThreshold(std::vector<float>(5, 3.0f)), 3.0);
}

// Float32 volumes of a ball in noise, one after another, through the pass as a file streams
// them in chunks that end anywhere in a volume.
TQualityMeasures Measured(const std::vector<std::vector<float>>& volumes, std::size_t chunk) {
    TVoxelSource source;
    source.Type = *VoxelTypeOf(16, true);
    source.Shape = kSize;
    // Counts the whole series, not one volume: 12 volumes give 40320 voxels.
    source.Voxels = std::int64_t(volumes.size() * volumes[0].size());
    EXPECT_TRUE(TQualityPass::Applies(source));
    std::vector<std::uint8_t> bytes;
    for (const std::vector<float>& volume : volumes) {
        const auto* at = reinterpret_cast<const std::uint8_t*>(volume.data());
        bytes.insert(bytes.end(), at, at + volume.size() * sizeof(float));
    }
    TQualityPass pass(source);
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
        pass.Take(std::int64_t(at),
                  std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at)));
    return pass.Measures();
}

TEST(QualityPass, DvarsPeaksAtTheSpikedVolume) {
    std::vector<std::vector<float>> volumes;
    for (int t = 0; t < 12; ++t) {
        std::vector<float> volume =
            Volume([](auto x, auto y, auto z) { return Ball(x, y, z, 5); }, 500);
        // A repeatable pattern of whole numbers from -20 to 20, shifted by t, serves as noise.
        for (std::size_t v = 0; v < volume.size(); ++v)
            volume[v] += float((v * 7919 + std::size_t(t) * 104729) % 41) - 20;
        if (t == 7)
            for (float& value : volume) value += 300;
        volumes.push_back(volume);
    }
    // 4 bytes is one voxel at a time; 1000 does not divide a volume's 13440 bytes, so chunks
    // straddle volumes; 1 << 20 takes all 161280 bytes at once.
    for (const std::size_t chunk : {std::size_t{4}, std::size_t{1000}, std::size_t{1} << 20}) {
        const TQualityMeasures m = Measured(volumes, chunk);
        ASSERT_EQ(m.VolumeDvars.size(), 12u);
        // The first volume has none before it to differ from. The search for the peak starts after
        // it, since a leading NaN compares false with every value and would stay the maximum.
        EXPECT_TRUE(std::isnan(m.VolumeDvars[0]));
        const auto peak = std::max_element(m.VolumeDvars.begin() + 1, m.VolumeDvars.end());
        // DVARS measures the change from the volume before, so the spike shows twice, going up at
        // 7 and coming back at 8, and the noise decides which is larger. Volume 3 is an ordinary
        // step to compare with.
        EXPECT_TRUE(peak - m.VolumeDvars.begin() == 7 || peak - m.VolumeDvars.begin() == 8);
        EXPECT_GT(std::min(m.VolumeDvars[7], m.VolumeDvars[8]), 5 * m.VolumeDvars[3]);
        EXPECT_NEAR(m.GlobalMean[7] - m.GlobalMean[6], 300, 1);
        EXPECT_EQ(m.NonSteady, 0);
        EXPECT_TRUE(m.Tsnr && m.Dvars && m.DvarsStd);
    }
}

}  // namespace
