#pragma once
// A loaded header as one view whatever its format: the rows of its catalogue (Analyze 7.5's,
// NIfTI-1's or NIfTI-2's), each field's value by row or by a field id resolved while compiling,
// and the columns derived from the fields: the qform and the sform as 4x4 matrices in double and
// the direction in which each voxel axis points. Standard library only.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "FieldIds.h"
#include "FileFormats.h"
#include "HeaderLoader.h"
#include "NiftiCatalogue.h"

// The names that --nifti shows and --fields takes: NiftiNames, then the columns of the
// transforms (qform_orientation, sform_orientation, qform[0][0] ... sform[2][3]).
inline constexpr std::int32_t NiftiTransformColumnCount = 2 + 2 * 12;
inline constexpr std::int32_t NiftiColumnCount = NiftiNameCount + NiftiTransformColumnCount;

std::span<const std::string_view> NiftiColumnNames();

namespace header_view_detail {
inline constexpr std::size_t kNoRow = std::numeric_limits<std::size_t>::max();

// For each of NiftiNames, its row in `kind`'s catalogue, or kNoRow.
constexpr std::array<std::size_t, NiftiNameCount> RowsOfNames(TCatalogueKind kind) {
    std::array<std::size_t, NiftiNameCount> rows{};
    const auto catalogue = CatalogueRows(kind);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t row = RowIndex(catalogue, NiftiNames[i]);
        rows[i] = row == catalogue.size() ? kNoRow : row;
    }
    return rows;
}

inline constexpr auto kNifti1RowsOfNames = RowsOfNames(TCatalogueKind::Nifti1);
inline constexpr auto kNifti2RowsOfNames = RowsOfNames(TCatalogueKind::Nifti2);

template <std::size_t N>
constexpr std::array<std::size_t, N> NamesOfRows(const std::array<TAnalyzeMetaDataRec, N>& rows) {
    std::array<std::size_t, N> names{};
    for (std::size_t i = 0; i < N; ++i) {
        names[i] = NiftiNames.size();
        for (std::size_t j = 0; j < NiftiNames.size(); ++j)
            if (NiftiNames[j] == rows[i].Name) names[i] = j;
    }
    return names;
}

inline constexpr auto kNifti1NamesOfRows = NamesOfRows(Nifti1MetaData);
inline constexpr auto kNifti2NamesOfRows = NamesOfRows(Nifti2MetaData);

}  // namespace header_view_detail

struct THeaderView {
    TCatalogueKind Kind = TCatalogueKind::Nifti1;
    TMemoryLayout Layout = TMemoryLayout::None;
    TNifti2HeaderBytes Bytes{};  // a 348-byte header uses the first 348

    std::span<const TAnalyzeMetaDataRec> Rows() const { return CatalogueRows(Kind); }
    TFieldValue Value(std::size_t row) const;
    // The field `id` names, where this header has it; a blank char value where it has none.
    TFieldValue Value(TFieldId id) const;
    // The row of field `id` in this header's bytes, or null where it has none.
    const TAnalyzeMetaDataRec* Row(TFieldId id) const { return id.Row(Kind); }
    // The row of NiftiNames[name] in this view's catalogue, or nothing where it has none.
    // Inline: a table writes a cell of every header through it.
    std::optional<std::size_t> RowOfName(std::size_t name) const {
        using namespace header_view_detail;
        const std::size_t row =
            (Kind == TCatalogueKind::Nifti2 ? kNifti2RowsOfNames : kNifti1RowsOfNames)[name];
        if (row == kNoRow) return std::nullopt;
        return row;
    }
    // The index in NiftiNames of this view's row `row`.
    std::size_t NameOfRow(std::size_t row) const {
        using namespace header_view_detail;
        return Kind == TCatalogueKind::Nifti2 ? kNifti2NamesOfRows[row] : kNifti1NamesOfRows[row];
    }
    // The magic of the header: without one a reader takes the header for Analyze 7.5, whose
    // bytes where NIfTI keeps its transforms mean other things.
    TNiftiMagic Magic() const;
    bool HasNiftiMagic() const { return Magic() != TNiftiMagic::None; }
};

// The header under NIfTI names: NIfTI-2's catalogue for a NIfTI-2 header, NIfTI-1's for any other
// (an Analyze 7.5 header shows its bytes as a NIfTI-1 reader takes them).
THeaderView NiftiViewOf(const TAnalyzeHeaderLoader& loader);

using TMatrix3 = std::array<std::array<double, 3>, 3>;
using TMatrix4 = std::array<std::array<double, 4>, 4>;

struct TNiftiTransform {
    std::int64_t Code = 0;
    // A code of 1..5 in a header with a NIfTI magic: readers take any other code as 0, and an
    // Analyze header has no transform. Affine and Orientation are left empty otherwise.
    bool Set = false;
    TMatrix4 Affine{};
    std::string Orientation;  // three letters
};

struct TNiftiTransforms {
    TNiftiTransform Qform;
    TNiftiTransform Sform;
};

// A voxel size as readers take pixdim[1..3]: its magnitude, and 1 for 0, as nibabel repairs a
// header it loads; a size that is not finite is left to show that it is not.
double ReaderVoxelSize(double pixdim);

// The qform as nibabel's get_qform makes it of a header it loaded: the rotation of the
// quaternion (b, c, d, and a from 1 - b² - c² - d², taken as 0 when that is below zero), the
// voxel sizes of pixdim[1..3] as ReaderVoxelSize takes them, the last times qfac (pixdim[0], -1
// when negative and 1 otherwise), and qoffset.
TMatrix4 QformMatrix(const THeaderView& view);
// srow_x, srow_y and srow_z over 0 0 0 1.
TMatrix4 SformMatrix(const THeaderView& view);
TNiftiTransforms TransformsOf(const THeaderView& view);

// The nearest orthonormal matrix to `m` with its columns scaled to unit length (the U V^T of
// its singular value decomposition, dropping singular values below rounding), as nibabel's
// io_orientation takes it.
TMatrix3 NearestOrthonormal(const TMatrix3& m);
// The RAS+ letter of each voxel axis, nibabel's aff2axcodes: "LAS" for diag(-2, 3, 4), of the
// 3x3 part alone ("???" where that is not finite). An axis that no world axis is left for shows
// '?'.
std::string OrientationLetters(const TMatrix4& affine);

TMatrix3 Upper3(const TMatrix4& affine);
double Determinant(const TMatrix3& m);

// The text of transform column `column` of NiftiColumnNames() (past NiftiNames): the letters, or
// one matrix entry; empty for a transform that is not set.
void AppendTransformColumnText(std::string& out, const TNiftiTransforms& transforms,
                               std::size_t column);

// The name a transform code shows: "1 = scanner".
std::string XformCodeText(std::int64_t code);
// A matrix entry as written everywhere: the shortest decimal that reads back the same double.
void AppendMatrixNumber(std::string& out, double value);
