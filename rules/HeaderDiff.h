#pragma once
// Where headers differ, compared by what their fields mean rather than by their bytes: a header
// and its byte-swapped copy differ only in their byte order, and no two NaNs differ.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FieldSelection.h"
#include "NimboAnalyzeHeader_Class.h"

// One header as the comparison sees it: no more than its bytes, so that many fit in memory; a
// field is decoded when its row is compared.
struct TComparedHeader {
    TLoadStatus Status = TLoadStatus::None;
    TMemoryLayout Layout = TMemoryLayout::None;
    THeaderBytes Bytes{};

    // Field `index` decoded; the value views this header's bytes.
    TFieldValue Value(std::size_t index) const;
};

// A deque, since headers are added one by one and must not move once compared values view them.
using TComparedHeaders = std::deque<TComparedHeader>;

TComparedHeader ComparedHeader(const TAnalyzeHeaderLoader& loader);

enum class TDiffRowKind : std::uint8_t { Status, Layout, Field };

// A row in which the headers differ. Its cells are made as they are written (DiffCellText), so
// that the rows of many headers never hold every text at once; DiffHeaders fills Texts.
struct TDiffRow {
    TDiffRowKind Kind = TDiffRowKind::Field;
    std::int32_t Field = -1;  // the catalogue index of a Field row
    // The row's singles show their shortest round-trip decimals, since two different ones
    // would otherwise show the same text.
    bool Shortest = false;
    // One per header, in order: the value's UTF-8 text, or nothing for a header whose value
    // was not compared.
    std::vector<std::optional<std::string>> Texts;

    bool operator==(const TDiffRow&) const = default;
};

// "status", "layout" or the field's catalogue name.
std::string_view DiffRowName(const TDiffRow& row);

// The text of `header` in `row`, or nothing when its value is not compared (a header that did
// not load has only its status).
std::optional<std::string> DiffCellText(const TComparedHeader& header, const TDiffRow& row);

// Equal as values: integers and characters by value, singles by bits except that every NaN
// equals every other; bytes of an unknown byte order by their bytes.
bool SameFieldValue(const TFieldValue& a, const TFieldValue& b);

// The rows in which the headers differ: status (every header), layout and then `fields` in the
// order given (only the headers that loaded, since the others have no values to compare). When
// two different singles of a row would show the same text, the row's singles show their shortest
// round-trip decimals instead, so that no difference is listed without being seen.
//
// ForEachDiffRow hands each row, without its texts, to `each` as soon as it is found;
// DiffHeaders returns the rows with their texts.
void ForEachDiffRow(const TComparedHeaders& headers, const TFieldIndexes& fields,
                    const std::function<void(const TDiffRow&)>& each);
std::vector<TDiffRow> DiffHeaders(const TComparedHeaders& headers, const TFieldIndexes& fields);
