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

std::optional<std::size_t> THeaderColumns::RowOf(const THeaderView& view,
                                                 std::size_t column) const {
    if (naming_ == TColumnNaming::Analyze) return column;
    if (IsDerived(column)) return std::nullopt;
    return view.RowOfName(column);
}

std::size_t THeaderColumns::ColumnOfRow(const THeaderView& view, std::size_t row) const {
    return naming_ == TColumnNaming::Analyze ? row : view.NameOfRow(row);
}

bool THeaderColumns::IsDerived(std::size_t column) const {
    return naming_ == TColumnNaming::Nifti && column >= static_cast<std::size_t>(NiftiNameCount);
}

const THeaderColumns& ColumnsNamed(bool nifti) {
    static constexpr THeaderColumns kAnalyze(TColumnNaming::Analyze);
    static constexpr THeaderColumns kNifti(TColumnNaming::Nifti);
    return nifti ? kNifti : kAnalyze;
}
