#pragma once
// The column spaces that the writers, the comparison of headers and --fields index: a column is
// a name, read from any header through the header's view, or derived from its fields. The
// Analyze space is Analyze 7.5's 61 rows, read from the first 348 bytes of any header; the NIfTI
// space is NiftiNames, read through each header's own NIfTI catalogue (a NIfTI-2 header's
// through NIfTI-2's), then the columns of its transforms. Standard library only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "HeaderLoader.h"
#include "NiftiView.h"

enum class TColumnNaming : std::uint8_t { Analyze, Nifti };

class THeaderColumns {
public:
    explicit constexpr THeaderColumns(TColumnNaming naming) : naming_(naming) {}

    TColumnNaming Naming() const { return naming_; }
    std::span<const std::string_view> Names() const;
    // The view through which this space reads `loader`'s header.
    THeaderView ViewOf(const TAnalyzeHeaderLoader& loader) const;
    // The row of column `column` in `view`'s catalogue; nothing for a derived column or a name
    // that the catalogue lacks. Inline, as the view's look-ups: every cell of a table asks.
    std::optional<std::size_t> RowOf(const THeaderView& view, std::size_t column) const {
        if (naming_ == TColumnNaming::Analyze) return column;
        if (IsDerived(column)) return std::nullopt;
        return view.RowOfName(column);
    }
    // The column of `view`'s row `row`.
    std::size_t ColumnOfRow(const THeaderView& view, std::size_t row) const {
        return naming_ == TColumnNaming::Analyze ? row : view.NameOfRow(row);
    }
    // The columns made from the transforms rather than read (the NIfTI space's last ones).
    bool IsDerived(std::size_t column) const {
        return naming_ == TColumnNaming::Nifti &&
               column >= static_cast<std::size_t>(NiftiNameCount);
    }
    bool HasTransforms() const { return naming_ == TColumnNaming::Nifti; }

private:
    TColumnNaming naming_;
};

// The space of a run: NIfTI names with --nifti, Analyze's otherwise.
const THeaderColumns& ColumnsNamed(bool nifti);
// The space a header is shown in when the run names none: its own format's, NIfTI names for a
// NIfTI-2 header or one that loaded with a NIfTI-1 magic.
const THeaderColumns& OwnColumns(const TAnalyzeHeaderLoader& loader);
