#include "HeaderRepairs.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "NiftiFields.h"

namespace {

constexpr std::size_t kDatatype = FieldIndex("dim.datatype");
constexpr std::size_t kBitpix = FieldIndex("dim.bitpix");
constexpr std::size_t kQfac = FieldIndex("dim.pixdim[0]");
constexpr std::size_t kTimeStep = FieldIndex("dim.pixdim[4]");
constexpr std::string_view kPixdimArray = "dim.pixdim[";
constexpr TAnalyzeMetaDataRec kXyztUnits =
    BareNumber(NiftiRow(TCatalogueKind::Nifti1, "xyzt_units"));
constexpr std::uint32_t kSecondsCode = 8;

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

void AddOnce(THeaderEdits& edits, THeaderEdit edit) {
    if (std::find(edits.begin(), edits.end(), edit) == edits.end())
        edits.push_back(std::move(edit));
}

}  // namespace

namespace header_repairs {

bool SetBitpixFromDatatype(const TRepairInput& header, const TCheckFinding&, THeaderEdits& edits) {
    const std::int32_t bits = BitsOfDatatype(header.Values[kDatatype].Integer);
    if (bits == 0) return false;
    edits.push_back(IntegerEdit(AnalyzeMetaData[kBitpix], bits));
    return true;
}

// Only the sign is in doubt in a negative size; a zero, NaN or infinite one has no right value
// to take from anywhere.
bool MakePixdimPositive(const TRepairInput& header, const TCheckFinding& finding,
                        THeaderEdits& edits) {
    const std::size_t field = CatalogueIndex(finding.Field);
    if (field == AnalyzeMetaData.size() || !finding.Field.starts_with(kPixdimArray)) return false;
    const float size = header.Values[field].Single();
    if (!std::isfinite(size) || !(size < 0)) return false;
    edits.push_back(SingleEdit(AnalyzeMetaData[field], -size));
    return true;
}

// 0 is "unknown", the one code that claims nothing about the transform.
bool ClearXformCodes(const TRepairInput& header, const TCheckFinding&, THeaderEdits& edits) {
    bool any = false;
    for (const TAnalyzeMetaDataRec& code : NiftiXformCodeFields) {
        const std::int64_t value = DecodeField(header.Bytes, header.Layout, code).Integer;
        if (value >= 0 && value <= NiftiLastXformCode) continue;
        edits.push_back(IntegerEdit(code, 0));
        any = true;
    }
    return any;
}

bool SetQfacToOne(const TRepairInput&, const TCheckFinding&, THeaderEdits& edits) {
    edits.push_back(SingleEdit(AnalyzeMetaData[kQfac], 1.0f));
    return true;
}

// The check worked the value out from the voxels it read; the header alone cannot.
bool SetGlobalRange(const TRepairInput&, const TCheckFinding& finding, THeaderEdits& edits) {
    const std::size_t field = CatalogueIndex(finding.Field);
    if (field == AnalyzeMetaData.size() || !finding.Value) return false;
    edits.push_back(IntegerEdit(AnalyzeMetaData[field], *finding.Value));
    return true;
}

// BIDS makes the sidecar's RepetitionTime the value that holds, and pipelines read it from there;
// the spatial unit and the unused bits of xyzt_units stay.
bool SetRepetitionTime(const TRepairInput& header, const TCheckFinding& finding,
                       THeaderEdits& edits) {
    if (!finding.Number || !std::isfinite(*finding.Number)) return false;
    const std::int64_t units = DecodeField(header.Bytes, header.Layout, kXyztUnits).Integer;
    edits.push_back(SingleEdit(AnalyzeMetaData[kTimeStep], static_cast<float>(*finding.Number)));
    edits.push_back(
        IntegerEdit(kXyztUnits, (units & ~std::int64_t{NiftiTimeUnitMask}) | kSecondsCode));
    return true;
}

}  // namespace header_repairs

TRepairPlan PlanRepairs(const THeaderBytes& bytes, TMemoryLayout layout,
                        const TCheckFindings& findings) {
    const TRepairInput header{bytes, layout, DecodeFields(bytes, layout)};
    TRepairPlan plan;
    for (const TCheckFinding& finding : findings) {
        const THeaderRepair* repair = RepairFor(finding.Rule);
        THeaderEdits edits;
        if (repair == nullptr || !repair->Repair(header, finding, edits)) {
            plan.NotFixed.push_back(finding);
            continue;
        }
        for (THeaderEdit& edit : edits) AddOnce(plan.Edits, std::move(edit));
    }
    return plan;
}
