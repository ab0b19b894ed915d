// The rule table: one row per rule, in the order in which findings are reported. A rule's
// function lives in the file of its family; its id and severity are written here only.

#include "RuleContext.h"

namespace check_rules {

// FileRules.cpp
void CheckSize(const TCheckContext& c, TRuleFindings& findings);
// Its row needs nothing from the load, because it judges the value that settles the byte order:
// 348 is 0x15C, and its four bytes read in the opposite order give 1543569408.
void CheckSizeofHdr(const TCheckContext& c, TRuleFindings& findings);
// A 16-bit dim[0] tells the two orders apart: 4 read the wrong way round is 1024, far outside
// 1..7. The row therefore cannot wait for settled fields.
void CheckByteOrder(const TCheckContext& c, TRuleFindings& findings);
// A note, not a fault: the pair format is legal, but its fields mean other things than Analyze's
// at the same offsets. The magic is compared once the byte order is known.
void CheckNiftiPair(const TCheckContext& c, TRuleFindings& findings);
// A single file's voxels start at byte 352 at the earliest, so 348 bytes of header leave no room
// for them.
void CheckNiftiSingle(const TCheckContext& c, TRuleFindings& findings);
// Its severity depends on the file name as well as the bytes, so the row documents two severities
// and needs no loaded fields.
void CheckNiftiMagic(const TCheckContext& c, TRuleFindings& findings);
// Declared with its family, yet its row stands near the table's end: the order of findings follows
// kRules, not these declarations.
void CheckImageMissing(const TCheckContext& c, TRuleFindings& findings);
// Too short is an error, since voxels are missing; too long is a warning, since the voxels
// described are all there.
void CheckImageSize(const TCheckContext& c, TRuleFindings& findings);

// AnalyzeRules.cpp
void CheckDim0(const TCheckContext& c, TRuleFindings& findings);
// Entries past dim[0] are not judged: with dim[0] = 3, a dim[4] of 0 is no finding.
void CheckDims(const TCheckContext& c, TRuleFindings& findings);
// Codes 0 and 255 are refused although the format names them, since neither tells how wide a voxel
// is.
void CheckDatatype(const TCheckContext& c, TRuleFindings& findings);
// Compares two fields that say the same thing twice: datatype 4, a 16-bit integer, goes with
// bitpix 16.
void CheckBitpix(const TCheckContext& c, TRuleFindings& findings);
// The bound min(dim[0], 3) keeps to the spatial axes in use: a 2-D image has pixdim[1..2] judged,
// and a 4-D one is not judged on pixdim[4].
void CheckPixdim(const TCheckContext& c, TRuleFindings& findings);
// The field is a float in Analyze and NIfTI-1, so it can hold values such as 352.5 or NaN that are
// no byte position.
void CheckVoxOffset(const TCheckContext& c, TRuleFindings& findings);
// Restricted to Analyze, because NIfTI-1 keeps the first byte of qform_code where Analyze has
// orient.
void CheckOrient(const TCheckContext& c, TRuleFindings& findings);
void CheckSpmScale(const TCheckContext& c, TRuleFindings& findings);
// Restricted to Analyze, because the originator bytes overlap qform_code, sform_code and the
// quaternion in a NIfTI-1 header, where they would look like an origin.
void CheckSpmOrigin(const TCheckContext& c, TRuleFindings& findings);

// NiftiRules.cpp
void CheckNiftiOffset(const TCheckContext& c, TRuleFindings& findings);
// A code outside 0..5 also counts as no orientation for the nifti-no-xform row, so one header can
// earn both findings.
void CheckNiftiCodes(const TCheckContext& c, TRuleFindings& findings);
// pixdim[0] holds the sign of the qform's third axis, so it matters only while qform_code is above
// 0.
void CheckNiftiQfac(const TCheckContext& c, TRuleFindings& findings);
// A voxel's value is raw * scl_slope + scl_inter, so a NaN intercept spoils each one. A slope of 0
// means no scaling in NIfTI, which is why the rule asks for a non-zero slope.
void CheckNiftiScale(const TCheckContext& c, TRuleFindings& findings);
void CheckNiftiDatatype(const TCheckContext& c, TRuleFindings& findings);
// The field packs two codes: the low three bits hold the spatial unit and the next three the time
// unit, so 10 is 2 (millimetres) plus 8 (seconds).
void CheckNiftiUnits(const TCheckContext& c, TRuleFindings& findings);
void CheckNiftiIntent(const TCheckContext& c, TRuleFindings& findings);
void CheckNiftiSlice(const TCheckContext& c, TRuleFindings& findings);
// The sign of a determinant gives the handedness: diag(-2, 2, 2) has -8 and diag(2, 2, 2) has 8,
// so the two mirror each other.
void CheckNiftiFlip(const TCheckContext& c, TRuleFindings& findings);
// Covers only transforms of the same handedness, which leaves mirrored ones to nifti-flip. For
// voxels of 1 x 1 x 2 mm the tolerance at a corner is 0.1 mm.
void CheckNiftiXformMismatch(const TCheckContext& c, TRuleFindings& findings);
// A singular matrix flattens the volume, so no inverse leads from a position back to a voxel.
void CheckNiftiSform(const TCheckContext& c, TRuleFindings& findings);
// The header stores three parts of a unit quaternion and readers derive the fourth as sqrt(1 - b²
// - c² - d²). With b = c = d = 0.6 the squares sum to 1.08, and no real root exists.
void CheckNiftiQuatern(const TCheckContext& c, TRuleFindings& findings);
// A column's length is the voxel size along that axis: with pixdim[1] = 2, a first column of
// length 2.03 is 1.5% too long and is reported, while 2.01 is within the 1%.
void CheckNiftiZooms(const TCheckContext& c, TRuleFindings& findings);
void CheckNiftiNoXform(const TCheckContext& c, TRuleFindings& findings);
// The extension rows, from here to nifti-ext-mrs, need the extensions and not just the fields, and
// apply to NIfTI alone.
void CheckNiftiExtRoom(const TCheckContext& c, TRuleFindings& findings);
// esize counts its own 8 bytes of esize and ecode: 8 fails as too small, 24 as no multiple of 16,
// and 32 passes.
void CheckNiftiExtSize(const TCheckContext& c, TRuleFindings& findings);
// An extension at byte 352 with esize 64 ends at 416, so a vox_offset of 400 in a single file is
// overrun by 16 bytes.
void CheckNiftiExtOverrun(const TCheckContext& c, TRuleFindings& findings);
// Zero bytes are accepted as padding up to the voxels, so only other values are reported.
void CheckNiftiExtTrailing(const TCheckContext& c, TRuleFindings& findings);
void CheckNiftiExtCode(const TCheckContext& c, TRuleFindings& findings);
// Judges the content of the extension against the header: the matrix dimensions in the XML and
// dim[5..7] describe the same data and have to change together.
void CheckNiftiExtCifti(const TCheckContext& c, TRuleFindings& findings);
void CheckNiftiExtMrs(const TCheckContext& c, TRuleFindings& findings);

// DataRules.cpp
void CheckDataEmpty(const TCheckContext& c, TRuleFindings& findings);
void CheckDataNonfinite(const TCheckContext& c, TRuleFindings& findings);
void CheckDataRange(const TCheckContext& c, TRuleFindings& findings);
void CheckDataWindow(const TCheckContext& c, TRuleFindings& findings);
void CheckDataScale(const TCheckContext& c, TRuleFindings& findings);

// Judged by the study page against the other images it shows, which no header holds: the page
// adds its findings, and the engine never runs this row.
void CheckStudyUnlike(const TCheckContext&, TRuleFindings&) {}

namespace {

// Each row gives the id, the severities it may report, the text that documents it, what it needs,
// the formats it applies to and its function, in that order. The size is written out: adding a row
// without raising 44 fails to compile, while a size too large leaves blank rows at the end. Moving
// a row changes the order of the report.
constexpr std::array<TCheckRule, 44> kRules{{
    {"size", "error or warning or note",
     "the file's size does not fit its header: 348 bytes for Analyze 7.5; 348, or 352 and its "
     "extensions, for a NIfTI-1 pair header; vox_offset and the voxels for a single file "
     "(shorter: error, longer: warning; standard input, read no further than its header: a "
     "note that the rest was not measured)",
     TRuleNeeds::Nothing, TRuleFormats::Any, CheckSize},
    {"sizeof-hdr", "error", "sizeof_hdr reads 348 in neither byte order", TRuleNeeds::Nothing,
     TRuleFormats::Any, CheckSizeofHdr},
    {"byte-order", "warning", "dim[0] lies in 1..7 only in the byte order opposite to sizeof_hdr's",
     TRuleNeeds::Nothing, TRuleFormats::Any, CheckByteOrder},
    {"nifti-pair", "note", "magic \"ni1\": a NIfTI-1 pair header, whose fields differ",
     TRuleNeeds::ByteOrder, TRuleFormats::Any, CheckNiftiPair},
    {"nifti-single", "warning", "magic \"n+1\" in a 348-byte file, which cannot hold the voxels",
     TRuleNeeds::ByteOrder, TRuleFormats::Any, CheckNiftiSingle},
    {"nifti-magic", "error or warning",
     "a .nii without magic \"n+1\" (error), a .hdr with \"n+1\", or a magic one byte away from "
     "a NIfTI-1 magic",
     TRuleNeeds::Nothing, TRuleFormats::Any, CheckNiftiMagic},
    {"dim0", "error", "dim[0] outside 1..7", TRuleNeeds::Fields, TRuleFormats::Any, CheckDim0},
    {"dim", "error", "dim[i] < 1 for some i in 1..dim[0]", TRuleNeeds::Fields, TRuleFormats::Any,
     CheckDims},
    {"datatype", "error", "datatype 0 (unknown), 255 (all) or no known code", TRuleNeeds::Fields,
     TRuleFormats::Any, CheckDatatype},
    {"bitpix", "error", "bitpix differs from the bits per voxel of the datatype",
     TRuleNeeds::Fields, TRuleFormats::Any, CheckBitpix},
    {"pixdim", "warning", "pixdim[i] zero, negative, NaN or infinite for i in 1..min(dim[0], 3)",
     TRuleNeeds::Fields, TRuleFormats::Any, CheckPixdim},
    {"vox-offset", "warning", "vox_offset negative, not finite or not whole", TRuleNeeds::Fields,
     TRuleFormats::Any, CheckVoxOffset},
    {"nifti-offset", "error or warning",
     "a single file's vox_offset below 352 (544 for NIfTI-2; error), or a single file's or a "
     "NIfTI pair header's not a multiple of 16 (warning: NIfTI wants it, SPM cannot map it)",
     TRuleNeeds::Fields, TRuleFormats::Any, CheckNiftiOffset},
    {"orient", "warning", "hist.orient above 5", TRuleNeeds::Fields, TRuleFormats::Analyze,
     CheckOrient},
    // A NIfTI header's scl_slope and scl_inter are the format's own, which every reader applies.
    {"spm-scale", "note", "funused1 scales the voxel values (SPM)", TRuleNeeds::Fields,
     TRuleFormats::Analyze, CheckSpmScale},
    {"spm-origin", "note or warning",
     "originator[0..2] set: SPM's origin voxel (a warning when SPM ignores it)", TRuleNeeds::Fields,
     TRuleFormats::Analyze, CheckSpmOrigin},
    {"nifti-codes", "warning", "NIfTI: qform_code or sform_code outside 0..5", TRuleNeeds::Fields,
     TRuleFormats::Nifti, CheckNiftiCodes},
    {"nifti-qfac", "warning", "NIfTI: qform_code > 0 and pixdim[0] neither 1 nor -1",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiQfac},
    {"nifti-scale", "error",
     "NIfTI-1: scl_slope non-zero and finite, scl_inter not finite: every voxel reads NaN",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiScale},
    {"nifti-datatype", "error", "NIfTI-1: datatype 1 (binary), which NIfTI-1 readers refuse",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiDatatype},
    {"nifti-units", "warning",
     "NIfTI-1: xyzt_units holds a spatial or time unit code it does not define", TRuleNeeds::Fields,
     TRuleFormats::Nifti, CheckNiftiUnits},
    {"nifti-intent", "warning", "NIfTI: intent_code is no code of NIfTI-1, FSL or CIFTI-2",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiIntent},
    {"nifti-slice", "warning", "NIfTI-1: slice_code outside 0..6", TRuleNeeds::Fields,
     TRuleFormats::Nifti, CheckNiftiSlice},
    {"nifti-flip", "error",
     "NIfTI: qform_code and sform_code above 0 and the two transforms disagree on left and right "
     "(determinants of opposite sign); not repaired, since the header cannot tell which is right",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiFlip},
    {"nifti-xform-mismatch", "warning",
     "NIfTI: both codes above 0, same handedness, but the qform is not the one the sform gives "
     "(nearest rotation and zooms) by more than a tenth of the smallest voxel at some corner of "
     "the volume; not repaired",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiXformMismatch},
    {"nifti-sform", "error",
     "NIfTI: sform_code above 0 and the 3x3 part of srow singular or not finite, or its "
     "translation not finite; not repaired",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiSform},
    {"nifti-quatern", "error",
     "NIfTI: qform_code above 0 and quatern_b² + quatern_c² + quatern_d² above 1 beyond "
     "rounding, or a quaternion or qoffset value not finite; not repaired",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiQuatern},
    {"nifti-zooms", "warning",
     "NIfTI: sform_code above 0 and a column of the sform more than 1% longer or shorter than "
     "|pixdim[1..3]| says; not repaired",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiZooms},
    {"nifti-no-xform", "note",
     "NIfTI: qform_code and sform_code both 0 (or outside 0..5), so no orientation is recorded "
     "and readers fall back to pixdim, left and right a guess (not for CIFTI, intent_code "
     "3000-3099, which places its data otherwise); not repaired",
     TRuleNeeds::Fields, TRuleFormats::Nifti, CheckNiftiNoXform},
    {"nifti-ext-room", "warning",
     "NIfTI: the extension flag is set, but no byte follows it before vox_offset (a single "
     "file) or the end of the header file (a pair): readers that follow the flag read the "
     "voxels as an extension; repaired when no extension byte exists at all",
     TRuleNeeds::Extensions, TRuleFormats::Nifti, CheckNiftiExtRoom},
    {"nifti-ext-size", "error",
     "NIfTI: an extension's esize below 16 or not a multiple of 16; not repaired",
     TRuleNeeds::Extensions, TRuleFormats::Nifti, CheckNiftiExtSize},
    {"nifti-ext-overrun", "error",
     "NIfTI: an extension runs past vox_offset (a single file) or the end of the header file (a "
     "pair); not repaired",
     TRuleNeeds::Extensions, TRuleFormats::Nifti, CheckNiftiExtOverrun},
    {"nifti-ext-trailing", "warning",
     "NIfTI: bytes that are not zero between the last extension and vox_offset or the end of "
     "the header file; not repaired",
     TRuleNeeds::Extensions, TRuleFormats::Nifti, CheckNiftiExtTrailing},
    {"nifti-ext-code", "note", "NIfTI: an extension's ecode is not an assigned code",
     TRuleNeeds::Extensions, TRuleFormats::Nifti, CheckNiftiExtCode},
    {"nifti-ext-cifti", "error",
     "NIfTI: a CIFTI-2 extension (ecode 32) whose XML is not well formed, or whose matrix "
     "dimensions disagree with dim[5..7]; not repaired",
     TRuleNeeds::Extensions, TRuleFormats::Nifti, CheckNiftiExtCifti},
    {"nifti-ext-mrs", "error",
     "NIfTI: a NIfTI-MRS extension (ecode 44) whose JSON does not parse; not repaired",
     TRuleNeeds::Extensions, TRuleFormats::Nifti, CheckNiftiExtMrs},
    {"img-missing", "warning", "no .img file beside the header, or one that is no regular file",
     TRuleNeeds::ImageFile, TRuleFormats::Any, CheckImageMissing},
    {"img-size", "error or warning",
     "the .img file (.img.gz once decompressed) is shorter (error) or longer (warning) than the "
     "header describes",
     TRuleNeeds::ImageFile, TRuleFormats::Any, CheckImageSize},
    {"data-empty", "warning", "--data: every voxel is 0, or every voxel holds the same value",
     TRuleNeeds::Voxels, TRuleFormats::Any, CheckDataEmpty},
    {"data-nonfinite", "note", "--data: NaN or infinite values in float data, with their share",
     TRuleNeeds::Voxels, TRuleFormats::Any, CheckDataNonfinite},
    {"data-range", "warning",
     "--data: Analyze glmax/glmin set (not both 0) and not the raw data's maximum/minimum "
     "(rounded outward to whole numbers), or that extreme beyond their int32",
     TRuleNeeds::Voxels, TRuleFormats::Analyze, CheckDataRange},
    {"data-window", "note", "--data: cal_max > cal_min and no value lies inside the window",
     TRuleNeeds::Voxels, TRuleFormats::Any, CheckDataWindow},
    {"data-scale", "warning",
     "--data: scaling sends a finite raw value to infinity in single or double precision, or "
     "an Analyze header's funused1 is 0 while funused2 (SPM2's intercept) is set",
     TRuleNeeds::Voxels, TRuleFormats::Any, CheckDataScale},
    {"page-unlike", "warning",
     "--html only: among the page's images of one BIDS suffix (or else of one folder depth and "
     "extension), 3 or more, one whose dim[1..3], voxel size, orientation letters, datatype or "
     "(4-D) repetition time differs from the value more common than any other, which is named",
     TRuleNeeds::Study, TRuleFormats::Any, CheckStudyUnlike},
}};

// Evaluated by the compiler through the static_assert below, so it costs nothing at run time.
constexpr bool EveryRowDocumentsItsSeverities() {
    for (const TCheckRule& rule : kRules)
        if (DocumentedSeverities(rule.Severity) == 0) return false;
    return true;
}
// Stops the build when a row's severity text is mistyped. It asks for at least one severity per
// row, and does not compare the text with what the rule's function reports.
static_assert(EveryRowDocumentsItsSeverities(), "a row's severity text names no severity");

}  // namespace

}  // namespace check_rules

using check_rules::kRules;

// Finds a row by its exact id, case included, and returns null for an unknown one, which the
// caller has to test for. The pointer leads into the constant table, so it stays valid for the
// whole run and is not to be freed. Nothing checks that ids are unique: of two equal ones the
// first would win.
const TCheckRule* CheckRuleNamed(std::string_view id) {
    for (const TCheckRule& rule : kRules)
        if (rule.Id == id) return &rule;
    return nullptr;
}

// A view of the constant table, not a copy, in the order of the report. It includes page-unlike,
// whose function does nothing.
std::span<const TCheckRule> HeaderCheckRules() {
    return kRules;
}
