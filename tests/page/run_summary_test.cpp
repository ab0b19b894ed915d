#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "RunSummary.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

struct OutlyingCase {
    const char* label;
    std::vector<double> values;
    std::vector<std::size_t> marked;
};

class OutlyingVolumesTest : public ::testing::TestWithParam<OutlyingCase> {};

TEST_P(OutlyingVolumesTest, MarksThoseBeyondFiveMedianAbsoluteDeviations) {
    const OutlyingCase& c = GetParam();
    EXPECT_EQ(OutlyingVolumes(c.values), c.marked) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Series, OutlyingVolumesTest,
    ::testing::Values(
        // Deviations 0, 1, 1, 2, 2: MAD 1; 7 is 6 away, 5.5 only 4.5.
        OutlyingCase{"one spike", {10, 11, 9, 12, 8, 17, 10}, {5}},
        OutlyingCase{"within five deviations", {10, 11, 9, 12, 8, 14.5, 10}, {}},
        // Median 10, MAD 1.5: 18 and 1 lie past 7.5.
        OutlyingCase{"a dip as well as a spike", {10, 11, 9, 12, 8, 18, 10, 1}, {5, 7}},
        // Most volumes alike to the last bit: MAD 0, and any other one stands out.
        OutlyingCase{"a flat run and a zeroed volume", {5, 5, 5, 0, 5, 5}, {3}},
        OutlyingCase{"a flat run", {5, 5, 5, 5}, {}},
        // DVARS has none for the first volume; median 10.5, MAD 1.5.
        OutlyingCase{"no value for the first", {kNan, 10, 11, 9, 12, 8, 19}, {6}},
        OutlyingCase{"no values", {kNan, kNan}, {}}));

}  // namespace
