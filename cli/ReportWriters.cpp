#include "ReportWriters.h"

#include <filesystem>
#include <utility>

#include "SingleText.h"

namespace {

class CopyTextWriter : public ReportWriter {
public:
    CopyTextWriter(CheckedOutput& out, WriterSettings settings)
        : out_(out), settings_(std::move(settings)) {}

    void Format(const TAnalyzeHeaderLoader& loader, std::string& text) const override {
        ShownReport report = CommandLineReport(loader, settings_.identity);
        if (settings_.target == TextTarget::Terminal) {
            for (std::string& line : report.MemoLines) line = Visible(line, settings_.target);
            for (std::string& value : report.Values) value = Visible(value, settings_.target);
        }
        AppendExportText(text, report, settings_.eol);
    }

    void Emit(std::string_view text) override { out_.Write(text); }

private:
    CheckedOutput& out_;
    WriterSettings settings_;
};

class TableWriter : public ReportWriter {
public:
    TableWriter(CheckedOutput& out, WriterSettings settings)
        : out_(out), settings_(std::move(settings)) {}

    void Begin() override {
        std::string line = "path\tstatus\tlayout";
        for (const std::int32_t field : settings_.fields)
            line.append("\t").append(AnalyzeMetaData[static_cast<std::size_t>(field)].Name);
        out_.Write(line.append(settings_.eol));
    }

    void Format(const TAnalyzeHeaderLoader& loader, std::string& line) const override {
        AppendTableCell(line, loader.FilePath, settings_.target);
        line.append("\t").append(LoadStatusName(loader.Status));
        line.append("\t").append(MemoryLayoutName(loader.Layout));
        std::string shown;
        for (const std::int32_t field : settings_.fields) {
            const TAnalyzeMetaDataRec& row = AnalyzeMetaData[static_cast<std::size_t>(field)];
            const TFieldValue value = loader.GetFieldValue(field);
            line.push_back('\t');
            // A number's text is digits, spaces and plain names: nothing to escape.
            if (value.IsNumber() && settings_.target == TextTarget::Pipe) {
                AppendFieldText(line, row, value);
                continue;
            }
            shown.clear();
            AppendFieldDisplayText(shown, row, value);
            AppendTableCell(line, shown, settings_.target);
        }
        line.append(settings_.eol);
    }

    void Emit(std::string_view line) override { out_.Write(line); }

private:
    CheckedOutput& out_;
    WriterSettings settings_;
};

class JsonWriter : public ReportWriter {
public:
    JsonWriter(CheckedOutput& out, WriterSettings settings)
        : array_(out, settings.eol),
          eol_(std::move(settings.eol)),
          fields_(std::move(settings.fields)) {}

    void Begin() override { array_.Begin(); }

    void Format(const TAnalyzeHeaderLoader& loader, std::string& text) const override {
        text += "  {\"path\": ";
        AppendJsonString(text, loader.FilePath);
        text += ", \"status\": \"" + std::string(LoadStatusName(loader.Status)) + "\"";
        text += ", \"layout\": \"" + std::string(MemoryLayoutName(loader.Layout)) + "\"";
        text += ", \"file_size\": " + std::to_string(loader.FileSize);
        text += ", \"fields\": [";
        for (const std::int32_t i : fields_) {
            const TFieldValue value = loader.GetFieldValue(i);
            std::string shown;
            AppendFieldDisplayText(shown, AnalyzeMetaData[static_cast<std::size_t>(i)], value);
            const FieldRowCells cells = FieldRow(i, std::move(shown));
            text += (i == fields_.front() ? "" : ",") + eol_ + "    {\"index\": " + cells[0];
            text += ", \"name\": ";
            AppendJsonString(text, cells[1]);
            text += ", \"offset\": " + cells[2];
            text += ", \"type\": ";
            AppendJsonString(text, cells[3]);
            text += ", \"value\": ";
            AppendJsonString(text, cells[4]);
            text += ", \"note\": ";
            AppendJsonString(text, cells[5]);
            if (value.Kind != TFieldValueKind::Chars) text += ", \"number\": " + JsonNumber(value);
            text += "}";
        }
        text += eol_ + "  ]}";
    }

    void Emit(std::string_view object) override { array_.Element(object); }

    void End() override { array_.End(); }

private:
    JsonArrayOutput array_;
    std::string eol_;
    TFieldIndexes fields_;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeReportWriter(OutputMode mode, CheckedOutput& out,
                                               WriterSettings settings) {
    switch (mode) {
        case OutputMode::Table:
            return std::make_unique<TableWriter>(out, std::move(settings));
        case OutputMode::Json:
            return std::make_unique<JsonWriter>(out, std::move(settings));
        case OutputMode::Copy:
            break;
    }
    return std::make_unique<CopyTextWriter>(out, std::move(settings));
}

std::string SummaryPath(const std::string& given) {
    const std::filesystem::path path(given);
    if (given == "-" || path.is_absolute()) return given;
    // The working directory does not change during a run: asked for once, not per file.
    static const std::filesystem::path workingDirectory = [] {
        std::error_code error;
        std::filesystem::path directory = std::filesystem::current_path(error);
        return error ? std::filesystem::path() : directory;
    }();
    if (workingDirectory.empty()) return given;
    // "./" adds nothing; ".." stays, since a link before it decides where it leads.
    std::filesystem::path shown = workingDirectory.root_path();
    for (const auto& part : workingDirectory.relative_path() / path)
        if (part != ".") shown /= part;
    return shown.string();
}

ShownReport CommandLineReport(const TAnalyzeHeaderLoader& loader, const ReportIdentity& identity) {
    TAnalyzeHeaderLoader shown = loader;
    shown.SetPath(SummaryPath(loader.FilePath));
    if (loader.FilePath == "-") shown.FileDir.clear();  // standard input has no directory
    return LoadedReport(shown, identity);
}

std::string JsonNumber(const TFieldValue& value) {
    if (value.Kind == TFieldValueKind::Integer) return std::to_string(value.Integer);
    if (value.Kind == TFieldValueKind::Single) {
        const std::string text = ShortestSingleText(value.Bits);
        return text.empty() ? "null" : text;
    }
    return "null";
}
