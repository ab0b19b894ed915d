#include "HeaderReport.h"

#include <utility>

namespace {

// Code points of the bytes 80 to 9F in Windows-1252; zero marks the five undefined bytes,
// which keep their own value.
constexpr std::array<char16_t, 32> kHighControls{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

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

std::string StatusLine(const TAnalyzeHeaderLoader& loader) {
    return std::string("Load Status: ") + LoadStatusName(loader.Status);
}

}  // namespace

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        char32_t code = byte;
        if (byte >= 0x80 && byte < 0xA0 && kHighControls[byte - 0x80] != 0)
            code = kHighControls[byte - 0x80];
        AppendUtf8(out, code);
    }
    return out;
}

std::string FieldDisplayText(const TAnalyzeHeaderLoader& loader, std::int32_t index) {
    return Windows1252ToUtf8(loader.GetFieldText(index));
}

std::string FieldTypeText(const TAnalyzeMetaDataRec& row) {
    std::string text = ValueTypeNames[static_cast<std::size_t>(row.ValueType)];
    if (row.Count > 1) text += "[" + std::to_string(row.Count) + "]";
    return text;
}

std::vector<std::string> SummaryLines(const TAnalyzeHeaderLoader& loader,
                                      const ReportIdentity& identity) {
    if (loader.Status != TLoadStatus::OK) return {loader.FilePath, StatusLine(loader)};
    return {std::string(kTitleLine),
            "Program: " + identity.programName + " Version: " + identity.version,
            identity.credit,
            std::string(kRuleLine),
            loader.FileDir,
            loader.FileName,
            StatusLine(loader),
            std::string("Memory  Layout: ") + MemoryLayoutName(loader.Layout)};
}

FieldRowCells FieldRow(std::int32_t index, std::string value) {
    const TAnalyzeMetaDataRec& row = AnalyzeMetaData[static_cast<std::size_t>(index)];
    return {std::to_string(index), std::string(row.Name), std::to_string(row.Offset),
            FieldTypeText(row),    std::move(value),      std::string(row.Note)};
}

std::string ExportLine(int gridRow, const std::vector<std::string>& cells, std::string_view eol) {
    std::string line = std::to_string(gridRow);
    for (const std::string& cell : cells) line.append("\t").append(cell);
    return line.append(eol);
}

std::string ExportText(const std::vector<std::string>& memoLines,
                       const std::vector<std::vector<std::string>>& rows, std::string_view eol) {
    std::string text;
    for (const std::string& line : memoLines) text.append(line).append(eol);
    text.append(eol);
    int gridRow = 1;
    for (const auto& cells : rows) text += ExportLine(gridRow++, cells, eol);
    return text;
}

std::string LoadedExportText(const TAnalyzeHeaderLoader& loader, const ReportIdentity& identity,
                             std::string_view eol) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(AnalyzeFieldCount);
    for (std::int32_t i = 0; i < AnalyzeFieldCount; ++i) {
        const FieldRowCells cells = FieldRow(i, FieldDisplayText(loader, i));
        rows.emplace_back(cells.begin() + 1, cells.end());
    }
    return ExportText(SummaryLines(loader, identity), rows, eol);
}
