#pragma once
// What the viewer shows and copies, and what the command line prints, built in one place from
// the header model: the summary lines, the field rows and the tab-separated export text.
// Texts are UTF-8; path texts are passed through as the file system gave them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "NimboAnalyzeHeader_Class.h"

// Who made the report, for its second and third lines.
struct ReportIdentity {
    std::string programName;
    std::string version;
    std::string credit;
};

inline constexpr std::string_view ClearedLine = "Cleared";

// Char fields hold Windows-1252 bytes: each byte becomes one character. The five bytes that
// code page leaves undefined (81, 8D, 8F, 90, 9D) become the code point of the same value.
std::string Windows1252ToUtf8(std::string_view bytes);

// The value text of field `index` as UTF-8.
std::string FieldDisplayText(const TAnalyzeHeaderLoader& loader, std::int32_t index);

// "int16" for a single element, "char[10]" for an array.
std::string FieldTypeText(const TAnalyzeMetaDataRec& row);

// The summary after a load of an existing file: eight lines for a header that loaded, else the
// path and the load status line.
std::vector<std::string> SummaryLines(const TAnalyzeHeaderLoader& loader,
                                      const ReportIdentity& identity);

// The grid's six columns for field `index`: index, name, offset, type, value, note.
using FieldRowCells = std::array<std::string, 6>;
FieldRowCells FieldRow(std::int32_t index, std::string value);

inline constexpr std::size_t ValueColumn = 4;

// One export line: the grid row number, then a TAB before each cell, then the line end.
// Cells go out as they stand: a TAB or line break inside one is not escaped.
std::string ExportLine(int gridRow, const std::vector<std::string>& cells, std::string_view eol);

// The text that Copy to Clipboard exports right after `loader` loaded an existing file.
std::string LoadedExportText(const TAnalyzeHeaderLoader& loader, const ReportIdentity& identity,
                             std::string_view eol);

// The memo's lines, each ended, an empty line, then one export line per field row (grid rows
// numbered from 1). `rows` hold the cells of columns 1 to 5.
std::string ExportText(const std::vector<std::string>& memoLines,
                       const std::vector<std::vector<std::string>>& rows, std::string_view eol);
