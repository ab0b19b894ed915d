// The rules of --data: what the voxels hold, against what the header says of them.

#include "RuleContext.h"

namespace check_rules {

// ---- the data rules: what the voxels hold, against what the header says of them

std::string Percent(std::int64_t part, std::int64_t whole) {
    // Three significant digits keep the text short whatever the share: 1 of 8 gives 12.5%, 1 of
    // 3,000,000 gives 3.33e-05%. The caller must pass a non-zero whole.
    char text[32];
    std::snprintf(text, sizeof text, "%.3g%%", 100.0 * double(part) / double(whole));
    return text;
}

// A raw value as stored: a 64-bit integer to its last digit.
std::string RawNumber(const TRawValue& value) {
    // A double holds whole numbers exactly only up to 2^53, so 9007199254740993 would otherwise
    // print as its neighbour.
    return value.IsInteger() ? value.IntegerText() : Number(value.Value());
}

void CheckDataEmpty(const TCheckContext& c, TRuleFindings& findings) {
    const TVoxelStats& s = c.In.Data->Stats;
    // A single voxel is trivially constant, and a NaN or infinity among the values means that they
    // are not all the same, so neither is reported.
    if (s.Voxels < 2 || s.Finite != s.Values || s.Min != s.Max) return;
    // Scaled data shows the value after scaling; unscaled data shows the stored one, which keeps
    // an integer's last digits.
    findings.Add(s.Min == 0 ? "every voxel is 0 (" + std::to_string(s.Voxels) + " voxels)"
                            : "every voxel holds the same value, " +
                                  (s.Scaled ? Number(s.Min) : RawNumber(s.RawMin)) + " (" +
                                  std::to_string(s.Voxels) + " voxels)");
}

void CheckDataNonfinite(const TCheckContext& c, TRuleFindings& findings) {
    // Integer types cannot hold NaN or infinity.
    if (!c.In.Data->Source.Type.Floating) return;
    const TVoxelStats& s = c.In.Data->Stats;
    // Leaving here on zero also means that Percent below divides by at least one value.
    if (s.Nan + s.Inf == 0) return;
    findings.Add(std::to_string(s.Nan) + " NaN and " + std::to_string(s.Inf) +
                 " infinite values among " + std::to_string(s.Values) + " (" +
                 Percent(s.Nan + s.Inf, s.Values) + ")");
}

// What glmax or glmin should hold for a raw extreme, rounded outward to a whole number, or none
// when that is beyond their int32. The finding carries it to the repair, so that a repaired
// header passes the check. Rounding to a double keeps an int64 beyond int32 beyond it.
std::optional<std::int64_t> GlobalBound(double whole) {
    constexpr double kLow = std::numeric_limits<std::int32_t>::min();
    constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
    // Both limits are exact as doubles, so 2147483647 passes and 2147483648 gives none. Written as
    // a negation, the test turns NaN away too, before a cast that would be undefined for it.
    if (!(whole >= kLow && whole <= kHigh)) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

constexpr TFieldId kGlmax = AnalyzeField("dim.glmax");

constexpr TFieldId kGlmin = AnalyzeField("dim.glmin");

constexpr TFieldId kCalMax = AnalyzeField("dim.cal_max", "cal_max");

constexpr TFieldId kCalMin = AnalyzeField("dim.cal_min", "cal_min");

void CheckDataRange(const TCheckContext& c, TRuleFindings& findings) {
    const TVoxelStats& s = c.In.Data->Stats;
    // Both fields at 0 count as unset; one at 0 beside a set one is still judged. Without a finite
    // raw value there are no extremes to compare.
    if ((Integer(c, kGlmax) == 0 && Integer(c, kGlmin) == 0) || s.RawFinite == 0) return;
    const std::string data =
        "the raw data range from " + RawNumber(s.RawMin) + " to " + RawNumber(s.RawMax);
    struct TBound {
        TFieldId Field;
        std::string_view Extreme;
        double Whole;
    };
    // Outward rounding makes the whole numbers enclose the data: raw values from 0.2 to 99.4 want
    // glmax 100 and glmin 0.
    for (const TBound& bound : {TBound{kGlmax, "maximum", std::ceil(s.RawMax.Value())},
                                TBound{kGlmin, "minimum", std::floor(s.RawMin.Value())}}) {
        // With a bound, the finding carries the value to write; without one it only explains,
        // since no int32 would be right.
        const std::optional<std::int64_t> want = GlobalBound(bound.Whole);
        if (!want)
            findings.Add(bound.Field, FieldIs(c, bound.Field) + ", but " + data + ": the " +
                                          std::string(bound.Extreme) + " is beyond int32, which " +
                                          std::string(ShortName(bound.Field)) + " cannot hold");
        else if (Integer(c, bound.Field) != *want)
            findings.Add(bound.Field, FieldIs(c, bound.Field) + ", but " + data, *want);
    }
}

void CheckDataWindow(const TCheckContext& c, TRuleFindings& findings) {
    const float high = Single(c, kCalMax);
    const float low = Single(c, kCalMin);
    const TVoxelStats& s = c.In.Data->Stats;
    // The negated comparison also leaves when either limit is NaN. One value inside the window is
    // enough to pass.
    if (!(high > low) || s.InWindow > 0 || s.Values == 0) return;
    findings.Add(kCalMax, "no value lies in the display window cal_min " + DecimalText(low) +
                              " to cal_max " + DecimalText(high) +
                              (s.Finite > 0 ? " (the data range from " + Number(s.Min) + " to " +
                                                  Number(s.Max) + ")"
                                            : ""));
}

void CheckDataScale(const TCheckContext& c, TRuleFindings& findings) {
    const TVoxelSource& source = c.In.Data->Source;
    const TVoxelStats& s = c.In.Data->Stats;
    // Analyze only, and judged before the Applied test, since a slope of 0 is the very case here.
    if (!IsNifti(c) && source.Slope == 0 && std::isfinite(source.Inter) && source.Inter != 0) {
        findings.Add(kFunused1, "funused1 is 0 while funused2 is " + DecimalText(source.Inter) +
                                    ": SPM2 adds the intercept only with a slope, so no reader "
                                    "adds this one");
        return;
    }
    if (!source.Scaling.Applied || s.RawFinite == 0) return;
    constexpr double kSingleMax = std::numeric_limits<float>::max();
    // Scaling is linear, so the largest magnitude falls on one of the two extremes and no other
    // voxel needs testing. A raw 32767 with slope 1e35 gives about 3.28e39, past the largest
    // single of about 3.4e38, though finite as a double.
    for (const double raw : {s.RawMin.Value(), s.RawMax.Value()}) {
        const double value = raw * source.Scaling.Slope + source.Scaling.Inter;
        if (std::isfinite(value) && std::fabs(value) <= kSingleMax) continue;
        findings.Add(kFunused1,
                     "the raw value " + Number(raw) + " scales to " +
                         (std::isfinite(value) ? Number(value) + ", past the largest single: "
                                                                 "infinite to readers that "
                                                                 "scale in single precision"
                                               : "infinity"));
        // One finding is enough, even when both extremes overflow.
        return;
    }
}

}  // namespace check_rules
