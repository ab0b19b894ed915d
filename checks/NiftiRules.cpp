// The rules of NIfTI-1 and NIfTI-2 headers: the offset of a single file's voxels, the codes,
// the scaling, the qform and sform that readers place the voxels by, and the extensions between
// the header and the voxels.

#include "ExtensionContent.h"
#include "RuleContext.h"

namespace check_rules {

// A pair header's voxels start at vox_offset in its image file, where 0 is the usual place;
// any other offset has the same reason to be a multiple of 16 as a single file's.
void CheckNiftiOffset(const TCheckContext& c, TRuleFindings& findings) {
    const float offset = Single(c, kVoxOffset);
    // A pair takes part only with an offset other than 0, its usual value.
    const bool pair = c.Magic == TNiftiMagic::Pair && offset != 0;
    // The tests below need a whole number: a fraction, a negative or NaN says nothing about
    // alignment and is passed over here.
    if (!(IsSingleFile(c) || pair) || !IsWholeNonNegative(offset)) return;
    // Only a single file has a lower limit. An offset below it gets this error alone, without the
    // warning on alignment; 360 passes the limit of a 352-byte start but leaves 8 when divided by
    // 16, so it gets the warning.
    if (!pair && offset < static_cast<float>(FirstVoxelByte(c))) {
        findings.Add(Error, kVoxOffset,
                     FieldIs(c, kVoxOffset) + ", below " + std::to_string(FirstVoxelByte(c)) +
                         ": a single file's voxels start after its header and extension flag");
    } else if (std::fmod(offset, static_cast<float>(kVoxOffsetUnit)) != 0) {
        findings.Add(Warning, kVoxOffset,
                     FieldIs(c, kVoxOffset) +
                         ", not a multiple of 16, as NIfTI wants it: SPM cannot map the voxels "
                         "into memory");
    }
}

// A run of codes, first to last.
struct TCodeRun {
    // Both ends belong to the run; a single code has First equal to Last.
    std::int64_t First;
    std::int64_t Last;
};

// The codes that `table` names and those of `blocks`, as ascending runs of consecutive codes.
std::vector<TCodeRun> CodeRuns(std::span<const TNiftiCodeName> table,
                               std::span<const TNiftiCodeBlock> blocks = {}) {
    std::vector<TCodeRun> codes;
    // Each named code starts as a run of its own, so that codes and blocks can be sorted and
    // merged alike.
    for (const TNiftiCodeName& entry : table) codes.push_back({entry.Code, entry.Code});
    for (const TNiftiCodeBlock& block : blocks) codes.push_back({block.First, block.Last});
    // The merge looks only at the run before, which is enough only when the codes come in
    // ascending order.
    std::sort(codes.begin(), codes.end(), [](const TCodeRun& a, const TCodeRun& b) {
        return a.First != b.First ? a.First < b.First : a.Last < b.Last;
    });
    std::vector<TCodeRun> runs;
    for (const TCodeRun& code : codes) {
        // The 1 joins neighbours as well as overlaps and duplicates: 0, 2, 3, 4 become 0 and 2 to
        // 4. The larger end is kept because a code may lie inside a block already taken: 3 after 2
        // to 10 must not shorten it.
        if (!runs.empty() && code.First <= runs.back().Last + 1)
            runs.back().Last = std::max(runs.back().Last, code.Last);
        else
            runs.push_back(code);
    }
    return runs;
}

// "0, 2 to 24, 1001 to 1011", "0, 8, 16 or 24", "0..5": a run of several codes as its first,
// `through` and its last; the last run joined by `lastJoin`, the others by ", ".
std::string CodeRunsText(const std::vector<TCodeRun>& runs, std::string_view through,
                         std::string_view lastJoin) {
    std::string text;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // The last join is used only between two runs, so a single run has none and an empty list
        // gives an empty text.
        if (i > 0) text += i + 1 == runs.size() ? lastJoin : ", ";
        text += std::to_string(runs[i].First);
        if (runs[i].Last > runs[i].First)
            text += std::string(through) + std::to_string(runs[i].Last);
    }
    return text;
}

void CheckNiftiCodes(const TCheckContext& c, TRuleFindings& findings) {
    // The two codes are judged apart, so one header can get a finding for each.
    for (const TFieldId code : kNiftiXformCodes) {
        const std::int64_t value = NiftiValue(c, code);
        if (IsNiftiCode(NiftiXformNames, value)) continue;
        findings.Add(NiftiFieldText(c, code) + " is " + std::to_string(value) + ", outside " +
                     CodeRunsText(CodeRuns(NiftiXformNames), "..", ", "));
    }
}

void CheckNiftiQfac(const TCheckContext& c, TRuleFindings& findings) {
    const std::int64_t qform = NiftiValue(c, kQformCode);
    const double qfac = Value(c, kPixdim[0]).Real();
    // qfac matters only while the qform is in use. The comparison is exact on purpose, and NaN,
    // equal to neither value, is reported too.
    if (qform <= 0 || qfac == 1 || qfac == -1) return;
    // A value a rounding away from -1 shows as -1.00000 in the table: the message says what
    // readers make of it.
    findings.Add(kPixdim[0], FieldIs(c, kPixdim[0]) + " while qform_code is " +
                                 std::to_string(qform) + ": " + std::string(FormatName(c)) +
                                 " wants qfac exactly 1 or -1 there (readers take it for " +
                                 (std::isfinite(qfac) && qfac < 0 ? "-1" : "1") + ")");
}

void CheckNiftiScale(const TCheckContext& c, TRuleFindings& findings) {
    const float slope = Single(c, kFunused1);
    const float intercept = Single(c, kFunused2);
    // A slope of 0, NaN or infinity is not this rule's case: it looks for a usable slope whose
    // intercept is not finite.
    if (slope == 0 || !std::isfinite(slope) || std::isfinite(intercept)) return;
    findings.Add(kFunused2, "scl_slope is " + DecimalText(slope) + " and scl_inter is " +
                                DecimalText(intercept) +
                                ": NIfTI-1 readers compute NaN for every voxel");
}

void CheckNiftiDatatype(const TCheckContext& c, TRuleFindings& findings) {
    // Only this one code is judged here; the header can be well formed and still be refused by
    // readers.
    if (Integer(c, kDatatype) != kBinaryDatatype) return;
    findings.Add(kDatatype, "datatype is 1 (binary), which NIfTI-1 names but its readers refuse");
}

void CheckNiftiUnits(const TCheckContext& c, TRuleFindings& findings) {
    // Two units share one number: 10 is 2 in the low three bits and 8 in the next three. With 77,
    // the spatial part is 5, the time part is 8 and 64 is left over, so the first and the last are
    // faults.
    constexpr std::uint32_t kUnitBits = NiftiSpaceUnitMask | NiftiTimeUnitMask;
    const std::int64_t units = NiftiValue(c, kXyztUnits);
    const std::int64_t spatial = units & NiftiSpaceUnitMask;
    const std::int64_t time = units & NiftiTimeUnitMask;
    // Widened before it is inverted, so that the mask also covers the upper bits of a negative
    // value.
    const std::int64_t unused = units & ~std::int64_t{kUnitBits};
    // A byte in NIfTI-1, an int32 in NIfTI-2.
    const int unusedBits = 8 * FieldByteSize(*c.View.Row(kXyztUnits)) - std::bit_width(kUnitBits);
    std::string faults;
    // Gathers the faults in one text, so a value wrong in several ways still gives a single
    // finding.
    const auto fault = [&faults](const std::string& text) {
        faults += (faults.empty() ? "" : "; ") + text;
    };
    if (!IsNiftiCode(NiftiSpaceUnitNames, spatial))
        fault("its spatial unit (the low 3 bits) is " + std::to_string(spatial) + ", not one of " +
              CodeRunsText(CodeRuns(NiftiSpaceUnitNames), " to ", " or "));
    if (!IsNiftiCode(NiftiTimeUnitNames, time))
        fault("its time unit (the next 3 bits) is " + std::to_string(time) + ", not one of " +
              CodeRunsText(CodeRuns(NiftiTimeUnitNames), " to ", " or "));
    if (unused != 0)
        fault("its top " + std::to_string(unusedBits) + " bits, which no unit uses, are set");
    if (faults.empty()) return;
    findings.Add(NiftiFieldText(c, kXyztUnits) + " is " + std::to_string(units) + ": " + faults);
}

void CheckNiftiIntent(const TCheckContext& c, TRuleFindings& findings) {
    const std::int64_t intent = NiftiValue(c, kIntentCode);
    // A code is known by its own name or by lying in a block of codes reserved as a range; the
    // message lists both, merged into runs.
    if (IsNiftiCode(NiftiIntentNames, intent) || NiftiIntentBlockOf(intent) != nullptr) return;
    findings.Add(kUnused1,
                 NiftiFieldText(c, kIntentCode) + " is " + std::to_string(intent) +
                     ", not an intent code of NIfTI-1, FSL or CIFTI-2 (" +
                     CodeRunsText(CodeRuns(NiftiIntentNames, NiftiIntentBlocks), " to ", ", ") +
                     ")");
}

void CheckNiftiSlice(const TCheckContext& c, TRuleFindings& findings) {
    const std::int64_t slice = NiftiValue(c, kSliceCode);
    if (IsNiftiCode(NiftiSliceNames, slice)) return;
    findings.Add(NiftiFieldText(c, kSliceCode) + " is " + std::to_string(slice) +
                 ", not a NIfTI-1 slice order code (" +
                 CodeRunsText(CodeRuns(NiftiSliceNames), " to ", ", ") + ")");
}

void CheckNiftiFlip(const TCheckContext& c, TRuleFindings& findings) {
    TMatrix4 qform{}, sform{};
    // Both transforms must be usable; with one alone there is nothing to disagree with.
    if (!SoundQform(c, qform) || !SoundSform(c, sform)) return;
    const double q = Determinant(Upper3(qform));
    const double s = Determinant(Upper3(sform));
    // The sign of the determinant tells the handedness. Determinants of 8 and -8 differ by a
    // mirroring, whereas 8 and 12 are the same here. CheckNiftiXformMismatch leaves the pairs that
    // differ in sign to this rule.
    if ((q < 0) == (s < 0)) return;
    findings.Add("the qform (" + OrientationLetters(qform) + ", determinant " + Rounded(q) +
                 ") and the sform (" + OrientationLetters(sform) + ", determinant " + Rounded(s) +
                 ") disagree on left and right: readers that take one mirror the image against "
                 "readers that take the other");
}

// The rotation part of a transform: its columns over their lengths, the last turned over when
// left-handed.
TMatrix3 RotationOf(const TMatrix4& transform) {
    TMatrix3 m = Upper3(transform);
    // The lengths become divisors, so no column may be zero: callers pass transforms that passed
    // the soundness checks.
    const auto zooms = ColumnLengths(m);
    const double qfac = Determinant(m) < 0 ? -1 : 1;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) m[i][j] /= zooms[j];
        // Makes the result right-handed, since an angle between rotations needs that. Columns of
        // (-2,0,0), (0,2,0) and (0,0,3) have determinant -12 and become a diagonal of -1, 1, -1,
        // with determinant 1. A sheared transform stays sheared here.
        m[i][2] *= qfac;
    }
    return m;
}

// The qform that nibabel's set_qform makes of the sform: the columns' lengths as voxel sizes,
// the last column turned over when the sform is left-handed (qfac -1), the nearest rotation to
// what is left, and the sform's translation.
TMatrix4 QformOfSform(const TMatrix4& sform, TMatrix3& rotation) {
    const TMatrix3 m = Upper3(sform);
    const auto zooms = ColumnLengths(m);
    const double qfac = Determinant(m) < 0 ? -1 : 1;
    // Handed back as well, because the caller compares it with the qform's own rotation.
    rotation = NearestOrthonormal(RotationOf(sform));
    // The copy brings the translation and the last row; only the 3x3 part is replaced below. The
    // last column is turned over a second time there, which restores the sform's handedness.
    // Without shear the result is the sform again, up to rounding.
    TMatrix4 qform = sform;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            qform[i][j] = rotation[i][j] * zooms[j] * (j == 2 ? qfac : 1);
    return qform;
}

double AngleDegrees(const TMatrix3& a, const TMatrix3& b) {
    // Sums the products of matching entries, which is the trace of one rotation's transpose times
    // the other. For a turn by an angle it is 1 plus twice the cosine: a quarter turn gives 1, so
    // a cosine of 0 and 90 degrees.
    double trace = 0;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < 3; ++k) trace += a[k][i] * b[k][i];
    // Rounding can push the cosine of two equal rotations just above 1, where acos would give NaN.
    const double cosine = std::clamp((trace - 1) / 2, -1.0, 1.0);
    return std::acos(cosine) * 180 / std::numbers::pi;
}

std::array<double, 3> Apply(const TMatrix4& m, const std::array<double, 3>& voxel) {
    // The fourth column is the translation. The last row is not used, as the transforms are
    // affine.
    std::array<double, 3> world{};
    for (std::size_t i = 0; i < 3; ++i)
        world[i] = m[i][0] * voxel[0] + m[i][1] * voxel[1] + m[i][2] * voxel[2] + m[i][3];
    return world;
}

void CheckNiftiXformMismatch(const TCheckContext& c, TRuleFindings& findings) {
    TMatrix4 qform{}, sform{};
    if (!SoundQform(c, qform) || !SoundSform(c, sform)) return;
    // A mirrored pair would differ widely at the corners too; CheckNiftiFlip reports it, and with
    // a clearer reason.
    if ((Determinant(Upper3(qform)) < 0) != (Determinant(Upper3(sform)) < 0)) return;
    TMatrix3 rotation{};
    // Compared with the qform that the sform would yield, not with the sform itself: a qform
    // cannot hold shear, so a sheared sform alone is no fault.
    const TMatrix4 expected = QformOfSform(sform, rotation);
    const auto zooms = ColumnLengths(Upper3(sform));
    const double smallest = *std::min_element(zooms.begin(), zooms.end());
    // The corners of the volume, voxel centres from 0 to dim - 1 along the three axes.
    std::array<double, 3> last{};
    // A dimension of 1 or less gives 0, so that its two ends are the same voxel centre.
    for (std::size_t i = 0; i < 3; ++i)
        last[i] = static_cast<double>(std::max<std::int64_t>(Integer(c, kDim[i + 1]) - 1, 0));
    double farthest = 0;
    // The bits of the counter choose an end on each axis: 5, binary 101, is the far end of the
    // first and third and the near end of the second. Corners are enough, because the distance
    // between two affine maps is greatest at a corner of the box.
    for (unsigned corner = 0; corner < 8; ++corner) {
        std::array<double, 3> voxel{};
        for (std::size_t i = 0; i < 3; ++i) voxel[i] = (corner >> i) & 1 ? last[i] : 0;
        const auto a = Apply(qform, voxel);
        const auto b = Apply(expected, voxel);
        farthest = std::max(farthest, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
    }
    // The tolerance is a tenth of the smallest voxel: 0.2 for voxels of 2. Written as a negation
    // so that a NaN distance also ends here without a finding.
    if (!(farthest > smallest / 10)) return;
    findings.Add("the qform is not the one the sform gives: at a corner of the volume they lie " +
                 Rounded(farthest) + " apart (in the units of xyzt_units; the smallest voxel is " +
                 Rounded(smallest) + "), and their rotations differ by " +
                 Rounded(AngleDegrees(RotationOf(qform), rotation)) + " degrees");
}

void CheckNiftiSform(const TCheckContext& c, TRuleFindings& findings) {
    // A code of 0 or below means that the sform is not in use, so its rows may hold anything.
    if (SformCode(c) <= 0) return;
    const TMatrix3 m = Upper3(c.Sform);
    for (const auto& row : m)
        for (const double entry : row)
            if (!std::isfinite(entry)) {
                // One bad entry spoils the whole matrix, so the first ends the rule. It also keeps
                // NaN away from the determinant below.
                findings.Add("sform_code is " + std::to_string(SformCode(c)) +
                             ", but srow_x/y/z hold NaN or infinity: no reader can place a voxel");
                return;
            }
    // The translations are tested after the 3x3 part and read from their fields, so that the
    // message can name the row at fault.
    for (const auto& row : nifti_field::Srow) {
        const double offset = Value(c, row[3]).Real();
        if (std::isfinite(offset)) continue;
        findings.Add(std::string(row[3].Name()) + " is " + DecimalText(offset) +
                     " while sform_code is " + std::to_string(SformCode(c)) +
                     ": the sform places no voxel");
        return;
    }
    // Comes last because the test needs finite entries. A singular matrix sends different voxels
    // to the same place, so it cannot be inverted.
    if (!IsSingular(m)) return;
    findings.Add("sform_code is " + std::to_string(SformCode(c)) +
                 ", but the 3x3 part of srow_x/y/z is singular (determinant " +
                 Number(Determinant(m)) + "): it maps the volume onto a plane or less");
}

void CheckNiftiQuatern(const TCheckContext& c, TRuleFindings& findings) {
    if (QformCode(c) <= 0) return;
    using nifti_field::Quatern, nifti_field::Qoffset;
    // The first bad value ends the rule, since a sum of squares that includes NaN would tell
    // nothing.
    for (const TFieldId field :
         {Quatern[0], Quatern[1], Quatern[2], Qoffset[0], Qoffset[1], Qoffset[2]}) {
        const double value = Value(c, field).Real();
        if (std::isfinite(value)) continue;
        findings.Add(std::string(field.Name()) + " is " + DecimalText(value) +
                     " while qform_code is " + std::to_string(QformCode(c)) +
                     ": the qform places no voxel");
        return;
    }
    // QuaternionFits decides; the sum below is only worked out for the message.
    if (QuaternionFits(c)) return;
    const double b = Value(c, Quatern[0]).Real(), q = Value(c, Quatern[1]).Real(),
                 d = Value(c, Quatern[2]).Real();
    // The header stores three of the quaternion's four parts, and the fourth is the root of 1
    // minus this sum. With 0.8, 0.6 and 0.1 the sum is 1.01, which leaves a negative number under
    // the root.
    const double squares = b * b + q * q + d * d;
    findings.Add("quatern_b² + quatern_c² + quatern_d² is " + Number(squares) +
                 ", more than 1: no rotation has that quaternion, and readers make of it what "
                 "they will");
}

void CheckNiftiZooms(const TCheckContext& c, TRuleFindings& findings) {
    TMatrix4 sform{};
    // Column lengths mean voxel sizes only for a usable sform.
    if (!SoundSform(c, sform)) return;
    const auto lengths = ColumnLengths(Upper3(sform));
    for (std::size_t i = 0; i < 3; ++i) {
        // Readers take pixdim's magnitude (a negative one is the pixdim rule's).
        const double pixdim = std::fabs(Single(c, kPixdim[i + 1]));
        // Allows one percent of pixdim: with a pixdim of 2, a column of 2.01 passes and one of
        // 2.03 does not. A pixdim of 0 leaves no tolerance at all.
        if (std::fabs(lengths[i] - pixdim) <= 0.01 * std::fabs(pixdim)) continue;
        findings.Add(kPixdim[i + 1], FieldIs(c, kPixdim[i + 1]) + ", but the sform's column " +
                                         std::to_string(i) + " is " + Rounded(lengths[i]) +
                                         " long: readers that take the sform and readers that "
                                         "take pixdim disagree on the voxel size");
        // The first axis that differs is enough to show the disagreement, so the other axes are
        // not listed.
        return;
    }
}

void CheckNiftiNoXform(const TCheckContext& c, TRuleFindings& findings) {
    // A code outside 0..5 records nothing either, and --fix makes it 0: judged as 0, the note
    // is the same before and after the repair.
    if (QformCode(c) != 0 || SformCode(c) != 0) return;
    // CIFTI files (intent_code 3000-3099) place their data by the XML of their extension, not
    // by a transform: nibabel's own dconn has neither, rightly.
    if (NiftiIntentBlockOf(NiftiValue(c, kIntentCode)) == &CiftiIntentBlock) return;
    findings.Add(
        "neither qform_code nor sform_code is a transform code above 0: no orientation is "
        "recorded; readers fall back to pixdim, and left and right are a guess");
}

// ---- the extensions

// The problems of the parse of one kind, in file order.
template <typename TEach>
void EachProblem(const TCheckContext& c, TExtensionFault fault, TEach each) {
    // Each of the four rules on the extension area's layout picks its own kind of fault from the
    // same parse, so none of them walks the bytes again.
    for (const TExtensionProblem& problem : c.Extensions.Problems)
        if (problem.Fault == fault) each(problem);
}

std::string FlagText(const TCheckContext& c) {
    // The flag starts right after the header, so its offset equals the header's size.
    return "the extension flag (byte " +
           std::to_string((c.Nifti2 ? Nifti2HeaderSize : AnalyzeHeaderSize)) + ") is " +
           std::to_string(c.In.ExtensionArea.Flag[0]);
}

// "vox_offset 464", "the end of the header file (464 bytes)".
std::string AreaEndText(const TCheckContext& c) {
    const TExtensionArea& area = c.In.ExtensionArea;
    // The limit comes from vox_offset when the bounds have an end. Otherwise it is where the bytes
    // that were read stop: a start of 352 and 112 bytes give 464.
    if (area.Bounds.End) return "vox_offset " + std::to_string(*area.Bounds.End);
    return "the end of the header file (" +
           std::to_string(area.Bounds.Start + static_cast<std::int64_t>(area.Bytes.size())) +
           " bytes)";
}

std::string ExtensionText(const TNiftiExtension& extension) {
    std::string text = "extension " + std::to_string(extension.Index) + " (at byte " +
                       std::to_string(extension.Offset) + ", ecode " +
                       std::to_string(extension.Ecode);
    // The name is left out for a code that has none, giving "extension 1 (at byte 352, ecode 8)".
    if (const std::string_view name = NiftiExtensionName(extension.Ecode); !name.empty())
        text.append(", ").append(name);
    return text + ")";
}

void CheckNiftiExtRoom(const TCheckContext& c, TRuleFindings& findings) {
    // The problem's own numbers are not needed, since the flag and the end of the area say it all.
    EachProblem(c, TExtensionFault::NoRoom, [&](const TExtensionProblem&) {
        findings.Add(FlagText(c) + ", but " + AreaEndText(c) +
                     " leaves no byte for an extension after the flag: readers that follow "
                     "the flag read the voxels as one");
    });
}

void CheckNiftiExtSize(const TCheckContext& c, TRuleFindings& findings) {
    EachProblem(c, TExtensionFault::Size, [&](const TExtensionProblem& problem) {
        std::string message = "the extension at byte " + std::to_string(problem.Offset) +
                              " has esize " + std::to_string(problem.Value) +
                              ", not a multiple of 16 from 16 up";
        // Below the size of esize and ecode, negative values included, there is no step to the
        // next extension. A size such as 20 can still be stepped over, so only readers that count
        // in 16s go wrong.
        if (problem.Value < NiftiExtensionHeadSize)
            message += ": not even its esize and ecode fit, so nothing after it is read";
        else
            message += ": readers that go by 16-byte steps lose the extensions after it";
        findings.Add(std::move(message));
    });
}

void CheckNiftiExtOverrun(const TCheckContext& c, TRuleFindings& findings) {
    EachProblem(c, TExtensionFault::Overrun, [&](const TExtensionProblem& problem) {
        // This kind of problem must carry an index, and one within the list: neither is tested
        // here.
        const TNiftiExtension& extension =
            c.Extensions.Extensions[static_cast<std::size_t>(*problem.Index)];
        // An extension at byte 352 with an esize of 64 ends at 416; if the voxels start at 400, it
        // runs 16 bytes past.
        findings.Add(ExtensionText(extension) + " has esize " + std::to_string(extension.Esize) +
                     " and ends at byte " + std::to_string(extension.Offset + extension.Esize) +
                     ", " + std::to_string(problem.Value) + " bytes past " + AreaEndText(c));
    });
}

void CheckNiftiExtTrailing(const TCheckContext& c, TRuleFindings& findings) {
    EachProblem(c, TExtensionFault::Trailing, [&](const TExtensionProblem& problem) {
        // Names what comes before the stray bytes; without an extension they follow the flag
        // directly. The number reported counts the bytes that are not zero, not the length of the
        // gap.
        const std::string_view after =
            c.Extensions.Extensions.empty() ? "the extension flag" : "the last extension";
        findings.Add(std::to_string(problem.Value) + " of the bytes between " + std::string(after) +
                     " and " + AreaEndText(c) + " are not zero (the first at byte " +
                     std::to_string(problem.Offset) + "), too few to be an extension");
    });
}

// Even codes from 0 up to the last are assigned, 36 excepted; the table says which.
void CheckNiftiExtCode(const TCheckContext& c, TRuleFindings& findings) {
    for (const TNiftiExtension& extension : c.Extensions.Extensions) {
        // An empty name marks a code that the table does not have. Every such extension gets its
        // own finding, as the content of each is lost to readers.
        if (!NiftiExtensionName(extension.Ecode).empty()) continue;
        findings.Add(ExtensionText(extension) + ": ecode " + std::to_string(extension.Ecode) +
                     " is not an assigned code, so no reader knows what its content is");
    }
}

// CIFTI-2 keeps its matrix's dimensions in dim[5], dim[6] and dim[7]: its dimension i in
// dim[5 + i], a dimension past dim[0] counting 1.
void JudgeCiftiDimensions(const TCheckContext& c, const TNiftiExtension& extension,
                          const TCiftiScan& scan, TRuleFindings& findings) {
    for (std::size_t i = 0; i < scan.Lengths.size(); ++i) {
        // A dimension without a length had no map, or one that could not be counted, so it is not
        // compared.
        if (!scan.Lengths[i]) continue;
        const TFieldId field = kDim[5 + i];
        const std::int64_t dims = Integer(c, kDim[0]);
        // With dim[0] at 6, dim[5] and dim[6] are read, but dim[7] counts as 1 whatever it holds;
        // the message then adds that it lies past dim[0].
        const std::int64_t size = static_cast<std::int64_t>(5 + i) <= dims ? Integer(c, field) : 1;
        if (size == *scan.Lengths[i]) continue;
        findings.Add(field, ExtensionText(extension) + ": the CIFTI-2 matrix's dimension " +
                                std::to_string(i) + " holds " + std::to_string(*scan.Lengths[i]) +
                                " (" + scan.Kinds[i] + "), but dim[" + std::to_string(5 + i) +
                                "] is " + std::to_string(size) +
                                (static_cast<std::int64_t>(5 + i) > dims ? " (past dim[0])" : ""));
    }
}

void CheckNiftiExtCifti(const TCheckContext& c, TRuleFindings& findings) {
    for (const TNiftiExtension& extension : c.Extensions.Extensions) {
        // An extension cut off by the end of its area would always fail to parse, and
        // CheckNiftiExtOverrun already tells of it.
        if (extension.Ecode != NiftiCiftiCode || !extension.Whole) continue;
        const TCiftiScan scan = ScanCiftiXml(ContentText(extension.Content));
        if (!scan.WellFormed) {
            findings.Add(ExtensionText(extension) + " is not well-formed XML: " + scan.Error);
            // A malformed extension has no lengths to compare, but the ones after it are still
            // checked.
            continue;
        }
        // The comparison reads dim from the header, so it also needs fields that can be read,
        // whereas the test for well-formed XML does not.
        if (scan.Version2 && Readable(c)) JudgeCiftiDimensions(c, extension, scan, findings);
    }
}

void CheckNiftiExtMrs(const TCheckContext& c, TRuleFindings& findings) {
    for (const TNiftiExtension& extension : c.Extensions.Extensions) {
        // As with CIFTI, only a whole extension of this code is scanned, so that a cut one is not
        // also called bad JSON.
        if (extension.Ecode != NiftiMrsCode || !extension.Whole) continue;
        const TJsonScan scan = ScanJson(ContentText(extension.Content));
        // Parsing is all that is asked here: the keys and values are not judged, nor is the depth
        // that the scan measured.
        if (scan.Parses) continue;
        findings.Add(ExtensionText(extension) + " is not JSON that parses: " + scan.Error);
    }
}

}  // namespace check_rules
