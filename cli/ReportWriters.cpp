#include "ReportWriters.h"

#include <filesystem>
#include <utility>

#include "SingleText.h"

namespace {

class CopyTextWriter : public ReportWriter {
public:
    CopyTextWriter(CheckedOutput& out, WriterSettings settings)
        : out_(out), settings_(std::move(settings)) {}

    void Write(const TAnalyzeHeaderLoader& loader) override {
        ShownReport report = CommandLineReport(loader, settings_.identity);
        if (settings_.target == TextTarget::Terminal) {
            for (std::string& line : report.MemoLines) line = Visible(line, settings_.target);
            for (std::string& value : report.Values) value = Visible(value, settings_.target);
        }
        text_.clear();
        AppendExportText(text_, report, settings_.eol);
        out_.Write(text_);
    }

private:
    CheckedOutput& out_;
    WriterSettings settings_;
    std::string text_;
};

class TableWriter : public ReportWriter {
public:
    TableWriter(CheckedOutput& out, WriterSettings settings)
        : out_(out), settings_(std::move(settings)) {}

    void Begin() override {
        std::string line = "path\tstatus\tlayout";
        for (const auto& row : AnalyzeMetaData) line.append("\t").append(row.Name);
        out_.Write(line.append(settings_.eol));
    }

    void Write(const TAnalyzeHeaderLoader& loader) override {
        line_.clear();
        AppendTableCell(line_, loader.FilePath, settings_.target);
        line_.append("\t").append(LoadStatusName(loader.Status));
        line_.append("\t").append(MemoryLayoutName(loader.Layout));
        const TFieldValues values = loader.GetFieldValues();
        for (std::size_t i = 0; i < values.size(); ++i) {
            line_.push_back('\t');
            // A number's text is digits, spaces and plain names: nothing to escape.
            if (values[i].IsNumber() && settings_.target == TextTarget::Pipe) {
                AppendFieldText(line_, AnalyzeMetaData[i], values[i]);
                continue;
            }
            value_.clear();
            AppendFieldDisplayText(value_, AnalyzeMetaData[i], values[i]);
            AppendTableCell(line_, value_, settings_.target);
        }
        out_.Write(line_.append(settings_.eol));
    }

private:
    CheckedOutput& out_;
    WriterSettings settings_;
    std::string line_;
    std::string value_;
};

class JsonWriter : public ReportWriter {
public:
    JsonWriter(CheckedOutput& out, WriterSettings settings)
        : out_(out), eol_(std::move(settings.eol)) {}

    void Begin() override { out_.Write("["); }

    void Write(const TAnalyzeHeaderLoader& loader) override {
        std::string text = first_ ? eol_ : "," + eol_;
        first_ = false;
        text += "  {\"path\": ";
        AppendJsonString(text, loader.FilePath);
        text += ", \"status\": \"" + std::string(LoadStatusName(loader.Status)) + "\"";
        text += ", \"layout\": \"" + std::string(MemoryLayoutName(loader.Layout)) + "\"";
        text += ", \"file_size\": " + std::to_string(loader.FileSize);
        text += ", \"fields\": [";
        const TFieldValues values = loader.GetFieldValues();
        for (std::int32_t i = 0; i < AnalyzeFieldCount; ++i) {
            const TFieldValue& value = values[static_cast<std::size_t>(i)];
            std::string shown;
            AppendFieldDisplayText(shown, AnalyzeMetaData[static_cast<std::size_t>(i)], value);
            const FieldRowCells cells = FieldRow(i, std::move(shown));
            text += (i == 0 ? "" : ",") + eol_ + "    {\"index\": " + cells[0];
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
        out_.Write(text);
    }

    void End() override { out_.Write(std::string(first_ ? "" : eol_) + "]" + eol_); }

private:
    CheckedOutput& out_;
    std::string eol_;
    bool first_ = true;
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
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return given;
    // "./" adds nothing; ".." stays, since a link before it decides where it leads.
    std::filesystem::path shown;
    for (const auto& part : absolute)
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
