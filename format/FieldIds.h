#pragma once
// A field named once for every format: its row in the catalogue of each header, found while
// compiling. A reader of any header reaches the field through its id without a look-up by name,
// and a misspelt name fails the build. Standard library only.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "NiftiCatalogue.h"

inline constexpr std::uint8_t kNoFieldRow = 0xFF;
static_assert(AnalyzeFieldCount < kNoFieldRow && Nifti1FieldCount < kNoFieldRow &&
              Nifti2FieldCount < kNoFieldRow);

// A 348-byte header (Analyze 7.5 or NIfTI-1) is read through the catalogue that names the field,
// Analyze's or NIfTI-1's: both describe the same bytes. A NIfTI-2 header is read through its own
// rows, and a field that it lacks has no row there.
struct TFieldId {
    TCatalogueKind Short = TCatalogueKind::Analyze;
    std::uint8_t ShortRow = kNoFieldRow;
    std::uint8_t Nifti2Row = kNoFieldRow;

    // The field's row in a header of `kind`'s bytes (Analyze's and NIfTI-1's are one), or null.
    constexpr const TAnalyzeMetaDataRec* Row(TCatalogueKind kind) const {
        const bool wide = kind == TCatalogueKind::Nifti2;
        const std::uint8_t row = wide ? Nifti2Row : ShortRow;
        if (row == kNoFieldRow) return nullptr;
        return &CatalogueRows(wide ? TCatalogueKind::Nifti2 : Short)[row];
    }
    // The name that findings give the field: its name in the 348-byte catalogue that names it.
    constexpr std::string_view Name() const { return CatalogueRows(Short)[ShortRow].Name; }
};

namespace field_id_detail {
consteval std::uint8_t RowOf(TCatalogueKind kind, std::string_view name) {
    const auto rows = CatalogueRows(kind);
    const std::size_t row = RowIndex(rows, name);
    if (row == rows.size()) throw "no catalogue field of that name";
    return static_cast<std::uint8_t>(row);
}

// "ARRAY[i]", made while compiling; the catalogues list elements 0 to 7 at most.
struct TElementName {
    std::array<char, 32> Chars{};
    std::size_t Size = 0;
    constexpr std::string_view View() const { return {Chars.data(), Size}; }
};

// constexpr, not consteval: clang 14 refuses a consteval call that initialises a local of a
// consteval function template.
constexpr TElementName ElementName(std::string_view array, std::size_t element) {
    if (element > 9 || array.size() + 3 > TElementName{}.Chars.size())
        throw "no catalogue names such an element";
    TElementName name;
    for (const char letter : array) name.Chars[name.Size++] = letter;
    name.Chars[name.Size++] = '[';
    name.Chars[name.Size++] = static_cast<char>('0' + element);
    name.Chars[name.Size++] = ']';
    return name;
}
}  // namespace field_id_detail

// A field by its Analyze name, which NIfTI-2 has under `nifti2` ("dim.funused1" is NIfTI-2's
// scl_slope) or, with no second name, lacks.
consteval TFieldId AnalyzeField(std::string_view analyze, std::string_view nifti2 = {}) {
    TFieldId id;
    id.Short = TCatalogueKind::Analyze;
    id.ShortRow = field_id_detail::RowOf(TCatalogueKind::Analyze, analyze);
    if (!nifti2.empty()) id.Nifti2Row = field_id_detail::RowOf(TCatalogueKind::Nifti2, nifti2);
    return id;
}

// A field by the name that both NIfTI catalogues give it.
consteval TFieldId NiftiField(std::string_view name) {
    TFieldId id;
    id.Short = TCatalogueKind::Nifti1;
    id.ShortRow = field_id_detail::RowOf(TCatalogueKind::Nifti1, name);
    id.Nifti2Row = field_id_detail::RowOf(TCatalogueKind::Nifti2, name);
    return id;
}

// The ids of elements 0 to N-1 of an array that the catalogues list one element per row:
// NiftiElements<8>("pixdim") for pixdim[0] to pixdim[7].
template <std::size_t N>
consteval std::array<TFieldId, N> NiftiElements(std::string_view array) {
    std::array<TFieldId, N> ids{};
    for (std::size_t i = 0; i < N; ++i)
        ids[i] = NiftiField(field_id_detail::ElementName(array, i).View());
    return ids;
}

// The same for an Analyze array ("dim.dim") whose elements NIfTI-2 has under the name without
// the struct's prefix ("dim[0]"), or, where `nifti2` is false, lacks.
template <std::size_t N>
consteval std::array<TFieldId, N> AnalyzeElements(std::string_view array, bool nifti2) {
    std::array<TFieldId, N> ids{};
    const std::size_t prefix = array.find('.') + 1;
    for (std::size_t i = 0; i < N; ++i) {
        const field_id_detail::TElementName name = field_id_detail::ElementName(array, i);
        ids[i] =
            AnalyzeField(name.View(), nifti2 ? name.View().substr(prefix) : std::string_view{});
    }
    return ids;
}

// The fields that every reader of a header's geometry asks for, under NIfTI's names.
namespace nifti_field {
inline constexpr auto Dim = NiftiElements<8>("dim");
inline constexpr auto Pixdim = NiftiElements<8>("pixdim");
inline constexpr std::array<TFieldId, 3> Quatern{NiftiField("quatern_b"), NiftiField("quatern_c"),
                                                 NiftiField("quatern_d")};
inline constexpr std::array<TFieldId, 3> Qoffset{NiftiField("qoffset_x"), NiftiField("qoffset_y"),
                                                 NiftiField("qoffset_z")};
inline constexpr std::array<std::array<TFieldId, 4>, 3> Srow{
    NiftiElements<4>("srow_x"), NiftiElements<4>("srow_y"), NiftiElements<4>("srow_z")};
inline constexpr TFieldId QformCode = NiftiField("qform_code");
inline constexpr TFieldId SformCode = NiftiField("sform_code");
inline constexpr TFieldId IntentCode = NiftiField("intent_code");
inline constexpr TFieldId SliceCode = NiftiField("slice_code");
inline constexpr TFieldId XyztUnits = NiftiField("xyzt_units");
inline constexpr TFieldId SclSlope = NiftiField("scl_slope");
inline constexpr TFieldId SclInter = NiftiField("scl_inter");
inline constexpr TFieldId VoxOffset = NiftiField("vox_offset");
inline constexpr TFieldId Descrip = NiftiField("descrip");
inline constexpr TFieldId Magic = NiftiField("magic");
}  // namespace nifti_field
