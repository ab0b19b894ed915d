#pragma once
// What the viewer shows and copies, and what the command line prints by default, built in one
// place from the header model: the memo's lines and the 61 value texts, then the tab-separated
// export text. All texts are UTF-8.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HeaderLoader.h"

// Who made the report, for its second and third lines.
struct ReportIdentity {
    std::string programName;
    std::string version;
    std::string credit;
};

// The memo's lines and the value column, exactly as shown.
struct ShownReport {
    std::vector<std::string> MemoLines;
    std::array<std::string, AnalyzeFieldCount> Values;

    bool operator==(const ShownReport&) const = default;
};

// Before anything was shown: one empty memo line and an empty value column.
ShownReport InitialReport();
// No file to show (no name, nothing at the path, a directory): "Cleared" alone.
ShownReport ClearedReport();
// After `loader` loaded an existing file: the eight summary lines for a header that loaded, else
// the path and the load status line; the 61 value texts either way.
ShownReport LoadedReport(const TAnalyzeHeaderLoader& loader, const ReportIdentity& identity);

// Char fields hold Windows-1252 bytes: each byte becomes one character. The five bytes that
// code page leaves undefined (81, 8D, 8F, 90, 9D) become the code point of the same value.
std::string Windows1252ToUtf8(std::string_view bytes);
void AppendWindows1252AsUtf8(std::string& out, std::string_view bytes);

// The byte whose character Windows1252ToUtf8 shows as `code`, or nothing when no byte shows it.
std::optional<unsigned char> Windows1252Byte(char32_t code);

// A path as the file system gave it, for display: valid UTF-8 stays, any other byte becomes
// U+FFFD (on Windows the bytes are the ANSI code page, read as Windows-1252).
std::string PathDisplayText(std::string_view path);

// The value text of a decoded field as UTF-8.
void AppendFieldDisplayText(std::string& out, const TAnalyzeMetaDataRec& row,
                            const TFieldValue& value);
std::string FieldDisplayText(const TAnalyzeHeaderLoader& loader, std::int32_t index);

// "int16" for a single element, "char[10]" for an array.
std::string FieldTypeText(const TAnalyzeMetaDataRec& row);

// The grid's six columns for field `index`: index, name, offset, type, value, note.
using FieldRowCells = std::array<std::string, 6>;
FieldRowCells FieldRow(std::int32_t index, std::string value);

inline constexpr std::size_t ValueColumn = 4;

// The memo's lines, each ended, an empty line, then one line per field: the grid row number
// (1 to 61), then a TAB before each of the cells of columns 1 to 5, then the line end. Cells go
// out as they stand: a TAB or line break inside one is not escaped.
std::string ExportText(const ShownReport& report, std::string_view eol);
void AppendExportText(std::string& out, const ShownReport& report, std::string_view eol);

// Length of the well-formed UTF-8 sequence at the start of `text` (not empty), or 0.
std::size_t Utf8SequenceLength(std::string_view text);
