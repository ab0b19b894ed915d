#pragma once
// The NIfTI-1 (348 bytes) and NIfTI-2 (540 bytes) headers as data, in the style of the Analyze
// catalogue: one row per element in file order, offsets computed, each total checked while
// compiling. Names are those that nibabel prints for its Nifti1Header and Nifti2Header, so that
// a field looked up here is the field a nibabel user knows. Every other NIfTI fact (magics,
// code names, the place of the codes inside Analyze's fields) is here too.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "AnalyzeCatalogue.h"

inline constexpr std::int32_t Nifti1HeaderSize = AnalyzeHeaderSize;
inline constexpr std::int32_t Nifti2HeaderSize = 540;
inline constexpr std::int32_t Nifti1FieldCount = 66;
inline constexpr std::int32_t Nifti2FieldCount = 60;

using TNifti1MetaData = std::array<TAnalyzeMetaDataRec, Nifti1FieldCount>;
using TNifti2MetaData = std::array<TAnalyzeMetaDataRec, Nifti2FieldCount>;

// The first bytes of a NIfTI-2 header, read whole: the NIfTI-1 view reads its first 348.
using TNifti2HeaderBytes = std::array<std::uint8_t, Nifti2HeaderSize>;

// NIfTI-1 keeps its magic where Analyze has its last field, hist.smin; NIfTI-2 at byte 4, 8
// bytes whose line ends and ^Z reveal a file mangled by a text-mode copy.
inline constexpr std::int32_t NiftiMagicOffset = 344;
inline constexpr std::string_view NiftiPairMagic{"ni1\0", 4};
inline constexpr std::string_view NiftiSingleMagic{"n+1\0", 4};
inline constexpr std::int32_t Nifti2MagicOffset = 4;
inline constexpr std::string_view Nifti2PairMagic{"ni2\0\r\n\032\n", 8};
inline constexpr std::string_view Nifti2SingleMagic{"n+2\0\r\n\032\n", 8};

// Whether the bytes at NiftiMagicOffset name a NIfTI-1 header, pair or single file.
constexpr bool IsNifti1Magic(std::string_view magic) {
    return magic == NiftiPairMagic || magic == NiftiSingleMagic;
}

namespace nifti_catalogue_detail {
using enum TAnalyzeValueType;
using M = TValueMeaning;
// dim_info, slice_code and xyzt_units are bytes, read 0 to 255 as Analyze's int8 is.
inline constexpr TNifti1MetaData Nifti1Rows{{
    {"sizeof_hdr", Int32, 1, "Must be 348", 0},
    {"data_type", Char, 10, "++UNUSED++", 0},
    {"db_name", Char, 18, "++UNUSED++", 0},
    {"extents", Int32, 1, "++UNUSED++", 0},
    {"session_error", Int16, 1, "++UNUSED++", 0},
    {"regular", Char, 1, "++UNUSED++", 0},
    {"dim_info", Int8, 1, "MRI slice ordering: freq, phase and slice dimensions", 0,
     M::NiftiDimInfo},
    {"dim[0]", Int16, 1, "Number of dimensions", 0},
    {"dim[1]", Int16, 1, "Size along x", 0},
    {"dim[2]", Int16, 1, "Size along y", 0},
    {"dim[3]", Int16, 1, "Size along z", 0},
    {"dim[4]", Int16, 1, "Size along t", 0},
    {"dim[5]", Int16, 1, "Size along dimension 5", 0},
    {"dim[6]", Int16, 1, "Size along dimension 6", 0},
    {"dim[7]", Int16, 1, "Size along dimension 7", 0},
    {"intent_p1", Single, 1, "1st intent parameter", 0},
    {"intent_p2", Single, 1, "2nd intent parameter", 0},
    {"intent_p3", Single, 1, "3rd intent parameter", 0},
    {"intent_code", Int16, 1, "What the voxel values mean", 0, M::NiftiIntent},
    {"datatype", Int16, 1, "Voxel data type", 0, M::NiftiDatatype},
    {"bitpix", Int16, 1, "Bits per voxel", 0},
    {"slice_start", Int16, 1, "First slice index", 0},
    {"pixdim[0]", Single, 1, "qfac: 1 or -1, the handedness of the qform", 0},
    {"pixdim[1]", Single, 1, "Voxel width along x", 0},
    {"pixdim[2]", Single, 1, "Voxel width along y", 0},
    {"pixdim[3]", Single, 1, "Voxel width along z", 0},
    {"pixdim[4]", Single, 1, "Time step", 0},
    {"pixdim[5]", Single, 1, "Grid spacing of dimension 5", 0},
    {"pixdim[6]", Single, 1, "Grid spacing of dimension 6", 0},
    {"pixdim[7]", Single, 1, "Grid spacing of dimension 7", 0},
    {"vox_offset", Single, 1, "Offset into the .nii file at which the voxels start", 0},
    {"scl_slope", Single, 1, "Data scaling: slope", 0},
    {"scl_inter", Single, 1, "Data scaling: offset", 0},
    {"slice_end", Int16, 1, "Last slice index", 0},
    {"slice_code", Int8, 1, "Slice timing order", 0, M::NiftiSlice},
    {"xyzt_units", Int8, 1, "Units of pixdim[1..4]", 0, M::NiftiUnits},
    {"cal_max", Single, 1, "Maximum display intensity", 0},
    {"cal_min", Single, 1, "Minimum display intensity", 0},
    {"slice_duration", Single, 1, "Time for one slice", 0},
    {"toffset", Single, 1, "Time axis shift", 0},
    {"glmax", Int32, 1, "++UNUSED++", 0},
    {"glmin", Int32, 1, "++UNUSED++", 0},
    {"descrip", Char, 80, "Any text you like", 0},
    {"aux_file", Char, 24, "Auxiliary filename", 0},
    {"qform_code", Int16, 1, "What the qform maps to", 0, M::NiftiXform},
    {"sform_code", Int16, 1, "What the sform maps to", 0, M::NiftiXform},
    {"quatern_b", Single, 1, "Quaternion b parameter", 0},
    {"quatern_c", Single, 1, "Quaternion c parameter", 0},
    {"quatern_d", Single, 1, "Quaternion d parameter", 0},
    {"qoffset_x", Single, 1, "Quaternion x shift", 0},
    {"qoffset_y", Single, 1, "Quaternion y shift", 0},
    {"qoffset_z", Single, 1, "Quaternion z shift", 0},
    {"srow_x[0]", Single, 1, "1st row of the sform", 0},
    {"srow_x[1]", Single, 1, "1st row of the sform", 0},
    {"srow_x[2]", Single, 1, "1st row of the sform", 0},
    {"srow_x[3]", Single, 1, "1st row of the sform", 0},
    {"srow_y[0]", Single, 1, "2nd row of the sform", 0},
    {"srow_y[1]", Single, 1, "2nd row of the sform", 0},
    {"srow_y[2]", Single, 1, "2nd row of the sform", 0},
    {"srow_y[3]", Single, 1, "2nd row of the sform", 0},
    {"srow_z[0]", Single, 1, "3rd row of the sform", 0},
    {"srow_z[1]", Single, 1, "3rd row of the sform", 0},
    {"srow_z[2]", Single, 1, "3rd row of the sform", 0},
    {"srow_z[3]", Single, 1, "3rd row of the sform", 0},
    {"intent_name", Char, 16, "Name or meaning of the data", 0},
    {"magic", Char, 4, "\"ni1\" (pair) or \"n+1\" (single file)", 0},
}};

// nifti2.h: the NIfTI-1 fields widened (int64 sizes and offsets, doubles for every real, int32
// codes), reordered so that no field needs padding, and the unused Analyze fields gone.
inline constexpr TNifti2MetaData Nifti2Rows{{
    {"sizeof_hdr", Int32, 1, "Must be 540", 0},
    {"magic", Char, 8, "\"ni2\" (pair) or \"n+2\" (single file), then \\0\\r\\n\\032\\n", 0},
    {"datatype", Int16, 1, "Voxel data type", 0, M::NiftiDatatype},
    {"bitpix", Int16, 1, "Bits per voxel", 0},
    {"dim[0]", Int64, 1, "Number of dimensions", 0},
    {"dim[1]", Int64, 1, "Size along x", 0},
    {"dim[2]", Int64, 1, "Size along y", 0},
    {"dim[3]", Int64, 1, "Size along z", 0},
    {"dim[4]", Int64, 1, "Size along t", 0},
    {"dim[5]", Int64, 1, "Size along dimension 5", 0},
    {"dim[6]", Int64, 1, "Size along dimension 6", 0},
    {"dim[7]", Int64, 1, "Size along dimension 7", 0},
    {"intent_p1", Double, 1, "1st intent parameter", 0},
    {"intent_p2", Double, 1, "2nd intent parameter", 0},
    {"intent_p3", Double, 1, "3rd intent parameter", 0},
    {"pixdim[0]", Double, 1, "qfac: 1 or -1, the handedness of the qform", 0},
    {"pixdim[1]", Double, 1, "Voxel width along x", 0},
    {"pixdim[2]", Double, 1, "Voxel width along y", 0},
    {"pixdim[3]", Double, 1, "Voxel width along z", 0},
    {"pixdim[4]", Double, 1, "Time step", 0},
    {"pixdim[5]", Double, 1, "Grid spacing of dimension 5", 0},
    {"pixdim[6]", Double, 1, "Grid spacing of dimension 6", 0},
    {"pixdim[7]", Double, 1, "Grid spacing of dimension 7", 0},
    {"vox_offset", Int64, 1, "Offset into the .nii file at which the voxels start", 0},
    {"scl_slope", Double, 1, "Data scaling: slope", 0},
    {"scl_inter", Double, 1, "Data scaling: offset", 0},
    {"cal_max", Double, 1, "Maximum display intensity", 0},
    {"cal_min", Double, 1, "Minimum display intensity", 0},
    {"slice_duration", Double, 1, "Time for one slice", 0},
    {"toffset", Double, 1, "Time axis shift", 0},
    {"slice_start", Int64, 1, "First slice index", 0},
    {"slice_end", Int64, 1, "Last slice index", 0},
    {"descrip", Char, 80, "Any text you like", 0},
    {"aux_file", Char, 24, "Auxiliary filename", 0},
    {"qform_code", Int32, 1, "What the qform maps to", 0, M::NiftiXform},
    {"sform_code", Int32, 1, "What the sform maps to", 0, M::NiftiXform},
    {"quatern_b", Double, 1, "Quaternion b parameter", 0},
    {"quatern_c", Double, 1, "Quaternion c parameter", 0},
    {"quatern_d", Double, 1, "Quaternion d parameter", 0},
    {"qoffset_x", Double, 1, "Quaternion x shift", 0},
    {"qoffset_y", Double, 1, "Quaternion y shift", 0},
    {"qoffset_z", Double, 1, "Quaternion z shift", 0},
    {"srow_x[0]", Double, 1, "1st row of the sform", 0},
    {"srow_x[1]", Double, 1, "1st row of the sform", 0},
    {"srow_x[2]", Double, 1, "1st row of the sform", 0},
    {"srow_x[3]", Double, 1, "1st row of the sform", 0},
    {"srow_y[0]", Double, 1, "2nd row of the sform", 0},
    {"srow_y[1]", Double, 1, "2nd row of the sform", 0},
    {"srow_y[2]", Double, 1, "2nd row of the sform", 0},
    {"srow_y[3]", Double, 1, "2nd row of the sform", 0},
    {"srow_z[0]", Double, 1, "3rd row of the sform", 0},
    {"srow_z[1]", Double, 1, "3rd row of the sform", 0},
    {"srow_z[2]", Double, 1, "3rd row of the sform", 0},
    {"srow_z[3]", Double, 1, "3rd row of the sform", 0},
    {"slice_code", Int32, 1, "Slice timing order", 0, M::NiftiSlice},
    {"xyzt_units", Int32, 1, "Units of pixdim[1..4]", 0, M::NiftiUnits},
    {"intent_code", Int32, 1, "What the voxel values mean", 0, M::NiftiIntent},
    {"intent_name", Char, 16, "Name or meaning of the data", 0},
    {"dim_info", Int8, 1, "MRI slice ordering: freq, phase and slice dimensions", 0,
     M::NiftiDimInfo},
    {"unused_str", Char, 15, "Unused, to be padded with zeros", 0},
}};
}  // namespace nifti_catalogue_detail

inline constexpr TNifti1MetaData Nifti1MetaData =
    ComputeFieldOffsets(nifti_catalogue_detail::Nifti1Rows);
inline constexpr TNifti2MetaData Nifti2MetaData =
    ComputeFieldOffsets(nifti_catalogue_detail::Nifti2Rows);

// A count above the rows written would leave nameless rows of no bytes.
template <std::size_t N>
constexpr bool EveryRowNamed(const std::array<TAnalyzeMetaDataRec, N>& rows) {
    for (const auto& row : rows)
        if (row.Name.empty()) return false;
    return true;
}
static_assert(EveryRowNamed(Nifti1MetaData) && EveryRowNamed(Nifti2MetaData));
static_assert(CatalogueByteSize(Nifti1MetaData) == Nifti1HeaderSize,
              "the NIfTI-1 catalogue must cover the 348-byte header exactly");
static_assert(CatalogueByteSize(Nifti2MetaData) == Nifti2HeaderSize,
              "the NIfTI-2 catalogue must cover the 540-byte header exactly");

// Which catalogue names a header's bytes.
enum class TCatalogueKind : std::uint8_t { Analyze, Nifti1, Nifti2 };

constexpr std::span<const TAnalyzeMetaDataRec> CatalogueRows(TCatalogueKind kind) {
    switch (kind) {
        case TCatalogueKind::Nifti1:
            return Nifti1MetaData;
        case TCatalogueKind::Nifti2:
            return Nifti2MetaData;
        case TCatalogueKind::Analyze:
            break;
    }
    return AnalyzeMetaData;
}

constexpr std::int32_t CatalogueHeaderSize(TCatalogueKind kind) {
    return kind == TCatalogueKind::Nifti2 ? Nifti2HeaderSize : AnalyzeHeaderSize;
}

// A row by name, checked while compiling.
consteval const TAnalyzeMetaDataRec& NiftiRow(TCatalogueKind kind, std::string_view name) {
    const auto rows = CatalogueRows(kind);
    const std::size_t index = RowIndex(rows, name);
    if (index == rows.size()) throw "no catalogue field of that name";
    return rows[index];
}

// The names that --nifti shows, in the order of its columns: NIfTI-1's, then those that only
// NIfTI-2 has. A file's own catalogue lacks some of them.
inline constexpr std::int32_t NiftiNameCount = Nifti1FieldCount + 1;

constexpr std::array<std::string_view, NiftiNameCount> ComputeNiftiNames() {
    std::array<std::string_view, NiftiNameCount> names{};
    std::size_t count = 0;
    for (const auto& row : Nifti1MetaData) names[count++] = row.Name;
    for (const auto& row : Nifti2MetaData)
        if (RowIndex(Nifti1MetaData, row.Name) == Nifti1MetaData.size()) names[count++] = row.Name;
    if (count != names.size()) throw "NiftiNameCount is not the number of names of either";
    return names;
}

inline constexpr std::array<std::string_view, NiftiNameCount> NiftiNames = ComputeNiftiNames();

// ---- what the codes stand for, as nibabel names them

// Analyze's row of datatype `code` under the name that NIfTI-1 gives it.
// It walks the rows itself: GCC's UndefinedBehaviorSanitizer makes a pointer's test against null
// no constant expression, and these rows are made while compiling.
consteval TAnalyzeDataTypeInfo AnalyzeDataTypeNamed(std::int32_t code, std::string_view name) {
    for (TAnalyzeDataTypeInfo renamed : AnalyzeDataTypes)
        if (renamed.Code == code) {
            renamed.Name = name;
            return renamed;
        }
    throw "Analyze has no datatype of that code";
}

namespace nifti_catalogue_detail {
using enum TElementKind;
// float128 and complex256 keep the 16-byte float of the writer's machine, whose layout the
// header does not say.
inline constexpr std::array<TAnalyzeDataTypeInfo, 19> DataTypeRows{{
    AnalyzeDataTypeNamed(0, "none"),
    AnalyzeDataTypeNamed(1, "binary"),
    AnalyzeDataTypeNamed(2, "uint8"),
    AnalyzeDataTypeNamed(4, "int16"),
    AnalyzeDataTypeNamed(8, "int32"),
    AnalyzeDataTypeNamed(16, "float32"),
    AnalyzeDataTypeNamed(32, "complex64"),
    AnalyzeDataTypeNamed(64, "float64"),
    AnalyzeDataTypeNamed(128, "RGB"),
    AnalyzeDataTypeNamed(255, "all"),
    {256, "int8", 8, Signed},
    {512, "uint16", 16, Unsigned},
    {768, "uint32", 32, Unsigned},
    {1024, "int64", 64, Signed},
    {1280, "uint64", 64, Unsigned},
    {1536, "float128", 128, Float},
    {1792, "complex128", 128, Float, 2},
    {2048, "complex256", 256, Float, 2},
    {2304, "RGBA", 32, Unsigned, 4},
}};
}  // namespace nifti_catalogue_detail

// NIfTI-1's voxel data types; the first ten are Analyze's codes under NIfTI-1's names.
inline constexpr std::array<TAnalyzeDataTypeInfo, 19> NiftiDataTypes =
    nifti_catalogue_detail::DataTypeRows;
static_assert(ValuesFillTheirBits(NiftiDataTypes));

// The codes that NIfTI-1 adds to Analyze's, valid only in a header that names NIfTI.
inline constexpr std::span<const TAnalyzeDataTypeInfo> NiftiOnlyDataTypes =
    std::span(NiftiDataTypes).subspan(10);

// The row of datatype `code` as a header names it: Analyze's codes, and in a header whose magic
// names NIfTI also those that NIfTI-1 adds; null for a code of neither.
constexpr const TAnalyzeDataTypeInfo* HeaderDataType(std::int64_t code, bool nifti) {
    if (const auto* type = FindDataType(code, AnalyzeDataTypes)) return type;
    return nifti ? FindDataType(code, NiftiOnlyDataTypes) : nullptr;
}

struct TNiftiCodeName {
    std::int32_t Code;
    std::string_view Name;
};

// Every intent code that a header may hold: NIfTI-1's own, then those that FSL's tools write
// (their displacement fields and spline coefficients) and those of CIFTI-2, which nibabel
// names beside them; a code is valid where it has a row.
inline constexpr std::array<TNiftiCodeName, 59> NiftiIntentNames{{
    {0, "none"},
    {2, "correlation"},
    {3, "t test"},
    {4, "f test"},
    {5, "z score"},
    {6, "chi2"},
    {7, "beta"},
    {8, "binomial"},
    {9, "gamma"},
    {10, "poisson"},
    {11, "normal"},
    {12, "non central f test"},
    {13, "non central chi2"},
    {14, "logistic"},
    {15, "laplace"},
    {16, "uniform"},
    {17, "non central t test"},
    {18, "weibull"},
    {19, "chi"},
    {20, "inverse gaussian"},
    {21, "extreme value 1"},
    {22, "p value"},
    {23, "log p value"},
    {24, "log10 p value"},
    {1001, "estimate"},
    {1002, "label"},
    {1003, "neuroname"},
    {1004, "general matrix"},
    {1005, "symmetric matrix"},
    {1006, "displacement vector"},
    {1007, "vector"},
    {1008, "pointset"},
    {1009, "triangle"},
    {1010, "quaternion"},
    {1011, "dimensionless"},
    {2001, "time series"},
    {2002, "node index"},
    {2003, "rgb vector"},
    {2004, "rgba vector"},
    {2005, "shape"},
    {2006, "fnirt disp field"},
    {2007, "fnirt cubic spline coef"},
    {2008, "fnirt dct coef"},
    {2009, "fnirt quad spline coef"},
    {2016, "topup cubic spline coef"},
    {2017, "topup quad spline coef"},
    {2018, "topup field"},
    {3000, "ConnUnknown"},
    {3001, "ConnDense"},
    {3002, "ConnDenseSeries"},
    {3003, "ConnParcels"},
    {3004, "ConnParcelSries"},
    {3006, "ConnDenseScalar"},
    {3007, "ConnDenseLabel"},
    {3008, "ConnParcelScalr"},
    {3009, "ConnParcelDense"},
    {3010, "ConnDenseParcel"},
    {3011, "ConnPPSr"},
    {3012, "ConnPPSc"},
}};

// Blocks of intent codes that FSL and CIFTI-2 keep for themselves: a code in one is theirs, and
// so known, even where no row above names it yet (CIFTI-2 defines only some of its block).
struct TNiftiCodeBlock {
    std::int32_t First;
    std::int32_t Last;
    std::string_view Name;  // what a code of the block without a row of its own is called
};

inline constexpr std::array<TNiftiCodeBlock, 2> NiftiIntentBlocks{{
    {2006, 2018, "FSL"},
    {3000, 3099, "CIFTI-2"},
}};

// CIFTI-2 files are those whose intent code lies in its block.
inline constexpr const TNiftiCodeBlock& CiftiIntentBlock = NiftiIntentBlocks[1];

constexpr const TNiftiCodeBlock* NiftiIntentBlockOf(std::int64_t code) {
    for (const TNiftiCodeBlock& block : NiftiIntentBlocks)
        if (code >= block.First && code <= block.Last) return &block;
    return nullptr;
}

inline constexpr std::array<TNiftiCodeName, 7> NiftiSliceNames{{
    {0, "unknown"},
    {1, "sequential increasing"},
    {2, "sequential decreasing"},
    {3, "alternating increasing"},
    {4, "alternating decreasing"},
    {5, "alternating increasing 2"},
    {6, "alternating decreasing 2"},
}};

// qform_code and sform_code; 5 (template) came after the first four.
inline constexpr std::array<TNiftiCodeName, 6> NiftiXformNames{{
    {0, "unknown"},
    {1, "scanner"},
    {2, "aligned"},
    {3, "talairach"},
    {4, "mni"},
    {5, "template"},
}};
// Readers take a transform for set where its code lies in 1 to this one.
inline constexpr std::int64_t NiftiLastXformCode = NiftiXformNames.back().Code;

// xyzt_units packs a spatial unit in its low 3 bits and a time (or other) unit in the next 3.
inline constexpr std::uint32_t NiftiSpaceUnitMask = 0x07;
inline constexpr std::uint32_t NiftiTimeUnitMask = 0x38;
inline constexpr std::array<TNiftiCodeName, 4> NiftiSpaceUnitNames{{
    {0, "unknown"},
    {1, "meter"},
    {2, "mm"},
    {3, "micron"},
}};
inline constexpr std::array<TNiftiCodeName, 7> NiftiTimeUnitNames{{
    {0, "unknown"},
    {8, "sec"},
    {16, "msec"},
    {24, "usec"},
    {32, "hz"},
    {40, "ppm"},
    {48, "rads"},
}};

// dim_info packs three 2-bit dimension numbers (0: not given), lowest first.
inline constexpr std::array<std::string_view, 3> NiftiDimInfoParts{"freq", "phase", "slice"};
inline constexpr std::uint32_t NiftiDimInfoBits = 2;

constexpr std::string_view NiftiCodeName(std::span<const TNiftiCodeName> table, std::int64_t code) {
    for (const TNiftiCodeName& entry : table)
        if (entry.Code == code) return entry.Name;
    return {};
}

constexpr bool IsNiftiCode(std::span<const TNiftiCodeName> table, std::int64_t code) {
    for (const TNiftiCodeName& entry : table)
        if (entry.Code == code) return true;
    return false;
}

// Messages list a table's codes in runs, which needs them in order.
constexpr bool CodesAscend(std::span<const TNiftiCodeName> table) {
    for (std::size_t i = 1; i < table.size(); ++i)
        if (table[i].Code <= table[i - 1].Code) return false;
    return true;
}
static_assert(CodesAscend(NiftiIntentNames));
static_assert(CodesAscend(NiftiXformNames) && NiftiXformNames.front().Code == 0 &&
                  NiftiLastXformCode + 1 == std::ssize(NiftiXformNames),
              "the transform codes run from 0 without a gap, so that 1 to the last are all named");

// NIfTI-1's code fields lie inside Analyze's: qform_code across hist.orient and the first byte
// of hist.originator[0], sform_code across the rest of it and the first byte of originator[1],
// intent_code on dim.unused1, slice_code and xyzt_units in the last two bytes of dim.funused3.
static_assert(NiftiRow(TCatalogueKind::Nifti1, "qform_code").Offset ==
              AnalyzeMetaData[CatalogueIndex("hist.orient")].Offset);
static_assert(NiftiRow(TCatalogueKind::Nifti1, "intent_code").Offset ==
              AnalyzeMetaData[CatalogueIndex("dim.unused1")].Offset);
static_assert(NiftiRow(TCatalogueKind::Nifti1, "scl_slope").Offset ==
              AnalyzeMetaData[CatalogueIndex("dim.funused1")].Offset);
static_assert(NiftiRow(TCatalogueKind::Nifti1, "magic").Offset == NiftiMagicOffset);
static_assert(NiftiRow(TCatalogueKind::Nifti2, "magic").Offset == Nifti2MagicOffset);
