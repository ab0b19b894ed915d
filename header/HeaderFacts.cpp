/*
 * Decodes a loaded header into plain facts that other code can show or compute with. Nearly every
 * value is read through one NIfTI view, even for an Analyze header, whose unit text alone comes
 * from the loader's own catalogue. Voxel sizes, repetition time and scaling are kept both as
 * numbers and as text. Extension codes are found separately, from the file read rather than from
 * the loaded header.
 */
#include "HeaderFacts.h"

#include <cmath>

#include "FieldValues.h"
#include "HeaderReport.h"
#include "NiftiCatalogue.h"
#include "NiftiExtensions.h"
#include "SingleText.h"

namespace {

// Where the field has no zero byte, find gives npos and substr keeps the whole field.
std::string CharText(std::string_view bytes) {
    return Windows1252ToUtf8(bytes.substr(0, bytes.find('\0')));
}

// A number field as its shortest decimal: a single's own, not that of the double it widens to.
std::string NumberText(const TFieldValue& value) {
    // The single nearest 0.1 widens to about 0.100000001490116, so going through Real() would show
    // digits that the stored value does not need; the float overload gives "0.1".
    if (value.Kind == TFieldValueKind::Single) return DecimalText(value.Single());
    std::string text;
    AppendMatrixNumber(text, value.Real());
    return text;
}

// The size of NIfTI's spatial and time units in millimetres and seconds.
struct TUnitSize {
    std::string_view Name;
    double Size;
};
constexpr TUnitSize kUnitSizes[] = {
    {"meter", 1000}, {"mm", 1}, {"micron", 0.001}, {"sec", 1}, {"msec", 0.001}, {"usec", 1e-6},
};

std::optional<double> SizeOfUnit(std::string_view name) {
    for (const TUnitSize& unit : kUnitSizes)
        if (unit.Name == name) return unit.Size;
    return std::nullopt;
}

void TakeUnits(THeaderFacts& facts, const TAnalyzeHeaderLoader& loader, const THeaderView& view) {
    // An Analyze header gives a space unit only, and just the exact text "mm" gets a size;
    // TimeUnit and Seconds stay unset.
    if (!facts.Nifti) {
        const auto voxUnits = static_cast<std::int32_t>(CatalogueIndex("dim.vox_units"));
        facts.SpaceUnit = CharText(loader.GetFieldValue(voxUnits).Bytes);
        if (facts.SpaceUnit == "mm") facts.Millimetres = 1;
        return;
    }
    // One number packs both units in separate bits: 10 is 2 (mm) plus 8 (sec), and each mask keeps
    // its own part.
    const auto units = static_cast<std::uint32_t>(view.Value(nifti_field::XyztUnits).Integer);
    const std::string_view space = NiftiCodeName(NiftiSpaceUnitNames, units & NiftiSpaceUnitMask);
    const std::string_view time = NiftiCodeName(NiftiTimeUnitNames, units & NiftiTimeUnitMask);
    if (space != "unknown") facts.SpaceUnit = space;
    if (time != "unknown") facts.TimeUnit = time;
    // An empty name, or a unit without a row in kUnitSizes, gets no size.
    facts.Millimetres = SizeOfUnit(facts.SpaceUnit);
    facts.Seconds = SizeOfUnit(facts.TimeUnit);
}

std::optional<TScalingFacts> ScalingOf(const THeaderView& view) {
    // SPM keeps its scale in funused1 and funused2, where NIfTI-1 has scl_slope and scl_inter.
    const TFieldValue slope = view.Value(nifti_field::SclSlope);
    const TFieldValue intercept = view.Value(nifti_field::SclInter);
    const double a = slope.Real();
    // A NaN or infinite intercept counts as 0, and its text below becomes "0" to agree.
    const double b = std::isfinite(intercept.Real()) ? intercept.Real() : 0;
    if (a == 0 || !std::isfinite(a) || (a == 1 && b == 0)) return std::nullopt;
    return TScalingFacts{a, b, NumberText(slope),
                         std::isfinite(intercept.Real()) ? NumberText(intercept) : "0"};
}

}  // namespace

THeaderFacts HeaderFactsOf(const TAnalyzeHeaderLoader& loader) {
    using nifti_field::Dim, nifti_field::Pixdim;
    THeaderFacts facts;
    const THeaderView view = NiftiViewOf(loader);
    facts.Nifti = view.HasNiftiMagic();
    facts.SingleFile = facts.Nifti && view.Value(nifti_field::Magic).Bytes.starts_with("n+");
    facts.DimCount = view.Value(Dim[0]).Integer;
    // Keeps the index into Dim within 1 to 7; any other count leaves the dimensions, voxel size
    // and repetition time unset.
    if (facts.DimCount >= 1 && facts.DimCount <= 7) {
        facts.Dims.emplace();
        for (std::int64_t i = 1; i <= facts.DimCount; ++i)
            facts.Dims->push_back(view.Value(Dim[static_cast<std::size_t>(i)]).Integer);
        for (std::int64_t i = 1; i <= std::min<std::int64_t>(3, facts.DimCount); ++i) {
            const TFieldValue size = view.Value(Pixdim[static_cast<std::size_t>(i)]);
            facts.VoxelSize.push_back(size.Real());
            facts.VoxelSizeText.push_back(NumberText(size));
        }
        // The size test must come first, as element 3 is dim[4]. Dimensions 64, 64, 30, 200 take
        // pixdim[4]; with a last value of 1 they do not.
        if (facts.Dims->size() >= 4 && (*facts.Dims)[3] > 1) {
            const TFieldValue time = view.Value(Pixdim[4]);
            facts.RepetitionTime = time.Real();
            facts.RepetitionTimeText = NumberText(time);
        }
    }
    // Needs facts.Nifti, set above, to choose which unit field to read.
    TakeUnits(facts, loader, view);
    constexpr TFieldId kDatatype = NiftiField("datatype");
    facts.DatatypeCode = view.Value(kDatatype).Integer;
    facts.DatatypeText = FieldText(*view.Row(kDatatype), view.Value(kDatatype));
    if (const TAnalyzeDataTypeInfo* type = FindDataType(facts.DatatypeCode, NiftiDataTypes))
        facts.DatatypeName = type->Name;
    facts.Scaling = ScalingOf(view);
    facts.Transforms = TransformsOf(view);
    facts.Descrip = CharText(view.Value(nifti_field::Descrip).Bytes);
    return facts;
}

std::optional<std::vector<std::int32_t>> ExtensionCodes(const THeaderRead& read,
                                                        TMemoryLayout layout) {
    const TExtensionArea& area = read.ExtensionArea;
    // With the area unread, the first flag byte decides: 1 gives nullopt (unknown), 0 an empty
    // list (known to have none).
    if (!area.Read)
        return read.Extender[0] != 0 ? std::nullopt : std::optional(std::vector<std::int32_t>{});
    std::vector<std::int32_t> codes;
    for (const TNiftiExtension& extension : ParseNiftiExtensions(area, layout).Extensions)
        codes.push_back(extension.Ecode);
    return codes;
}
