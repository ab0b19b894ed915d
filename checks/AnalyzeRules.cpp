// The rules of the Analyze 7.5 fields that every header has: the dimensions, the datatype and
// its bits, the voxel sizes, vox_offset, hist.orient and SPM's readings of its spare fields.

#include "RuleContext.h"

namespace check_rules {

void CheckDim0(const TCheckContext& c, TRuleFindings& findings) {
    // DimCount is empty when dim[0] is outside 1..7. CheckDims and CheckPixdim then return early,
    // so a bad count gives this one finding and no others that merely follow from it.
    if (DimCount(c)) return;
    findings.Add(kDim[0], FieldIs(c, kDim[0]) + ", outside 1..7");
}

void CheckDims(const TCheckContext& c, TRuleFindings& findings) {
    const auto count = DimCount(c);
    if (!count) return;
    // Entries past the count are not looked at: with dim[0] = 3 a dim[4] of 0 passes, while a
    // dim[2] of 0 is reported. Each bad entry gets a finding of its own.
    for (std::size_t i = 1; i <= static_cast<std::size_t>(*count); ++i)
        if (Integer(c, kDim[i]) < 1)
            findings.Add(kDim[i],
                         FieldIs(c, kDim[i]) + "; with dim[0] = " + std::to_string(*count) +
                             ", dim[1] to dim[" + std::to_string(*count) + "] must be at least 1");
}

void CheckDatatype(const TCheckContext& c, TRuleFindings& findings) {
    const std::int64_t code = Integer(c, kDatatype);
    std::string message;
    // The codes 0 and 255 are tested ahead of the type lookup, so they get their own message
    // whether or not the lookup has a row for them.
    if (code == kUnknownDatatype) {
        message = "datatype is 0 (unknown): readers cannot tell the voxel type";
    } else if (code == kAllDatatype) {
        message = "datatype is 255 (all), which names no voxel type";
    } else if (DataTypeOf(c) != nullptr) {
        // A code that the lookup knows for this header's format leaves without a finding; the
        // branches below only choose the wording for one it does not know.
        return;
    } else if (const auto* nifti = FindDataType(code, NiftiOnlyDataTypes)) {
        message = "datatype is " + std::to_string(code) + " (" + std::string(nifti->Name) +
                  "), a NIfTI-1 code that Analyze 7.5 readers do not know";
    } else {
        message = "datatype is " + std::to_string(code) + ", not a voxel type code of " +
                  (IsNifti(c) ? "NIfTI-1" : "Analyze 7.5");
    }
    findings.Add(kDatatype, std::move(message));
}

void CheckBitpix(const TCheckContext& c, TRuleFindings& findings) {
    const auto* type = DataTypeOf(c);
    // Silent when the datatype is unknown, which CheckDatatype reports, and when the type has no
    // bit count to compare with. A datatype of 16 (32-bit float) with bitpix 16 is reported.
    if (type == nullptr || type->Bits == 0 || Integer(c, kBitpix) == type->Bits) return;
    findings.Add(kBitpix, FieldIs(c, kBitpix) + ", but datatype " + std::to_string(type->Code) +
                              " (" + std::string(type->Name) + ") takes " +
                              std::to_string(type->Bits) + " bits per voxel");
}

void CheckPixdim(const TCheckContext& c, TRuleFindings& findings) {
    const auto count = DimCount(c);
    if (!count) return;
    constexpr std::int64_t kSpatialDims = 3;
    // The loop covers the dimensions in use, up to three: dim[0] = 4 checks pixdim[1] to
    // pixdim[3], and dim[0] = 2 stops at pixdim[2].
    for (std::size_t i = 1; i <= static_cast<std::size_t>(std::min(*count, kSpatialDims)); ++i) {
        const float size = Single(c, kPixdim[i]);
        // Comparing with 0 already turns away NaN, but infinity would pass without the isfinite
        // test.
        if (std::isfinite(size) && size > 0) continue;
        findings.Add(kPixdim[i], FieldIs(c, kPixdim[i]) + "; the voxel size along dimension " +
                                     std::to_string(i) + " must be positive and finite");
    }
}

void CheckVoxOffset(const TCheckContext& c, TRuleFindings& findings) {
    // An offset of 0 or 352 passes; -16 or 352.5 is reported.
    if (IsWholeNonNegative(Single(c, kVoxOffset))) return;
    findings.Add(kVoxOffset, FieldIs(c, kVoxOffset) +
                                 "; the voxels' byte offset must be a whole number from 0 up");
}

void CheckOrient(const TCheckContext& c, TRuleFindings& findings) {
    if (Integer(c, kOrient) <= kLastOrient) return;
    findings.Add(kOrient, FieldIs(c, kOrient) + ", not an orientation code (0 to 5)");
}

// A slope of 0 (or one that is not finite) means no scaling to SPM.
void CheckSpmScale(const TCheckContext& c, TRuleFindings& findings) {
    const float slope = Single(c, kFunused1);
    const float intercept = Single(c, kFunused2);
    // An intercept of 0, or one that is not finite, counts as none and stays out of the message.
    const bool adds = std::isfinite(intercept) && intercept != 0;
    // A slope of 1 is worth a finding only when an intercept changes the values: slope 1 with
    // intercept 10 is reported, slope 1 with 0 is not. A slope of 0 ends the rule whatever the
    // intercept is.
    if (!std::isfinite(slope) || slope == 0 || (slope == 1 && !adds)) return;
    const std::string s = DecimalText(slope);
    const std::string i = DecimalText(intercept);
    std::string message = "funused1 is " + s + (adds ? " and funused2 is " + i : "") +
                          ": SPM multiplies the voxel values by " + s +
                          (adds ? " and SPM2 adds the intercept " + i : "");
    findings.Add(kFunused1, std::move(message));
}

// SPM takes the origin only when every coordinate lies in -dim < o < 2 dim (nibabel's
// SPM99 reading does the same); otherwise it uses the centre of the volume.
void CheckSpmOrigin(const TCheckContext& c, TRuleFindings& findings) {
    std::array<std::int64_t, 3> origin{};
    for (std::size_t i = 0; i < origin.size(); ++i) origin[i] = Integer(c, kOriginator[i]);
    // Three zeros count as no origin given, so neither the warning nor the note below is added.
    if (origin == std::array<std::int64_t, 3>{}) return;
    for (std::size_t i = 0; i < origin.size(); ++i) {
        // Coordinate i belongs to dim[i + 1], because dim[0] holds the number of dimensions.
        const std::int64_t size = Integer(c, kDim[i + 1]);
        // Both limits are exclusive. With a size of 64 the coordinates -63 to 127 pass, and -64
        // and 128 do not. With a size of 0 no coordinate passes, not even 0.
        if (origin[i] > -size && origin[i] < 2 * size) continue;
        findings.Add(Warning, kOriginator[i],
                     FieldIs(c, kOriginator[i]) + ", outside " + std::to_string(-size) + " < o < " +
                         std::to_string(2 * size) + " for dim[" + std::to_string(i + 1) +
                         "] = " + std::to_string(size) +
                         ": SPM ignores the origin and uses the volume's centre");
        // One coordinate out of range discards the whole origin, so the first is enough, and the
        // note that SPM uses the origin must not follow.
        return;
    }
    findings.Add(Note, kOriginator[0],
                 "originator[0..2] is (" + std::to_string(origin[0]) + ", " +
                     std::to_string(origin[1]) + ", " + std::to_string(origin[2]) +
                     "): SPM takes it as the origin voxel");
}

}  // namespace check_rules
