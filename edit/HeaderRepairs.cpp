#include "HeaderRepairs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>

#include "FieldIds.h"

namespace {

constexpr TFieldId kDatatype = AnalyzeField("dim.datatype", "datatype");
constexpr TFieldId kBitpix = AnalyzeField("dim.bitpix", "bitpix");
constexpr TFieldId kQfac = AnalyzeField("dim.pixdim[0]", "pixdim[0]");
constexpr TFieldId kTimeStep = AnalyzeField("dim.pixdim[4]", "pixdim[4]");
// xyzt_units and the transform codes have no Analyze rows of their own; in NIfTI-2 they lie
// elsewhere, and are int32s.
constexpr TFieldId kXyztUnits = NiftiField("xyzt_units");
constexpr std::array<TFieldId, 2> kXformCodes{NiftiField("qform_code"), NiftiField("sform_code")};
constexpr std::uint32_t kSecondsCode = 8;
constexpr std::string_view kPixdimArray = "dim.pixdim[";

// A finding of the bitpix rule means the code is known to the header's kind (Analyze, or
// NIfTI-1 for a NIfTI-1 header), so looking in both tables finds what the check found.
using TDataTypeTable = std::span<const TAnalyzeDataTypeInfo>;
constexpr std::array<TDataTypeTable, 2> kDataTypeTables{TDataTypeTable(AnalyzeDataTypes),
                                                        TDataTypeTable(NiftiOnlyDataTypes)};

std::int32_t BitsOfDatatype(std::int64_t code) {
    for (TDataTypeTable table : kDataTypeTables)
        for (const TAnalyzeDataTypeInfo& type : table)
            if (type.Code == code) return type.Bits;
    return 0;
}

// The row that a repair of the Analyze field `field` writes: that one, or in a NIfTI-2 header
// the row named as it is without its struct prefix (dim.pixdim[1] is pixdim[1] there, and the
// NIfTI-1 code rows keep their names), with no code names, as an Analyze-named edit shows it.
// Null where NIfTI-2 has no such field.
std::optional<TAnalyzeMetaDataRec> RowOf(const TRepairInput& header,
                                         const TAnalyzeMetaDataRec& field) {
    if (header.Kind != TCatalogueKind::Nifti2) return field;
    const std::string_view name = field.Name.substr(field.Name.find('.') + 1);
    const auto rows = CatalogueRows(TCatalogueKind::Nifti2);
    const std::size_t row = RowIndex(rows, name);
    if (row == rows.size()) return std::nullopt;
    TAnalyzeMetaDataRec bare = rows[row];
    bare.Meaning = TValueMeaning::None;
    return bare;
}

// The row that a repair of field `id` writes in this header's format, or null where the format
// lacks it; only Analyze's own rows of a 348-byte header keep their code names, as an
// Analyze-named edit shows the others' numbers alone.
std::optional<TAnalyzeMetaDataRec> RowOf(const TRepairInput& header, TFieldId id) {
    const TAnalyzeMetaDataRec* row = id.Row(header.Kind);
    if (row == nullptr) return std::nullopt;
    TAnalyzeMetaDataRec written = *row;
    if (header.Kind == TCatalogueKind::Nifti2 || id.Short != TCatalogueKind::Analyze)
        written.Meaning = TValueMeaning::None;
    return written;
}

TFieldValue ValueOf(const TRepairInput& header, const TAnalyzeMetaDataRec& row) {
    return DecodeField(header.Bytes, header.Layout, row);
}

// A single or, in NIfTI-2, a double.
THeaderEdit RealEdit(const TAnalyzeMetaDataRec& row, double value) {
    if (row.ValueType == TAnalyzeValueType::Single)
        return SingleEdit(row, static_cast<float>(value));
    return {row, std::bit_cast<std::uint64_t>(value), {}};
}

void AddOnce(THeaderEdits& edits, THeaderEdit edit) {
    if (std::find(edits.begin(), edits.end(), edit) == edits.end())
        edits.push_back(std::move(edit));
}

}  // namespace

namespace header_repairs {

// The flag's first byte: the only one that readers go by.
bool ClearExtensionFlag(const TRepairInput& header, const TCheckFinding&, THeaderEdits& edits) {
    const std::int32_t at = CatalogueHeaderSize(
        header.Kind == TCatalogueKind::Nifti2 ? TCatalogueKind::Nifti2 : TCatalogueKind::Nifti1);
    if (header.Bytes.size() < static_cast<std::size_t>(at + NiftiExtenderSize)) return false;
    edits.push_back(IntegerEdit(
        {"extension[0]", TAnalyzeValueType::Int8, 1, "whether extensions follow", at}, 0));
    return true;
}

bool SetBitpixFromDatatype(const TRepairInput& header, const TCheckFinding&, THeaderEdits& edits) {
    const auto datatype = RowOf(header, kDatatype);
    const auto bitpix = RowOf(header, kBitpix);
    if (!datatype || !bitpix) return false;
    const std::int32_t bits = BitsOfDatatype(ValueOf(header, *datatype).Integer);
    if (bits == 0) return false;
    edits.push_back(IntegerEdit(*bitpix, bits));
    return true;
}

// Only the sign is in doubt in a negative size; a zero, NaN or infinite one has no right value
// to take from anywhere.
bool MakePixdimPositive(const TRepairInput& header, const TCheckFinding& finding,
                        THeaderEdits& edits) {
    const std::size_t field = CatalogueIndex(finding.Field);
    if (field == AnalyzeMetaData.size() || !finding.Field.starts_with(kPixdimArray)) return false;
    const auto row = RowOf(header, AnalyzeMetaData[field]);
    if (!row) return false;
    const double size = ValueOf(header, *row).Real();
    if (!std::isfinite(size) || !(size < 0)) return false;
    edits.push_back(RealEdit(*row, -size));
    return true;
}

// 0 is "unknown", the one code that claims nothing about the transform.
bool ClearXformCodes(const TRepairInput& header, const TCheckFinding&, THeaderEdits& edits) {
    bool any = false;
    for (const TFieldId field : kXformCodes) {
        const auto code = RowOf(header, field);
        if (!code) continue;
        const std::int64_t value = ValueOf(header, *code).Integer;
        if (value >= 0 && value <= NiftiLastXformCode) continue;
        edits.push_back(IntegerEdit(*code, 0));
        any = true;
    }
    return any;
}

// Readers take a negative qfac for -1 and any other for 1: the repair writes what they read, so
// that the qform keeps its handedness.
bool SetQfacToUnit(const TRepairInput& header, const TCheckFinding&, THeaderEdits& edits) {
    const auto row = RowOf(header, kQfac);
    if (!row) return false;
    const double qfac = ValueOf(header, *row).Real();
    edits.push_back(RealEdit(*row, std::isfinite(qfac) && qfac < 0 ? -1.0 : 1.0));
    return true;
}

// The check worked the value out from the voxels it read; the header alone cannot. A range
// beyond the fields' int32 has no value to write: clamped, it would claim an extreme that no
// voxel holds.
bool SetGlobalRange(const TRepairInput& header, const TCheckFinding& finding, THeaderEdits& edits) {
    const std::size_t field = CatalogueIndex(finding.Field);
    if (field == AnalyzeMetaData.size() || !finding.Value) return false;
    if (*finding.Value < std::numeric_limits<std::int32_t>::min() ||
        *finding.Value > std::numeric_limits<std::int32_t>::max())
        return false;
    const auto row = RowOf(header, AnalyzeMetaData[field]);
    if (!row) return false;
    edits.push_back(IntegerEdit(*row, *finding.Value));
    return true;
}

// BIDS makes the sidecar's RepetitionTime the value that holds, and pipelines read it from there;
// the spatial unit and the unused bits of xyzt_units stay.
// The rule judges the value first (finite and above 0, or a bids-sidecar finding and no bids-tr);
// a value that the field's single cannot hold would be written as infinity, or as 0.
bool SetRepetitionTime(const TRepairInput& header, const TCheckFinding& finding,
                       THeaderEdits& edits) {
    if (!finding.Number || !std::isfinite(*finding.Number) || !(*finding.Number > 0)) return false;
    const auto step = RowOf(header, kTimeStep);
    if (step && step->ValueType == TAnalyzeValueType::Single) {
        const float single = static_cast<float>(*finding.Number);
        if (!std::isfinite(single) || !(single > 0)) return false;
    }
    const auto units = RowOf(header, kXyztUnits);
    if (!step || !units) return false;
    const std::int64_t code = ValueOf(header, *units).Integer;
    edits.push_back(RealEdit(*step, *finding.Number));
    edits.push_back(IntegerEdit(*units, (code & ~std::int64_t{NiftiTimeUnitMask}) | kSecondsCode));
    return true;
}

}  // namespace header_repairs

namespace {

// The header bytes that the repairs edit: a NIfTI-2 header's 540, else the 348 of the others,
// and the extension flag after them.
std::vector<std::uint8_t> RepairedBytes(const THeaderCheckInput& input) {
    std::vector<std::uint8_t> bytes;
    if (input.Nifti2)
        bytes.assign(input.Nifti2Bytes.begin(), input.Nifti2Bytes.end());
    else
        bytes.assign(input.Bytes.begin(), input.Bytes.end());
    bytes.insert(bytes.end(), input.Extender.begin(), input.Extender.end());
    return bytes;
}

// Findings say the same thing when their rule and field agree: a repair may change the numbers
// in a message that stays.
bool SameSubject(const TCheckFinding& a, const TCheckFinding& b) {
    return a.Rule == b.Rule && a.Field == b.Field;
}

// Whether `findings` already say what `finding` says, at least as severely (an image file found
// too long after a repair, where it was too short before, is no worse).
bool HasFinding(const TCheckFindings& findings, const TCheckFinding& finding) {
    return std::any_of(findings.begin(), findings.end(), [&](const TCheckFinding& other) {
        return SameSubject(other, finding) && other.Severity >= finding.Severity;
    });
}

// The rules of the findings in `after` that `before` lacks, each once.
std::vector<std::string_view> AddedRules(const TCheckFindings& before,
                                         const TCheckFindings& after) {
    std::vector<std::string_view> rules;
    for (const TCheckFinding& finding : after)
        if (!HasFinding(before, finding) &&
            std::find(rules.begin(), rules.end(), finding.Rule) == rules.end())
            rules.push_back(finding.Rule);
    return rules;
}

struct TRefusedRepair {
    TCheckFinding Finding;
    std::vector<std::string_view> WouldAdd;
};

}  // namespace

std::vector<std::uint8_t> EditedBytes(const THeaderCheckInput& input, const THeaderEdits& edits) {
    std::vector<std::uint8_t> bytes = RepairedBytes(input);
    for (const THeaderEdit& edit : edits) ApplyEdit(bytes, input.Layout, edit);
    return bytes;
}

THeaderCheckInput WithHeader(const THeaderCheckInput& input, std::span<const std::uint8_t> header) {
    THeaderCheckInput edited = input;
    std::copy_n(header.begin(), std::min(header.size(), edited.Bytes.size()), edited.Bytes.begin());
    if (input.Nifti2)
        std::copy_n(header.begin(), std::min(header.size(), edited.Nifti2Bytes.size()),
                    edited.Nifti2Bytes.begin());
    const std::size_t flag = input.Nifti2 ? Nifti2HeaderSize : AnalyzeHeaderSize;
    if (header.size() >= flag + edited.Extender.size()) {
        std::copy_n(header.begin() + static_cast<std::ptrdiff_t>(flag), edited.Extender.size(),
                    edited.Extender.begin());
        edited.ExtensionArea.Flag = edited.Extender;
    }
    return edited;
}

TRepairPlan PlanRepairs(const THeaderCheckInput& input) {
    const TCheckFindings found = CheckHeader(input);
    const std::vector<std::uint8_t> bytes = RepairedBytes(input);
    const TRepairInput header{bytes, input.Layout,
                              input.Nifti2 ? TCatalogueKind::Nifti2 : TCatalogueKind::Analyze};
    TRepairPlan plan;
    TCheckFindings current = found;
    std::vector<TRefusedRepair> refused;
    for (const TCheckFinding& finding : found) {
        const THeaderRepair* repair = RepairFor(finding.Rule);
        THeaderEdits edits;
        if (repair == nullptr || !repair->Repair(header, finding, edits)) continue;
        THeaderEdits tried = plan.Edits;
        for (THeaderEdit& edit : edits) AddOnce(tried, std::move(edit));
        if (tried == plan.Edits) continue;  // an earlier repair made it already
        TCheckFindings after = CheckHeader(WithHeader(input, EditedBytes(input, tried)));
        std::vector<std::string_view> added = AddedRules(current, after);
        if (!added.empty()) {
            refused.push_back({finding, std::move(added)});
            continue;
        }
        plan.Edits = std::move(tried);
        current = std::move(after);
    }
    for (TCheckFinding& finding : current) {
        TUnfixedFinding left{std::move(finding), {}};
        for (const TRefusedRepair& refusal : refused)
            if (SameSubject(refusal.Finding, left.Finding)) left.WouldAdd = refusal.WouldAdd;
        plan.NotFixed.push_back(std::move(left));
    }
    return plan;
}
