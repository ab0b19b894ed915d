/*
 * Finds where a set of headers disagree and produces one row per disagreement: load status first,
 * then memory layout, then the requested fields. Each kind of row goes through the same two steps:
 * the compared headers are tested against the first of them and, if one differs, their texts are
 * filled in by header index. Status is compared over all headers, the rest only over those that
 * loaded. Field values are decoded from the header's bytes whenever they are asked for. Rows go to
 * a callback one at a time, and DiffHeaders gathers them into a vector.
 */
#include "HeaderDiff.h"

#include <algorithm>
#include <map>

#include "HeaderReport.h"
#include "SingleText.h"

namespace {

// IEEE 754 single precision: an exponent of all ones means infinity or NaN, and the fraction tells
// which. 0x7F800000 is infinity, 0x7FC00000 a NaN.
constexpr std::uint32_t kExponentBits = 0x7F800000;
constexpr std::uint32_t kFractionBits = 0x007FFFFF;

bool IsNaN(std::uint32_t bits) {
    return (bits & kExponentBits) == kExponentBits && (bits & kFractionBits) != 0;
}

using THeaderPlaces = std::vector<std::size_t>;

// Gives indexes rather than copies, so that texts later land in the header's own column: if the
// second of three headers failed to load, the result is {0, 2}.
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
    // The first place is also compared with itself, so `same` must hold for a value and itself;
    // SameFieldValue does, even for a NaN.
    return !places.empty() && std::any_of(places.begin(), places.end(), [&](std::size_t place) {
        return !same(places.front(), place);
    });
}

template <typename Name>
TDiffRow NamedRow(TDiffRowKind kind, std::size_t headerCount, const THeaderPlaces& places,
                  Name name) {
    // Sized by all the headers, not by `places`, so that the columns of different rows line up; a
    // header left out keeps nullopt. The -1 stands until FieldDiffRow sets the real index.
    TDiffRow row{kind, -1, std::vector<std::optional<std::string>>(headerCount)};
    for (std::size_t place : places) row.Texts[place] = name(place);
    return row;
}

// True when two values that differ would show the same text.
bool HidesDifference(const TComparedHeaders& headers, std::size_t field,
                     const THeaderPlaces& places, const TDiffRow& row) {
    // The keys view the strings in `row.Texts`, so the row must not change while this map lives.
    // Comparing with the first holder of each text is enough, since values equal to the same one
    // equal each other.
    std::map<std::string_view, std::size_t> firstWithText;
    for (std::size_t place : places) {
        // The dereference relies on NamedRow having given a text to each of these same places.
        const auto [seen, added] = firstWithText.try_emplace(*row.Texts[place], place);
        if (!added &&
            !SameFieldValue(headers[seen->second].Value(field), headers[place].Value(field)))
            return true;
    }
    return false;
}

// Singles by their shortest round-trip decimals; NaN and the infinities have none and keep
// their text, which no other value shares.
void ShowShortestSingles(const TComparedHeaders& headers, std::size_t field,
                         const THeaderPlaces& places, TDiffRow& row) {
    for (std::size_t place : places) {
        const TFieldValue& value = headers[place].Value(field);
        if (value.Kind != TFieldValueKind::Single) continue;
        std::string shortest = ShortestSingleText(value.Bits);
        if (!shortest.empty()) row.Texts[place] = std::move(shortest);
    }
}

std::optional<TDiffRow> StatusDiffRow(const TComparedHeaders& headers,
                                      const THeaderPlaces& places) {
    if (!AnyDiffers(places, [&](std::size_t a, std::size_t b) {
            return headers[a].Status == headers[b].Status;
        }))
        return std::nullopt;
    return NamedRow(TDiffRowKind::Status, headers.size(), places,
                    [&](std::size_t place) { return LoadStatusName(headers[place].Status); });
}

std::optional<TDiffRow> LayoutDiffRow(const TComparedHeaders& headers,
                                      const THeaderPlaces& places) {
    if (!AnyDiffers(places, [&](std::size_t a, std::size_t b) {
            return headers[a].Layout == headers[b].Layout;
        }))
        return std::nullopt;
    return NamedRow(TDiffRowKind::Layout, headers.size(), places,
                    [&](std::size_t place) { return MemoryLayoutName(headers[place].Layout); });
}

std::optional<TDiffRow> FieldDiffRow(const TComparedHeaders& headers, const THeaderPlaces& places,
                                     std::int32_t field) {
    // `field` must be a valid catalogue index: neither this cast nor the lookups that follow check
    // it.
    const auto at = static_cast<std::size_t>(field);
    if (!AnyDiffers(places, [&](std::size_t a, std::size_t b) {
            return SameFieldValue(headers[a].Value(at), headers[b].Value(at));
        }))
        return std::nullopt;
    TDiffRow row = NamedRow(TDiffRowKind::Field, headers.size(), places, [&](std::size_t place) {
        std::string text;
        AppendFieldDisplayText(text, AnalyzeMetaData[at], headers[place].Value(at));
        return text;
    });
    row.Field = field;
    // The texts have to be built before this test can compare them. If 0x3F800000 and 0x3F800001
    // both showed as 1, the second would now show as 1.0000001.
    if (HidesDifference(headers, at, places, row)) ShowShortestSingles(headers, at, places, row);
    return row;
}

}  // namespace

TFieldValue TComparedHeader::Value(std::size_t index) const {
    // Decoding with the header's own layout is what lets a byte-swapped copy compare equal by
    // value.
    return DecodeField(Bytes, Layout, AnalyzeMetaData[index]);
}

TComparedHeader ComparedHeader(const TAnalyzeHeaderLoader& loader) {
    return {loader.Status, loader.Layout, loader.HeaderBytes};
}

std::string_view DiffRowName(const TDiffRow& row) {
    switch (row.Kind) {
        case TDiffRowKind::Status:
            return "status";
        case TDiffRowKind::Layout:
            return "layout";
        case TDiffRowKind::Field:
            // Only a Field row gets to the lookup below; the other kinds carry -1 in Field, which
            // is no index.
            break;
    }
    return AnalyzeMetaData[static_cast<std::size_t>(row.Field)].Name;
}

bool SameFieldValue(const TFieldValue& a, const TFieldValue& b) {
    // After this test the kind of `a` stands for both, and only the member that goes with that
    // kind is compared.
    if (a.Kind != b.Kind) return false;
    switch (a.Kind) {
        case TFieldValueKind::Chars:
        case TFieldValueKind::Bytes:
            return a.Bytes == b.Bytes;
        case TFieldValueKind::Integer:
            return a.Integer == b.Integer;
        case TFieldValueKind::Single:
            break;
    }
    // Bits are compared, not floats: +0 (0x00000000) and -0 (0x80000000) differ, while the NaNs
    // 0x7FC00000 and 0xFFC00000 are equal.
    return a.Bits == b.Bits || (IsNaN(a.Bits) && IsNaN(b.Bits));
}

// The row handed to `each` lives only for that call, so a callback must copy what it wants to
// keep, as DiffHeaders does.
void ForEachDiffRow(const TComparedHeaders& headers, const TFieldIndexes& fields,
                    const std::function<void(const TDiffRow&)>& each) {
    const auto give = [&each](const std::optional<TDiffRow>& row) {
        if (row) each(*row);
    };
    if (headers.size() < 2) return;
    give(StatusDiffRow(headers, EveryPlace(headers)));
    const THeaderPlaces loaded = LoadedPlaces(headers);
    // This comes after the status row on purpose: one header that loaded and one that failed still
    // give their status row, and nothing more.
    if (loaded.size() < 2) return;
    give(LayoutDiffRow(headers, loaded));
    // Order and repeats follow `fields`: {5, 2, 5} may give a row for 5, one for 2 and the one for
    // 5 again.
    for (const std::int32_t field : fields) give(FieldDiffRow(headers, loaded, field));
}

std::vector<TDiffRow> DiffHeaders(const TComparedHeaders& headers, const TFieldIndexes& fields) {
    std::vector<TDiffRow> rows;
    ForEachDiffRow(headers, fields, [&rows](const TDiffRow& row) { rows.push_back(row); });
    return rows;
}
