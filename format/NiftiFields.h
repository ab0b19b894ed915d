#pragma once
// The NIfTI-1 code fields that the Analyze-named checks and repairs read: int16s that lie across
// Analyze's hist.orient and hist.originator[0..1], taken from the NIfTI-1 catalogue.

#include <array>

#include "NiftiCatalogue.h"

// Without the code names that --nifti shows: Analyze-named output shows the number alone.
consteval TAnalyzeMetaDataRec BareNumber(TAnalyzeMetaDataRec row) {
    row.Meaning = TValueMeaning::None;
    return row;
}

inline constexpr std::array<TAnalyzeMetaDataRec, 2> NiftiXformCodeFields{
    BareNumber(NiftiRow(TCatalogueKind::Nifti1, "qform_code")),
    BareNumber(NiftiRow(TCatalogueKind::Nifti1, "sform_code"))};
