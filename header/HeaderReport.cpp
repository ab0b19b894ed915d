/*
 * Builds the texts that present a header: memo lines, value texts, grid cells and the
 * tab-separated export. Character fields are converted from Windows-1252 and paths go through
 * PathDisplayText before they enter a report. LoadedReport takes what it needs from the loader
 * into a ShownReport, and AppendExportText works from that alone. The cells that depend only on
 * the catalogue are built once and shared by the grid and the export.
 */
#include "HeaderReport.h"

#include <utility>

namespace {

// Code points of the bytes 80 to 9F in Windows-1252; zero marks the five undefined bytes,
// which keep their own value.
constexpr std::array<char16_t, 32> kHighControls{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Has no four-byte form and needs none: the largest code its caller passes is 2122. 20AC takes the
// last branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

constexpr std::string_view kTitleLine =
    "Mayo Clinic Analyze-format header info, with some SPM notes";
constexpr std::string_view kRuleLine = "------------------------------------";
constexpr std::string_view kClearedLine = "Cleared";

std::string StatusLine(const TAnalyzeHeaderLoader& loader) {
    return std::string("Load Status: ") + LoadStatusName(loader.Status);
}

std::vector<std::string> SummaryLines(const TAnalyzeHeaderLoader& loader,
                                      const ReportIdentity& identity) {
    // A header that did not load gets its whole path on one line; one that loaded gets directory
    // and name on separate lines, among the lines of the full summary.
    if (loader.Status != TLoadStatus::OK)
        return {PathDisplayText(loader.FilePath), StatusLine(loader)};
    return {std::string(kTitleLine),
            "Program: " + identity.programName + " Version: " + identity.version,
            identity.credit,
            std::string(kRuleLine),
            PathDisplayText(loader.FileDir),
            PathDisplayText(loader.FileName),
            StatusLine(loader),
            std::string("Memory  Layout: ") + MemoryLayoutName(loader.Layout)};
}

// The cells of columns 1 to 3 and 5 never change: worked out once.
struct FixedCells {
    // Filled by position in FixedRowCells, so a change of order here must be made there too.
    std::string name, offset, type, note;
};

const std::array<FixedCells, AnalyzeFieldCount>& FixedRowCells() {
    // A local static is built on the first call, and the language makes concurrent first calls
    // wait for it. The reference returned stays valid until the program ends. Entry i describes
    // AnalyzeMetaData[i].
    static const auto cells = [] {
        std::array<FixedCells, AnalyzeFieldCount> rows;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const TAnalyzeMetaDataRec& row = AnalyzeMetaData[i];
            rows[i] = {std::string(row.Name), std::to_string(row.Offset), FieldTypeText(row),
                       std::string(row.Note)};
        }
        return rows;
    }();
    return cells;
}

}  // namespace

void AppendWindows1252AsUtf8(std::string& out, std::string_view bytes) {
    for (char c : bytes) {
        // Plain char may be signed: without this cast a byte such as E9 could be negative and pass
        // for ASCII.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
            continue;
        }
        char32_t code = byte;
        // The byte's own value is already right for A0 to FF and for the undefined bytes; the
        // table overrides the rest. 80 becomes 20AC, 81 stays 0081 and E9 stays 00E9.
        if (byte < 0xA0 && kHighControls[byte - 0x80] != 0) code = kHighControls[byte - 0x80];
        AppendUtf8(out, code);
    }
}

std::optional<unsigned char> Windows1252Byte(char32_t code) {
    constexpr char32_t kFirstHigh = 0x80;
    const bool controlRange = code >= kFirstHigh && code < kFirstHigh + kHighControls.size();
    // A C1 control shows only the undefined byte of the same value; 80 to 9F otherwise show
    // the characters of the table.
    if (controlRange) {
        // 0x81 gives the byte 81, but 0x80 gives nothing, since the byte 80 shows as 20AC.
        if (kHighControls[code - kFirstHigh] == 0) return static_cast<unsigned char>(code);
        return std::nullopt;
    }
    // With 80 to 9F dealt with above, what is left up to FF is its own byte.
    if (code <= 0xFF) return static_cast<unsigned char>(code);
    // The table's zeros cannot match, as `code` is above FF by now. 2122 is found at index 25,
    // which gives the byte 99.
    for (std::size_t i = 0; i < kHighControls.size(); ++i)
        if (kHighControls[i] == code) return static_cast<unsigned char>(kFirstHigh + i);
    return std::nullopt;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    // Only a first estimate: a byte above 7F grows to two or three.
    out.reserve(bytes.size());
    AppendWindows1252AsUtf8(out, bytes);
    return out;
}

std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) return 1;
    // The gaps between these ranges are deliberate: 80 to BF only continue a sequence, C0 and C1
    // could only start overlong forms, and F5 and above would pass 10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, code = lead & 0x07;
    else
        return 0;
    // A sequence cut off by the end of the text is malformed; this also keeps the loop below
    // within the text.
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        // A continuation byte has the top bits 10 and adds six bits to the code. E2 82 AC goes
        // from 2 to 82 to 20AC.
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // The lead byte alone does not exclude these: E0 80 80 is an overlong 0, ED A0 80 is the
    // surrogate D800, and F4 90 80 80 is 110000. Two-byte forms need no test, as C2 already starts
    // at 80.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

std::string PathDisplayText(std::string_view path) {
#ifdef _WIN32
    return Windows1252ToUtf8(path);
#else
    std::string out;
    out.reserve(path.size());
    while (!path.empty()) {
        const std::size_t length = Utf8SequenceLength(path);
        if (length == 0) {
            out.append("\xEF\xBF\xBD");  // U+FFFD
            // Drops one byte, not the length its lead announced, so that a broken sequence cannot
            // swallow what follows: E2 41 shows as U+FFFD and then A.
            path.remove_prefix(1);
        } else {
            out.append(path.substr(0, length));
            path.remove_prefix(length);
        }
    }
    return out;
#endif
}

void AppendFieldDisplayText(std::string& out, const TAnalyzeMetaDataRec& row,
                            const TFieldValue& value) {
    if (value.Kind == TFieldValueKind::Chars)
        AppendWindows1252AsUtf8(out, value.Bytes);
    else
        AppendFieldText(out, row, value);  // digits, spaces and ASCII names only
}

std::string FieldDisplayText(const TAnalyzeHeaderLoader& loader, std::int32_t index) {
    std::string text;
    AppendFieldDisplayText(text, AnalyzeMetaData[static_cast<std::size_t>(index)],
                           loader.GetFieldValue(index));
    return text;
}

std::string FieldTypeText(const TAnalyzeMetaDataRec& row) {
    // The enum's value is the index of its name, so ValueTypeNames must keep the order of the
    // value types.
    std::string text = ValueTypeNames[static_cast<std::size_t>(row.ValueType)];
    if (row.Count > 1) text += "[" + std::to_string(row.Count) + "]";
    return text;
}

FieldRowCells FieldRow(std::int32_t index, std::string value) {
    const FixedCells& fixed = FixedRowCells()[static_cast<std::size_t>(index)];
    // The order is that of the grid's columns, and the value has to stay at ValueColumn. The index
    // shown starts at 0, whereas the export numbers its rows from 1.
    return {std::to_string(index), fixed.name, fixed.offset, fixed.type,
            std::move(value),      fixed.note};
}

ShownReport InitialReport() {
    // One empty string, not an empty list: the export text then starts with two line ends, one for
    // this line and one for the separator.
    return {{std::string()}, {}};
}

ShownReport ClearedReport() {
    return {{std::string(kClearedLine)}, {}};
}

ShownReport LoadedReport(const TAnalyzeHeaderLoader& loader, const ReportIdentity& identity) {
    ShownReport report{SummaryLines(loader, identity), {}};
    const TFieldValues values = loader.GetFieldValues();
    // Values, catalogue and report texts run in parallel, so one index serves all three.
    for (std::size_t i = 0; i < values.size(); ++i)
        AppendFieldDisplayText(report.Values[i], AnalyzeMetaData[i], values[i]);
    return report;
}

void AppendExportText(std::string& out, const ShownReport& report, std::string_view eol) {
    // Adds to `out` without clearing it, so several reports can be written one after another into
    // the same string.
    for (const std::string& line : report.MemoLines) out.append(line).append(eol);
    out.append(eol);
    const auto& fixed = FixedRowCells();
    for (std::size_t i = 0; i < report.Values.size(); ++i) {
        const FixedCells& cells = fixed[i];
        // The row number is one more than the field's index, so field 0 is row 1. Six cells and
        // five TABs make up a line, provided no cell holds a TAB itself.
        out.append(std::to_string(i + 1)).append("\t").append(cells.name).append("\t");
        out.append(cells.offset).append("\t").append(cells.type).append("\t");
        out.append(report.Values[i]).append("\t").append(cells.note).append(eol);
    }
}

std::string ExportText(const ShownReport& report, std::string_view eol) {
    std::string text;
    AppendExportText(text, report, eol);
    return text;
}
