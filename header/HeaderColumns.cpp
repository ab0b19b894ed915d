/*
 * Picks the set of column names a table is indexed by and builds the view through which a header
 * is read under it: Analyze's own rows over the first 348 bytes, or the header's NIfTI view.
 */
#include "HeaderColumns.h"

#include <algorithm>

#include "FieldSelection.h"

std::span<const std::string_view> THeaderColumns::Names() const {
    return naming_ == TColumnNaming::Nifti ? NiftiColumnNames() : AnalyzeFieldNames();
}

THeaderView THeaderColumns::ViewOf(const TAnalyzeHeaderLoader& loader) const {
    if (naming_ == TColumnNaming::Nifti) return NiftiViewOf(loader);
    THeaderView view;
    view.Kind = TCatalogueKind::Analyze;
    view.Layout = loader.Layout;
    std::copy(loader.HeaderBytes.begin(), loader.HeaderBytes.end(), view.Bytes.begin());
    return view;
}

const THeaderColumns& OwnColumns(const TAnalyzeHeaderLoader& loader) {
    // Layout can survive from an earlier load, so the status is tested before a view is built on
    // it.
    if (loader.Status != TLoadStatus::OK) return ColumnsNamed(false);
    const THeaderView view = NiftiViewOf(loader);
    return ColumnsNamed(view.Kind == TCatalogueKind::Nifti2 || view.HasNiftiMagic());
}

const THeaderColumns& ColumnsNamed(bool nifti) {
    static constexpr THeaderColumns kAnalyze(TColumnNaming::Analyze);
    static constexpr THeaderColumns kNifti(TColumnNaming::Nifti);
    return nifti ? kNifti : kAnalyze;
}
