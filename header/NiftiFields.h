#pragma once
// NIfTI-1 facts that Analyze's catalogue lacks, shared by the checks and the repairs: the voxel
// data type codes that NIfTI-1 adds, and its two transform codes, int16s that lie where Analyze
// has hist.orient and hist.originator[0..1] (qform_code covers hist.orient and the first byte of
// hist.originator[0], sform_code the rest of that one and the first byte of originator[1]).

#include <array>
#include <cstdint>

#include "AnalyzeCatalogue.h"

// Valid only in a header that names NIfTI-1.
inline constexpr std::array<TAnalyzeDataTypeInfo, 9> NiftiDataTypes{{
    {256, "int8", 8},
    {512, "uint16", 16},
    {768, "uint32", 32},
    {1024, "int64", 64},
    {1280, "uint64", 64},
    {1536, "float128", 128},
    {1792, "complex128", 128},
    {2048, "complex256", 256},
    {2304, "RGBA", 32},
}};

inline constexpr std::array<TAnalyzeMetaDataRec, 2> NiftiXformCodeFields{{
    {"qform_code", TAnalyzeValueType::Int16, 1, "NIfTI-1: what the quaternion maps to", 252},
    {"sform_code", TAnalyzeValueType::Int16, 1, "NIfTI-1: what srow_x/y/z map to", 254},
}};

// NIFTI_XFORM_TEMPLATE_OTHER, added to the standard after the first four.
inline constexpr std::int64_t NiftiLastXformCode = 5;

static_assert(AnalyzeMetaData[CatalogueIndex("hist.orient")].Offset ==
              NiftiXformCodeFields[0].Offset);
