/*
 * Compares several headers and gives a row only for what differs: load status, memory layout, then
 * the asked-for fields. ForEachDiffRow compares status over all headers and the rest over those
 * that loaded, taking the first as the reference. Values come through CellValue, which hides
 * whether a header is read as Analyze or NIfTI, and SameFieldValue judges them by their bits. A
 * differing field's row also records how precisely its singles must be written, so that
 * DiffCellText, called later for each header, does not show different reals as the same text.
 */
#include "HeaderDiff.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "HeaderReport.h"
#include "SingleText.h"

namespace {

constexpr std::uint32_t kExponentBits = 0x7F800000;
constexpr std::uint32_t kFractionBits = 0x007FFFFF;

// The sign bit plays no part: 0x7FC00000 and 0xFFC00000 are both NaN, while 0x7F800000, with no
// fraction bit set, is infinity.
bool IsNaN(std::uint32_t bits) {
    return (bits & kExponentBits) == kExponentBits && (bits & kFractionBits) != 0;
}

using THeaderPlaces = std::vector<std::size_t>;

// Places are indexes into `headers`, in ascending order, so the first loaded header becomes the
// reference in AnyDiffers.
THeaderPlaces LoadedPlaces(const TComparedHeaders& headers) {
    THeaderPlaces places;
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (headers[i].Status == TLoadStatus::OK) places.push_back(i);
    return places;
}

THeaderPlaces EveryPlace(const TComparedHeaders& headers) {
    THeaderPlaces places(headers.size());
    for (std::size_t i = 0; i < places.size(); ++i) places[i] = i;
    return places;
}

// Each compared header against the first: enough, since equality is transitive (a NaN equals
// only NaNs).
template <typename Same>
bool AnyDiffers(const THeaderPlaces& places, Same same) {
    // With no place or a single one nothing differs. The first place is also compared with itself,
    // so `same` must hold for a value and itself, which a plain == on NaN would not.
    return !places.empty() && std::any_of(places.begin(), places.end(), [&](std::size_t place) {
        return !same(places.front(), place);
    });
}

bool IsReal(const TFieldValue& value) {
    return value.Kind == TFieldValueKind::Single || value.Kind == TFieldValueKind::Double;
}

// A real as the double it is or widens to, by its bits: the key under which a single and a
// double of the same value meet.
std::uint64_t WideBits(const TFieldValue& value) {
    // Single 0.5 and double 0.5 both give 0x3FE0000000000000, whereas 0 and -0 get different keys
    // because the sign bit is kept.
    return std::bit_cast<std::uint64_t>(value.Real());
}

// How precisely a row's singles are written: as every report writes them, by their shortest
// decimals, or by the shortest decimals of the doubles they widen to.
enum class TSinglePrecision : std::uint8_t { Shown, Shortest, Widened };

// The text of a finite or infinite real at `precision`; NaN keeps its shown text, which no other
// value shares.
std::string RealText(const TComparedValue& cell, TSinglePrecision precision) {
    const TFieldValue& value = cell.Value;
    // Doubles and infinities skip this branch and keep their shown text at any precision. For the
    // single nearest 0.1, Shortest gives 0.1 and Widened 0.10000000149011612.
    if (value.Kind == TFieldValueKind::Single && precision != TSinglePrecision::Shown &&
        std::isfinite(value.Real())) {
        if (precision == TSinglePrecision::Widened) return DecimalText(value.Real());
        return DecimalText(value.Single());
    }
    return FieldText(*cell.Row, value);
}

// True when two different reals of the row would show the same text at `precision`. Neighbours
// in value order do not tell it: 0 and 1e-45 show alike with -0 between them. So the texts of
// all distinct values are compared.
bool HidesDifference(const std::vector<TComparedValue>& reals, TSinglePrecision precision) {
    std::vector<std::pair<std::uint64_t, std::size_t>> distinct;
    // NaNs stay out because they count as equal to each other: two with different bits would share
    // a text and force a wider precision for nothing.
    for (std::size_t i = 0; i < reals.size(); ++i)
        if (!std::isnan(reals[i].Value.Real())) distinct.emplace_back(WideBits(reals[i].Value), i);
    // The order by bits is not numeric order; it only brings equal values together, so that one
    // index into `reals` is kept for each. Without this, two headers with the same value would
    // look like a clash of texts.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   distinct.end());
    std::vector<std::string> texts;
    texts.reserve(distinct.size());
    for (const auto& [bits, at] : distinct) texts.push_back(RealText(reals[at], precision));
    std::sort(texts.begin(), texts.end());
    return std::adjacent_find(texts.begin(), texts.end()) != texts.end();
}

// The least precision at which every distinct single of the row shows a text of its own: at
// the widest, distinct doubles have distinct shortest texts.
TSinglePrecision SinglePrecision(const TComparedHeaders& headers, const THeaderPlaces& places,
                                 const TDiffRow& row) {
    std::vector<TComparedValue> reals;
    bool anySingle = false;
    for (std::size_t place : places) {
        std::optional<TComparedValue> cell = CellValue(headers[place], row);
        // A cell without a Row is a derived transform text, which has no number to be precise
        // about.
        if (!cell || !cell->Row || !IsReal(cell->Value)) continue;
        anySingle = anySingle || cell->Value.Kind == TFieldValueKind::Single;
        reals.push_back(*cell);
    }
    if (!anySingle) return TSinglePrecision::Shown;
    // The widest precision is the fallback and needs no test. A single nearest 0.1 beside a double
    // 0.1 may need it: the single's shortest decimals are 0.1, but its widened ones are
    // 0.10000000149011612.
    for (const TSinglePrecision precision : {TSinglePrecision::Shown, TSinglePrecision::Shortest})
        if (!HidesDifference(reals, precision)) return precision;
    return TSinglePrecision::Widened;
}

// The headers that hold the row's field: a NIfTI name that a header's format lacks is not
// compared, as the format's own rows (sizeof_hdr, magic) already tell the formats apart.
THeaderPlaces HoldingPlaces(const TComparedHeaders& headers, const THeaderPlaces& places,
                            const TDiffRow& row) {
    // An Analyze header has a value for each catalogue row, so no place needs dropping there. For
    // NIfTI, a name held by fewer than two headers leaves nothing to compare and gives no row.
    if (row.Kind != TDiffRowKind::NiftiField) return places;
    THeaderPlaces holding;
    for (std::size_t place : places)
        if (CellValue(headers[place], row)) holding.push_back(place);
    return holding;
}

std::optional<TDiffRow> StatusDiffRow(const TComparedHeaders& headers,
                                      const THeaderPlaces& places) {
    if (!AnyDiffers(places, [&](std::size_t a, std::size_t b) {
            return headers[a].Status == headers[b].Status;
        }))
        return std::nullopt;
    TDiffRow row;
    row.Kind = TDiffRowKind::Status;
    return row;
}

// Expects loaded places only, in step with DiffCellText, which gives no layout text for a header
// that did not load.
std::optional<TDiffRow> LayoutDiffRow(const TComparedHeaders& headers,
                                      const THeaderPlaces& places) {
    if (!AnyDiffers(places, [&](std::size_t a, std::size_t b) {
            return headers[a].Layout == headers[b].Layout;
        }))
        return std::nullopt;
    TDiffRow row;
    row.Kind = TDiffRowKind::Layout;
    return row;
}

std::optional<TDiffRow> FieldDiffRow(const TComparedHeaders& headers, const THeaderPlaces& places,
                                     TDiffRowKind kind, std::int32_t field) {
    // Kind and Field must be set before HoldingPlaces and CellValue, which read them from the row.
    TDiffRow row;
    row.Kind = kind;
    row.Field = field;
    const THeaderPlaces holding = HoldingPlaces(headers, places, row);
    // The cells are dereferenced unchecked: HoldingPlaces has dropped the NIfTI headers without
    // one, and an Analyze header gives one for any row. This relies on all headers being made with
    // the same `nifti` choice.
    if (!AnyDiffers(holding, [&](std::size_t a, std::size_t b) {
            return SameFieldValue(CellValue(headers[a], row)->Value,
                                  CellValue(headers[b], row)->Value);
        }))
        return std::nullopt;
    const TSinglePrecision precision = SinglePrecision(headers, holding, row);
    // Widened implies Shortest, since DiffCellText looks at Widened only once Shortest is set.
    row.Shortest = precision != TSinglePrecision::Shown;
    row.Widened = precision == TSinglePrecision::Widened;
    return row;
}

}  // namespace

// Only for Field and NiftiField rows, whose Field is a column in the header's own space; status
// and layout rows must be handled before this call.
std::optional<TComparedValue> CellValue(const TComparedHeader& header, const TDiffRow& row) {
    return header.Cell(static_cast<std::size_t>(row.Field));
}

// An empty result means just one thing: the NIfTI header's format lacks the column.
std::optional<TComparedValue> TComparedHeader::Cell(std::size_t column) const {
    if (!Nifti) {
        // Analyze's space, whose column is the catalogue's row, read from the bytes kept.
        const TAnalyzeMetaDataRec& row = AnalyzeMetaData[column];
        return TComparedValue{&row, DecodeField(Bytes, Layout, row)};
    }
    const THeaderColumns& columns = Columns();
    const THeaderView& view = Nifti->View;
    if (!columns.IsDerived(column)) {
        const std::optional<std::size_t> row = columns.RowOf(view, column);
        if (!row) return std::nullopt;
        return TComparedValue{&view.Rows()[*row], view.Value(*row)};
    }
    // All transform texts are made at the first request for one and kept in the object that copies
    // of this header share. Although the method is const, that first request writes, so two
    // threads must not make it at once.
    if (!Nifti->TransformTexts) {
        const TNiftiTransforms transforms = TransformsOf(view);
        auto& texts = Nifti->TransformTexts.emplace();
        for (std::size_t i = 0; i < texts.size(); ++i)
            AppendTransformColumnText(texts[i], transforms, NiftiNameCount + i);
    }
    // A transform that is not set is an empty text, compared as any other.
    const std::string& text = (*Nifti->TransformTexts)[column - NiftiNameCount];
    // Row is left unset, which is how SinglePrecision, DiffCellText and DiffRowOffset tell this
    // text from a stored field.
    TComparedValue cell;
    cell.Value.Kind = TFieldValueKind::Chars;
    cell.Value.Bytes = text;
    return cell;
}

// A failed load is turned into a header too, so that its status can be compared; the users of its
// fields check Status first. Whether Nifti is set decides which column space Cell reads.
TComparedHeader ComparedHeader(const TAnalyzeHeaderLoader& loader, bool nifti) {
    TComparedHeader header{loader.Status, loader.Layout, loader.HeaderBytes, nullptr};
    if (nifti) {
        auto compared = std::make_shared<TComparedNifti>();
        compared->View = NiftiViewOf(loader);
        header.Nifti = std::move(compared);
    }
    return header;
}

// Gives no text for a field the header lacks, nor for anything but the status of a header that did
// not load.
std::optional<std::string> DiffCellText(const TComparedHeader& header, const TDiffRow& row) {
    switch (row.Kind) {
        case TDiffRowKind::Status:
            return LoadStatusName(header.Status);
        case TDiffRowKind::Layout:
            if (header.Status != TLoadStatus::OK) return std::nullopt;
            return MemoryLayoutName(header.Layout);
        case TDiffRowKind::Field:
        case TDiffRowKind::NiftiField:
            break;
    }
    if (header.Status != TLoadStatus::OK) return std::nullopt;
    const std::optional<TComparedValue> cell = CellValue(header, row);
    if (!cell) return std::nullopt;
    if (!cell->Row) return std::string(cell->Value.Bytes);
    // Only singles follow the row's precision; a double in the same row takes the ordinary display
    // text below.
    if (row.Shortest && cell->Value.Kind == TFieldValueKind::Single)
        return RealText(*cell,
                        row.Widened ? TSinglePrecision::Widened : TSinglePrecision::Shortest);
    std::string text;
    AppendFieldDisplayText(text, *cell->Row, cell->Value);
    return text;
}

std::string_view DiffRowName(const TDiffRow& row) {
    switch (row.Kind) {
        case TDiffRowKind::Status:
            return "status";
        case TDiffRowKind::Layout:
            return "layout";
        case TDiffRowKind::Field:
        case TDiffRowKind::NiftiField:
            break;
    }
    // The same Field number names different columns in the two spaces, so the kind picks the list.
    return ColumnsNamed(row.Kind == TDiffRowKind::NiftiField)
        .Names()[static_cast<std::size_t>(row.Field)];
}

std::optional<std::int32_t> DiffRowOffset(const TComparedHeaders& headers, const TDiffRow& row) {
    if (row.Kind == TDiffRowKind::Field)
        return AnalyzeMetaData[static_cast<std::size_t>(row.Field)].Offset;
    if (row.Kind != TDiffRowKind::NiftiField) return std::nullopt;
    // An offset is given only if the loaded headers that hold the field agree on it. With `dim` at
    // 40 in a NIfTI-1 header and at 16 in a NIfTI-2 one, there is none.
    std::optional<std::int32_t> offset;
    for (const TComparedHeader& header : headers) {
        if (header.Status != TLoadStatus::OK) continue;
        const std::optional<TComparedValue> cell = CellValue(header, row);
        if (!cell || !cell->Row) continue;
        if (offset && *offset != cell->Row->Offset) return std::nullopt;
        offset = cell->Row->Offset;
    }
    return offset;
}

// Equality is by bits, not by ==: 0 and -0 differ, and any NaN equals any other. AnyDiffers needs
// this to be transitive, as it compares with the first header only. Different kinds can be equal
// only when both are reals, as with single 0.5 and double 0.5.
bool SameFieldValue(const TFieldValue& a, const TFieldValue& b) {
    if (a.Kind != b.Kind) {
        if (!IsReal(a) || !IsReal(b)) return false;
        return WideBits(a) == WideBits(b) || (std::isnan(a.Real()) && std::isnan(b.Real()));
    }
    switch (a.Kind) {
        case TFieldValueKind::Chars:
        case TFieldValueKind::Bytes:
            return a.Bytes == b.Bytes;
        case TFieldValueKind::Integer:
            return a.Integer == b.Integer;
        case TFieldValueKind::Double:
            return a.Bits == b.Bits || (std::isnan(a.Double()) && std::isnan(b.Double()));
        case TFieldValueKind::Single:
            break;
    }
    // A single's pattern is in the low 32 bits of Bits, so it is tested here without widening.
    const auto bitsA = static_cast<std::uint32_t>(a.Bits);
    const auto bitsB = static_cast<std::uint32_t>(b.Bits);
    return bitsA == bitsB || (IsNaN(bitsA) && IsNaN(bitsB));
}

// Rows come in a fixed order: status, layout, then the fields as listed in `fields`. With fewer
// than two loaded headers only the status can give a row. The row handed to `each` lives only for
// that call, so a caller that keeps it must copy it.
void ForEachDiffRow(const TComparedHeaders& headers, const TFieldIndexes& fields,
                    const std::function<void(const TDiffRow&)>& each) {
    const auto give = [&each](const std::optional<TDiffRow>& row) {
        if (row) each(*row);
    };
    if (headers.size() < 2) return;
    give(StatusDiffRow(headers, EveryPlace(headers)));
    const THeaderPlaces loaded = LoadedPlaces(headers);
    if (loaded.size() < 2) return;
    give(LayoutDiffRow(headers, loaded));
    // The first loaded header decides the space for the whole run, so headers read as Analyze and
    // as NIfTI must not be mixed.
    const TDiffRowKind kind =
        headers[loaded.front()].Nifti ? TDiffRowKind::NiftiField : TDiffRowKind::Field;
    for (const std::int32_t field : fields) give(FieldDiffRow(headers, loaded, kind, field));
}

std::vector<TDiffRow> DiffHeaders(const TComparedHeaders& headers, const TFieldIndexes& fields) {
    std::vector<TDiffRow> rows;
    ForEachDiffRow(headers, fields, [&](const TDiffRow& found) {
        TDiffRow& row = rows.emplace_back(found);
        // Texts gets one entry per header, empty ones included, so its indexes match those of
        // `headers`.
        for (const TComparedHeader& header : headers)
            row.Texts.push_back(DiffCellText(header, row));
    });
    return rows;
}
