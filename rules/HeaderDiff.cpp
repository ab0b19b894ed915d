/*
 * Finds the rows in which a set of headers differ and words their cells. ForEachDiffRow tests the
 * status over all headers, then the layout and the requested fields over those that loaded;
 * DiffHeaders collects the rows it hands on and fills in their texts. A row holds no values, just
 * its kind, field index and number style, so DiffCellText goes back to the header and needs a row
 * found among the same headers.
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

// An exponent of all ones with a zero fraction is an infinity: 0x7F800000 gives false, 0x7FC00000
// true. Neither mask holds the sign bit, so 0xFFC00000 is a NaN too.
bool IsNaN(std::uint32_t bits) {
    return (bits & kExponentBits) == kExponentBits && (bits & kFractionBits) != 0;
}

using THeaderPlaces = std::vector<std::size_t>;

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
    // The first place is compared with itself as well, so `same` must hold between a value and
    // itself; a plain floating-point == would report a NaN there as a difference.
    return !places.empty() && std::any_of(places.begin(), places.end(), [&](std::size_t place) {
        return !same(places.front(), place);
    });
}

bool IsSingleField(std::size_t field) {
    return AnalyzeMetaData[field].ValueType == TAnalyzeValueType::Single;
}

// True when two singles that differ would show the same text. Neighbours in value order do not
// tell it: 0 and 1e-45 show alike with -0 between them. So the texts of all distinct values are
// compared.
bool HidesDifference(const TComparedHeaders& headers, std::size_t field,
                     const THeaderPlaces& places) {
    std::vector<std::uint32_t> bits;
    for (std::size_t place : places) {
        const auto value = static_cast<std::uint32_t>(headers[place].Value(field).Bits);
        // NaNs count as equal whatever their fraction bits, so a text they share hides nothing.
        if (!IsNaN(value)) bits.push_back(value);
    }
    std::sort(bits.begin(), bits.end());
    // Without this, two headers holding the same single would give the same text twice and pass
    // for a hidden difference.
    bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
    const TAnalyzeMetaDataRec& row = AnalyzeMetaData[field];
    std::vector<std::string> texts;
    texts.reserve(bits.size());
    for (const std::uint32_t value : bits) {
        TFieldValue shown;
        shown.Kind = TFieldValueKind::Single;
        shown.Bits = value;
        texts.push_back(FieldText(row, shown));
    }
    std::sort(texts.begin(), texts.end());
    return std::adjacent_find(texts.begin(), texts.end()) != texts.end();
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
                                     std::int32_t field) {
    const auto at = static_cast<std::size_t>(field);
    if (!AnyDiffers(places, [&](std::size_t a, std::size_t b) {
            return SameFieldValue(headers[a].Value(at), headers[b].Value(at));
        }))
        return std::nullopt;
    // Kind keeps its default, Field. The texts are examined just for a single field already known
    // to differ, since HidesDifference formats every distinct value.
    TDiffRow row;
    row.Field = field;
    row.Shortest = IsSingleField(at) && HidesDifference(headers, at, places);
    return row;
}

}  // namespace

TFieldValue TComparedHeader::Value(std::size_t index) const {
    return DecodeField(Bytes, Layout, AnalyzeMetaData[index]);
}

TComparedHeader ComparedHeader(const TAnalyzeHeaderLoader& loader) {
    return {loader.Status, loader.Layout, loader.HeaderBytes};
}

std::optional<std::string> DiffCellText(const TComparedHeader& header, const TDiffRow& row) {
    switch (row.Kind) {
        case TDiffRowKind::Status:
            return LoadStatusName(header.Status);
        case TDiffRowKind::Layout:
            if (header.Status != TLoadStatus::OK) return std::nullopt;
            return MemoryLayoutName(header.Layout);
        case TDiffRowKind::Field:
            break;
    }
    if (header.Status != TLoadStatus::OK) return std::nullopt;
    const auto field = static_cast<std::size_t>(row.Field);
    const TFieldValue value = header.Value(field);
    // NaN and the infinities have no shortest decimals and keep their text, which no other
    // value shares.
    if (row.Shortest && value.Kind == TFieldValueKind::Single)
        if (std::string shortest = ShortestSingleText(static_cast<std::uint32_t>(value.Bits));
            !shortest.empty())
            return shortest;
    // Reached by kinds other than Single, by singles of a row without Shortest, and by those for
    // which ShortestSingleText returned an empty string.
    std::string text;
    AppendFieldDisplayText(text, AnalyzeMetaData[field], value);
    return text;
}

std::string_view DiffRowName(const TDiffRow& row) {
    switch (row.Kind) {
        case TDiffRowKind::Status:
            return "status";
        case TDiffRowKind::Layout:
            return "layout";
        case TDiffRowKind::Field:
            break;
    }
    // A Field row must carry a real index: the default -1 would turn into a huge unsigned one
    // here.
    return AnalyzeMetaData[static_cast<std::size_t>(row.Field)].Name;
}

bool SameFieldValue(const TFieldValue& a, const TFieldValue& b) {
    if (a.Kind != b.Kind) return false;
    switch (a.Kind) {
        case TFieldValueKind::Chars:
        case TFieldValueKind::Bytes:
            return a.Bytes == b.Bytes;
        case TFieldValueKind::Integer:
            return a.Integer == b.Integer;
        case TFieldValueKind::Double:
            // Comparing bits keeps 0 and -0 apart, which == on doubles would not; NaNs with
            // different bits still match through the second test.
            return a.Bits == b.Bits || (std::isnan(a.Double()) && std::isnan(b.Double()));
        case TFieldValueKind::Single:
            break;
    }
    // A single sits in the low 32 bits of Bits. 0x00000000 and 0x80000000 (0 and -0) differ, while
    // 0x7FC00000 and 0x7FC00001 are both NaN and match.
    const auto bitsA = static_cast<std::uint32_t>(a.Bits);
    const auto bitsB = static_cast<std::uint32_t>(b.Bits);
    return bitsA == bitsB || (IsNaN(bitsA) && IsNaN(bitsB));
}

void ForEachDiffRow(const TComparedHeaders& headers, const TFieldIndexes& fields,
                    const std::function<void(const TDiffRow&)>& each) {
    // The row is a temporary that ends with the call, so `each` has to copy what it wants to keep.
    const auto give = [&each](const std::optional<TDiffRow>& row) {
        if (row) each(*row);
    };
    if (headers.size() < 2) return;
    give(StatusDiffRow(headers, EveryPlace(headers)));
    const THeaderPlaces loaded = LoadedPlaces(headers);
    // If just the middle one of three headers failed to load, the places are 0 and 2, and those
    // two are still compared.
    if (loaded.size() < 2) return;
    give(LayoutDiffRow(headers, loaded));
    for (const std::int32_t field : fields) give(FieldDiffRow(headers, loaded, field));
}

std::vector<TDiffRow> DiffHeaders(const TComparedHeaders& headers, const TFieldIndexes& fields) {
    std::vector<TDiffRow> rows;
    ForEachDiffRow(headers, fields, [&](const TDiffRow& found) {
        // The reference stays valid because nothing else is added to `rows` while the cells are
        // filled. A header with nothing to show still gets an empty entry, which keeps Texts in
        // step with `headers`.
        TDiffRow& row = rows.emplace_back(found);
        for (const TComparedHeader& header : headers)
            row.Texts.push_back(DiffCellText(header, row));
    });
    return rows;
}
