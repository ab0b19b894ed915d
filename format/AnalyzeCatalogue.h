#pragma once
// The layout of the 348-byte Analyze 7.5 header as data: one row per field, in file order.
// Offsets are never written by hand; they fall out of the element types and counts.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// Int64 and Double are NIfTI-2's; Analyze 7.5 and NIfTI-1 use the first five only.
enum class TAnalyzeValueType : std::uint8_t { Char, Int8, Int16, Int32, Single, Int64, Double };

// What a field's number stands for, beyond itself: a voxel data type code or an orientation in
// Analyze 7.5; in NIfTI, its own data type names, the intent, slice order and transform codes,
// the units packed in xyzt_units and the dimensions packed in dim_info.
enum class TValueMeaning : std::uint8_t {
    None,
    Datatype,
    Orientation,
    NiftiDatatype,
    NiftiIntent,
    NiftiSlice,
    NiftiXform,
    NiftiUnits,
    NiftiDimInfo,
};

inline constexpr std::array<const char*, 7> ValueTypeNames{"char",   "int8",  "int16", "int32",
                                                           "single", "int64", "double"};
inline constexpr std::array<std::int32_t, 7> ValueTypeSizes{1, 1, 2, 4, 4, 8, 8};

struct TAnalyzeMetaDataRec {
    std::string_view Name;
    TAnalyzeValueType ValueType;
    std::int32_t Count;
    std::string_view Note;
    std::int32_t Offset;
    TValueMeaning Meaning = TValueMeaning::None;
};

inline constexpr std::int32_t AnalyzeHeaderSize = 348;
inline constexpr std::int32_t AnalyzeFieldCount = 61;

using TAnalyzeMetaData = std::array<TAnalyzeMetaDataRec, AnalyzeFieldCount>;

constexpr std::int32_t FieldByteSize(const TAnalyzeMetaDataRec& row) {
    return ValueTypeSizes[static_cast<std::size_t>(row.ValueType)] * row.Count;
}

// Fields follow each other without gaps or alignment, so every offset is the sum of the sizes
// before it (the five originator elements land on odd offsets).
template <std::size_t N>
constexpr std::array<TAnalyzeMetaDataRec, N> ComputeFieldOffsets(
    std::array<TAnalyzeMetaDataRec, N> rows) {
    std::int32_t total = 0;
    for (auto& row : rows) {
        row.Offset = total;
        total += FieldByteSize(row);
    }
    return rows;
}

template <std::size_t N>
constexpr std::int32_t CatalogueByteSize(const std::array<TAnalyzeMetaDataRec, N>& rows) {
    std::int32_t total = 0;
    for (const auto& row : rows) total += FieldByteSize(row);
    return total;
}

namespace catalogue_detail {
using enum TAnalyzeValueType;
// Numeric arrays are catalogued one element per row; only character arrays have a count above 1.
// "hist.orient" is a number (int8), "hist.originator" five int16s, and "dim.compressed" and
// "dim.verified" int32s: the reading that SPM and most writers use.
inline constexpr TAnalyzeMetaData Rows{{
    {"key.sizeof_hdr", Int32, 1, "Should be 348", 0},
    {"key.data_type", Char, 10, "---", 0},
    {"key.db_name", Char, 18, "---", 0},
    {"key.extents", Int32, 1, "Supposedly should be 16384", 0},
    {"key.session_error", Int16, 1, "---", 0},
    {"key.regular", Char, 1, "Should be \"r\" to indicate all images/volumes same size", 0},
    {"key.hkey_un0", Char, 1, "---", 0},
    {"dim.dim[0]", Int16, 1, "Number of dimensions in database; usually 4.", 0},
    {"dim.dim[1]", Int16, 1, "Image X dimension; number of pixels in an image row.", 0},
    {"dim.dim[2]", Int16, 1, "Image Y dimension; number of pixel rows in slice.", 0},
    {"dim.dim[3]", Int16, 1, "Volume Z dimension; number of slices in a volume.", 0},
    {"dim.dim[4]", Int16, 1, "Time points; number of volumes in database.", 0},
    {"dim.dim[5]", Int16, 1, "Undocumented.", 0},
    {"dim.dim[6]", Int16, 1, "Undocumented.", 0},
    {"dim.dim[7]", Int16, 1, "Undocumented.", 0},
    {"dim.vox_units", Char, 4, "spatial units of measure for a voxel.", 0},
    {"dim.cal_units", Char, 8, "name of the calibration unit.", 0},
    {"dim.unused1", Int16, 1, "---", 0},
    {"dim.datatype", Int16, 1, "Voxel data type", 0, TValueMeaning::Datatype},
    {"dim.bitpix", Int16, 1, "Bits per pixel 1/8/16/32/64", 0},
    {"dim.dim_un0", Int16, 1, "---", 0},
    {"dim.pixdim[0]", Single, 1, "Pixel dimensions?", 0},
    {"dim.pixdim[1]", Single, 1, "Voxel width in mm.", 0},
    {"dim.pixdim[2]", Single, 1, "Voxel height in mm.", 0},
    {"dim.pixdim[3]", Single, 1, "Slice thickness in mm.", 0},
    {"dim.pixdim[4]", Single, 1, "timeslice in ms.", 0},
    {"dim.pixdim[5]", Single, 1, "Undocumented.", 0},
    {"dim.pixdim[6]", Single, 1, "Undocumented.", 0},
    {"dim.pixdim[7]", Single, 1, "Undocumented.", 0},
    {"dim.vox_offset", Single, 1,
     "Byte offset in the .img file at which voxels start; Neg ==> abs() applied to all?", 0},
    {"dim.funused1", Single, 1, "(SPM99: scale factor)", 0},
    {"dim.funused2", Single, 1, "(SPM2: image intensity zero intercept", 0},
    {"dim.funused3", Single, 1, "---", 0},
    {"dim.cal_max", Single, 1, "Calibration value max", 0},
    {"dim.cal_min", Single, 1, "Calibration value min", 0},
    {"dim.compressed", Int32, 1, "---", 0},
    {"dim.verified", Int32, 1, "---", 0},
    {"dim.glmax", Int32, 1, "Max pixel value for entire database", 0},
    {"dim.glmin", Int32, 1, "Min pixel value for entire database", 0},
    {"hist.descrip", Char, 80, "---", 0},
    {"hist.aux_file", Char, 24, "---", 0},
    {"hist.orient", Int8, 1, "Volume Orientation for movie (usually ignored)", 0,
     TValueMeaning::Orientation},
    {"hist.originator[0]", Int16, 1, "SPM99: X near Anterior Commissure", 0},
    {"hist.originator[1]", Int16, 1, "SPM99: Y near Anterior Commissure", 0},
    {"hist.originator[2]", Int16, 1, "SPM99: Z near Anterior Commissure", 0},
    {"hist.originator[3]", Int16, 1, "---", 0},
    {"hist.originator[4]", Int16, 1, "---", 0},
    {"hist.generated", Char, 10, "---", 0},
    {"hist.scannum", Char, 10, "---", 0},
    {"hist.patient_id", Char, 10, "---", 0},
    {"hist.exp_date", Char, 10, "---", 0},
    {"hist.exp_time", Char, 10, "---", 0},
    {"hist.hist_un0", Char, 3, "---", 0},
    {"hist.views", Int32, 1, "---", 0},
    {"hist.vols_added", Int32, 1, "---", 0},
    {"hist.start_field", Int32, 1, "---", 0},
    {"hist.field_skip", Int32, 1, "---", 0},
    {"hist.omax", Int32, 1, "---", 0},
    {"hist.omin", Int32, 1, "---", 0},
    {"hist.smax", Int32, 1, "---", 0},
    {"hist.smin", Int32, 1, "---", 0},
}};
}  // namespace catalogue_detail

using THeaderBytes = std::array<std::uint8_t, AnalyzeHeaderSize>;

inline constexpr TAnalyzeMetaData AnalyzeMetaData = ComputeFieldOffsets(catalogue_detail::Rows);

static_assert(CatalogueByteSize(AnalyzeMetaData) == AnalyzeHeaderSize,
              "the catalogue must cover the 348-byte header exactly");

// How a voxel's values are stored: as bits, eight voxels to a byte with the first in the lowest
// bit, or as whole bytes of a signed or unsigned integer or an IEEE 754 float.
enum class TElementKind : std::uint8_t { None, Bit, Signed, Unsigned, Float };

// A voxel data type code of "dim.datatype", its display name, the bits one voxel takes (0 for
// the two codes that name no voxel type), how its values are stored and how many make a voxel:
// two for complex (real and imaginary), three or four for RGB and RGBA (a byte per channel).
// One value takes Bits / Values bits.
struct TAnalyzeDataTypeInfo {
    std::int32_t Code;
    std::string_view Name;
    std::int32_t Bits = 0;
    TElementKind Element = TElementKind::None;
    std::int32_t Values = 1;
};

namespace catalogue_detail {
using enum TElementKind;
inline constexpr std::array<TAnalyzeDataTypeInfo, 10> DataTypeRows{{
    {0, "None/Unknown"},
    {1, "Binary (1 bit/pixel)", 1, Bit},
    {2, "Byte (8-bit unsigned)", 8, Unsigned},
    {4, "Int-16", 16, Signed},
    {8, "Int-32", 32, Signed},
    {16, "Float-32", 32, Float},
    {32, "Complex 2*32-bit", 64, Float, 2},
    {64, "Double-64", 64, Float},
    {128, "RGB", 24, Unsigned, 3},
    {255, "\"ALL\" (Undocumented)"},
}};
}  // namespace catalogue_detail

inline constexpr std::array<TAnalyzeDataTypeInfo, 10> AnalyzeDataTypes =
    catalogue_detail::DataTypeRows;

// A row that names a voxel type says how its values are stored, and they take its bits evenly.
constexpr bool ValuesFillTheirBits(std::span<const TAnalyzeDataTypeInfo> types) {
    for (const auto& type : types)
        if ((type.Element == TElementKind::None) != (type.Bits == 0) || type.Values < 1 ||
            type.Bits % type.Values != 0)
            return false;
    return true;
}
static_assert(ValuesFillTheirBits(AnalyzeDataTypes));

// The row of datatype `code` in `types`, or null.
constexpr const TAnalyzeDataTypeInfo* FindDataType(std::int64_t code,
                                                   std::span<const TAnalyzeDataTypeInfo> types) {
    for (const auto& type : types)
        if (type.Code == code) return &type;
    return nullptr;
}

inline constexpr std::array<std::string_view, 6> AnalyzeOrientNames{
    "Transverse unflipped", "Coronal unflipped", "Sagittal unflipped",
    "Transverse flipped",   "Coronal flipped",   "Sagittal flipped",
};

// The row of `name` in `rows`, or rows.size() when there is none.
constexpr std::size_t RowIndex(std::span<const TAnalyzeMetaDataRec> rows, std::string_view name) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].Name == name) return i;
    return rows.size();
}

// The row of the field called `name`, or AnalyzeFieldCount when there is none.
constexpr std::size_t CatalogueIndex(std::string_view name) {
    return RowIndex(AnalyzeMetaData, name);
}

// A field's catalogue row by name, checked while compiling: a misspelt name fails the build.
consteval std::size_t FieldIndex(std::string_view name) {
    const std::size_t index = CatalogueIndex(name);
    if (index == AnalyzeMetaData.size()) throw "no catalogue field of that name";
    return index;
}
