#pragma once
// Where headers differ, compared by what their fields mean rather than by their bytes: a header
// and its byte-swapped copy differ only in their byte order, and no two NaNs differ.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FieldSelection.h"
#include "HeaderColumns.h"
#include "HeaderLoader.h"
#include "NiftiView.h"

// A header compared under NIfTI names: its view (a NIfTI-2 header whole) and, once a row of
// them is compared, the texts of its transform columns, which cost a decomposition to make.
struct TComparedNifti {
    THeaderView View;
    mutable std::optional<std::array<std::string, NiftiTransformColumnCount>> TransformTexts;
};

// What one header holds in one row: a field's value with the catalogue row that shows it, or a
// transform column's text (Row null, Value the text as Chars).
struct TComparedValue {
    const TAnalyzeMetaDataRec* Row = nullptr;
    TFieldValue Value;
};

// One header as the comparison sees it: no more than its bytes, so that many fit in memory; a
// field is decoded when its row is compared.
struct TComparedHeader {
    TLoadStatus Status = TLoadStatus::None;
    TMemoryLayout Layout = TMemoryLayout::None;
    THeaderBytes Bytes{};
    // Set when the run compares NIfTI names (--nifti); shared, so that copies stay cheap.
    std::shared_ptr<const TComparedNifti> Nifti{};

    // The column space that the header is compared in: NIfTI names where Nifti is set.
    const THeaderColumns& Columns() const { return ColumnsNamed(Nifti != nullptr); }
    // Column `column` of Columns(), decoded (the value views this header's bytes), or nothing
    // where the header's catalogue lacks the name; a transform that is not set is an empty text.
    std::optional<TComparedValue> Cell(std::size_t column) const;
};

// A deque, since headers are added one by one and must not move once compared values view them.
using TComparedHeaders = std::deque<TComparedHeader>;

// Under Analyze's names, or under NIfTI's (nifti).
TComparedHeader ComparedHeader(const TAnalyzeHeaderLoader& loader, bool nifti = false);

// A Field row is by Analyze catalogue index, a NiftiField row by NiftiColumnNames() index.
enum class TDiffRowKind : std::uint8_t { Status, Layout, Field, NiftiField };

// A row in which the headers differ. Its cells are made as they are written (DiffCellText), so
// that the rows of many headers never hold every text at once; DiffHeaders fills Texts.
struct TDiffRow {
    TDiffRowKind Kind = TDiffRowKind::Field;
    std::int32_t Field = -1;  // the catalogue or column index of a Field or NiftiField row
    // The row's singles show their shortest round-trip decimals, since two different ones
    // would otherwise show the same text.
    bool Shortest = false;
    // Beyond that, the singles show the shortest decimal of the double they widen to: a NIfTI-2
    // double of the row shares a single's shortest text (0.1 beside the single nearest 0.1).
    bool Widened = false;
    // One per header, in order: the value's UTF-8 text, or nothing for a header whose value
    // was not compared.
    std::vector<std::optional<std::string>> Texts;

    bool operator==(const TDiffRow&) const = default;
};

// A field row's value in one header: its cell of the row's column.
std::optional<TComparedValue> CellValue(const TComparedHeader& header, const TDiffRow& row);

// "status", "layout" or the field's catalogue name.
std::string_view DiffRowName(const TDiffRow& row);

// The byte offset of a field row: the catalogue's, or for a NIfTI name the one where every
// compared header that has it keeps it; nothing for status, layout, a transform column or a name
// that NIfTI-1 and NIfTI-2 keep at different bytes.
std::optional<std::int32_t> DiffRowOffset(const TComparedHeaders& headers, const TDiffRow& row);

// The text of `header` in `row`, or nothing when its value is not compared (a header that did
// not load has only its status).
std::optional<std::string> DiffCellText(const TComparedHeader& header, const TDiffRow& row);

// Equal as values: integers and characters by value, singles and doubles by bits except that
// every NaN equals every other, a single and a double by the double the single widens to; bytes
// of an unknown byte order by their bytes.
bool SameFieldValue(const TFieldValue& a, const TFieldValue& b);

// The rows in which the headers differ: status (every header), layout and then `fields` in the
// order given (only the headers that loaded, since the others have no values to compare; of a
// NIfTI name, only the headers whose format has it). When
// two different singles of a row would show the same text, the row's singles show their shortest
// round-trip decimals instead, so that no difference is listed without being seen.
//
// ForEachDiffRow hands each row, without its texts, to `each` as soon as it is found;
// DiffHeaders returns the rows with their texts.
void ForEachDiffRow(const TComparedHeaders& headers, const TFieldIndexes& fields,
                    const std::function<void(const TDiffRow&)>& each);
std::vector<TDiffRow> DiffHeaders(const TComparedHeaders& headers, const TFieldIndexes& fields);
