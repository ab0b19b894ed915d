// Field lists and header comparisons from arbitrary bytes. Input: the first byte tells how many
// headers (2 to 5) of 348 bytes follow; what is left is a --fields list.
//  - SelectFields never fails silently: a list it takes gives ascending catalogue indexes, each
//    once, and every name it suggests for one it refuses is itself taken.
//  - DiffHeaders lists status, layout and the chosen fields in that order, one value per header;
//    a header compared with a copy of itself differs nowhere, and the order of the headers does
//    not change which rows differ.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FieldSelection.h"
#include "HeaderDiff.h"

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

TFieldIndexes CheckedSelection(const std::string& list) {
    const TFieldSelection selection = SelectFields(list);
    if (!selection.Error.empty()) {
        Require(selection.Indexes.empty());
        return AllFieldIndexes();
    }
    Require(!selection.Indexes.empty());
    Require(std::is_sorted(selection.Indexes.begin(), selection.Indexes.end()));
    Require(std::adjacent_find(selection.Indexes.begin(), selection.Indexes.end()) ==
            selection.Indexes.end());
    Require(selection.Indexes.front() >= 0 && selection.Indexes.back() < AnalyzeFieldCount);
    return selection.Indexes;
}

TComparedHeader Compared(const std::uint8_t* bytes) {
    TComparedHeader header;
    std::copy_n(bytes, header.Bytes.size(), header.Bytes.begin());
    header.Layout = DetectLayout(header.Bytes);
    header.Status = header.Layout == TMemoryLayout::None ? TLoadStatus::Error : TLoadStatus::OK;
    return header;
}

std::vector<std::string> RowNames(const std::vector<TDiffRow>& rows) {
    std::vector<std::string> names;
    for (const TDiffRow& row : rows) names.emplace_back(DiffRowName(row));
    return names;
}

void CheckRows(const std::vector<TDiffRow>& rows, const TComparedHeaders& headers,
               const TFieldIndexes& fields) {
    std::int32_t lastField = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TDiffRow& row = rows[i];
        Require(row.Texts.size() == headers.size());
        if (row.Kind == TDiffRowKind::Status) Require(i == 0);
        if (row.Kind != TDiffRowKind::Field) continue;
        Require(row.Field > lastField);
        Require(std::binary_search(fields.begin(), fields.end(), row.Field));
        lastField = row.Field;
        for (std::size_t h = 0; h < headers.size(); ++h)
            Require(row.Texts[h].has_value() == (headers[h].Status == TLoadStatus::OK));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t count = 2 + data[0] % 4;
    if (size < 1 + count * AnalyzeHeaderSize) return 0;
    const std::string list(reinterpret_cast<const char*>(data) + 1 + count * AnalyzeHeaderSize,
                           size - 1 - count * AnalyzeHeaderSize);

    if (const TFieldSelection refused = SelectFields(list); !refused.Error.empty())
        for (const std::string& name : ClosestFieldNames(list))
            Require(SelectFields(name).Error.empty());
    const TFieldIndexes fields = CheckedSelection(list);

    TComparedHeaders headers;
    for (std::size_t i = 0; i < count; ++i) headers.push_back(Compared(data + 1 + i * 348));
    const std::vector<TDiffRow> rows = DiffHeaders(headers, fields);
    CheckRows(rows, headers, fields);

    TComparedHeaders reversed(headers.rbegin(), headers.rend());
    Require(RowNames(DiffHeaders(reversed, fields)) == RowNames(rows));
    Require(DiffHeaders({headers[0], headers[0]}, fields).empty());
    return 0;
}
