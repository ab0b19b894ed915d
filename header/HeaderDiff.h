#pragma once
// Where headers differ, compared by what their fields mean rather than by their bytes: a header
// and its byte-swapped copy differ only in their byte order, and no two NaNs differ.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FieldSelection.h"
#include "NimboAnalyzeHeader_Class.h"

// One header as the comparison sees it. Values view the bytes they were decoded from, which
// must outlive the comparison.
struct TComparedHeader {
    TLoadStatus Status = TLoadStatus::None;
    TMemoryLayout Layout = TMemoryLayout::None;
    TFieldValues Values{};
};

TComparedHeader ComparedHeader(const TAnalyzeHeaderLoader& loader);

enum class TDiffRowKind : std::uint8_t { Status, Layout, Field };

struct TDiffRow {
    TDiffRowKind Kind = TDiffRowKind::Field;
    std::int32_t Field = -1;  // the catalogue index of a Field row
    // One per header, in order: the value's UTF-8 text, or nothing for a header whose value
    // was not compared.
    std::vector<std::optional<std::string>> Texts;

    bool operator==(const TDiffRow&) const = default;
};

// "status", "layout" or the field's catalogue name.
std::string_view DiffRowName(const TDiffRow& row);

// Equal as values: integers and characters by value, singles by bits except that every NaN
// equals every other; bytes of an unknown byte order by their bytes.
bool SameFieldValue(const TFieldValue& a, const TFieldValue& b);

// The rows in which the headers differ: status (every header), layout and then `fields` in the
// order given (only the headers that loaded, since the others have no values to compare). When
// two different singles of a row would show the same text, the row's singles show their shortest
// round-trip decimals instead, so that no difference is listed without being seen.
std::vector<TDiffRow> DiffHeaders(const std::vector<TComparedHeader>& headers,
                                  const TFieldIndexes& fields);
