#include "DiffCommand.h"

#include <deque>

#include "HeaderWalk.h"
#include "ReportWriters.h"

namespace {

constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

// Why a file that was read is no header, for the line that says only its status is compared.
std::string NotHeaderText(const TAnalyzeHeaderLoader& loader) {
    std::string why;
    if (loader.PathKind == TPathKind::Special)
        why = "not a regular file";
    else if (loader.FileSize != AnalyzeHeaderSize)
        why = std::to_string(loader.FileSize) + " bytes, not " + std::to_string(AnalyzeHeaderSize);
    else
        why = "key.sizeof_hdr is " + std::to_string(AnalyzeHeaderSize) + " in neither byte order";
    return "not a header (" + why + "); only its load status is compared";
}

std::string OffsetText(const TDiffRow& row) {
    if (row.Kind != TDiffRowKind::Field) return {};
    return std::to_string(AnalyzeMetaData[static_cast<std::size_t>(row.Field)].Offset);
}

void AppendJsonValue(std::string& out, const std::string& path, const TComparedHeader& header,
                     const TDiffRow& row, const std::optional<std::string>& text) {
    out += "{\"path\": ";
    AppendJsonString(out, path);
    out += ", \"value\": ";
    if (!text) {
        out += "null}";
        return;
    }
    AppendJsonString(out, *text);
    if (row.Kind == TDiffRowKind::Field) {
        const TFieldValue& value = header.Values[static_cast<std::size_t>(row.Field)];
        if (value.IsNumber()) out += ", \"number\": " + JsonNumber(value);
    }
    out += "}";
}

}  // namespace

std::string DiffTableText(const std::vector<std::string>& paths, const std::vector<TDiffRow>& rows,
                          const std::string& eol, TextTarget target) {
    std::string text = "field\toffset";
    for (const std::string& path : paths) {
        text.push_back('\t');
        AppendTableCell(text, path, target);
    }
    text += eol;
    for (const TDiffRow& row : rows) {
        AppendTableCell(text, DiffRowName(row), target);
        text += "\t" + OffsetText(row);
        for (const std::optional<std::string>& cell : row.Texts) {
            text.push_back('\t');
            if (cell) AppendTableCell(text, *cell, target);
        }
        text += eol;
    }
    return text;
}

std::string DiffJsonText(const std::vector<std::string>& paths,
                         const std::vector<TComparedHeader>& headers,
                         const std::vector<TDiffRow>& rows, const std::string& eol) {
    std::string text = "[";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const TDiffRow& row = rows[r];
        text += (r == 0 ? "" : ",") + eol + "  {\"name\": ";
        AppendJsonString(text, DiffRowName(row));
        const std::string offset = OffsetText(row);
        text += ", \"offset\": " + (offset.empty() ? "null" : offset) + ", \"values\": [";
        for (std::size_t i = 0; i < row.Texts.size(); ++i) {
            text += (i == 0 ? "" : ",") + eol + "    ";
            AppendJsonValue(text, paths[i], headers[i], row, row.Texts[i]);
        }
        text += eol + "  ]}";
    }
    return text + (rows.empty() ? "" : eol) + "]" + eol;
}

int RunDiff(const CliOptions& options, CheckedOutput& out) {
    // A deque, because the compared values view the bytes of their loader, which must not move.
    std::deque<TAnalyzeHeaderLoader> loaders;
    HeaderWalk walk(options.recursive, options.jobs, [&loaders](const WalkItem& item) {
        TAnalyzeHeaderLoader& loader = loaders.emplace_back();
        loader.LoadFromRead(item.path, item.read);
        if (loader.Status != TLoadStatus::OK) Diagnose(item.path, NotHeaderText(loader));
        return true;
    });
    walk.Run(options.files);
    if (loaders.size() < 2) {
        Diagnose("--diff needs two or more files to compare; found " +
                 std::to_string(loaders.size()));
        return kExitTrouble;
    }

    std::vector<std::string> paths;
    std::vector<TComparedHeader> headers;
    for (const TAnalyzeHeaderLoader& loader : loaders) {
        paths.push_back(loader.FilePath);
        headers.push_back(ComparedHeader(loader));
    }
    const std::vector<TDiffRow> rows = DiffHeaders(headers, options.fields);
    const std::string eol = options.crlf ? "\r\n" : "\n";
    if (options.mode == OutputMode::Json)
        out.Write(DiffJsonText(paths, headers, rows, eol));
    else
        out.Write(DiffTableText(paths, rows, eol,
                                out.IsTerminal() ? TextTarget::Terminal : TextTarget::Pipe));
    if (walk.AnyFailed()) return kExitTrouble;
    return rows.empty() ? kExitSame : kExitDifferent;
}
