#include "ReportWriters.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <utility>

#include "SingleText.h"

namespace {

// A report writer's text depends on one loaded file; what lies between files it adds as it
// writes them.
class ReportWriter : public FileWriter {
public:
    ReportWriter(CheckedOutput& out, OutputStyle style) : out_(out), style_(std::move(style)) {}

    void Prepare(WalkItem& item) const override {
        const TAnalyzeHeaderLoader loader = LoadedFile(item);
        Format(loader, item.text);
        item.loaded = loader.Status == TLoadStatus::OK;
        // A header this program recognises but does not read (NIfTI-2) is said so.
        if (loader.LoadError) item.problem = loader.LoadError.message();
    }

    void Emit(const WalkItem& item) override {
        Write(item.text);
        if (!item.problem.empty()) Diagnose(item.path, item.problem);
        if (!item.loaded) anyNotLoaded_ = true;
    }

    int ExitStatus(int unreadable) const override {
        return anyNotLoaded_ || unreadable > 0 ? 1 : 0;
    }

protected:
    virtual void Format(const TAnalyzeHeaderLoader& loader, std::string& text) const = 0;
    virtual void Write(const std::string& text) { out_.Write(text); }

    CheckedOutput& out_;
    const OutputStyle style_;

private:
    bool anyNotLoaded_ = false;
};

class CopyTextWriter : public ReportWriter {
public:
    CopyTextWriter(CheckedOutput& out, OutputStyle style, ReportIdentity identity)
        : ReportWriter(out, std::move(style)), identity_(std::move(identity)) {}

private:
    void Format(const TAnalyzeHeaderLoader& loader, std::string& text) const override {
        ShownReport report = CommandLineReport(loader, identity_);
        if (style_.target == TextTarget::Terminal) {
            for (std::string& line : report.MemoLines) line = Visible(line, style_.target);
            for (std::string& value : report.Values) value = Visible(value, style_.target);
        }
        AppendExportText(text, report, style_.eol);
    }

    const ReportIdentity identity_;
};

class TableWriter : public ReportWriter {
public:
    TableWriter(CheckedOutput& out, OutputStyle style, TFieldIndexes fields)
        : ReportWriter(out, std::move(style)), fields_(std::move(fields)) {}

    void Begin() override {
        std::string line = "path\tstatus\tlayout\tformat\tcompressed";
        for (const std::int32_t field : fields_)
            line.append("\t").append(AnalyzeMetaData[static_cast<std::size_t>(field)].Name);
        out_.Write(line.append(style_.eol));
    }

private:
    void Format(const TAnalyzeHeaderLoader& loader, std::string& line) const override {
        AppendTableCell(line, loader.FilePath, style_.target);
        line.append("\t").append(LoadStatusName(loader.Status));
        line.append("\t").append(MemoryLayoutName(loader.Layout));
        line.append("\t").append(FileFormatName(loader.Format));
        line.append(loader.Compressed ? "\ttrue" : "\tfalse");
        std::string shown;
        for (const std::int32_t field : fields_) {
            const TAnalyzeMetaDataRec& row = AnalyzeMetaData[static_cast<std::size_t>(field)];
            const TFieldValue value = loader.GetFieldValue(field);
            line.push_back('\t');
            // A number's text is digits, spaces and plain names: nothing to escape.
            if (value.IsNumber() && style_.target == TextTarget::Pipe) {
                AppendFieldText(line, row, value);
                continue;
            }
            shown.clear();
            AppendFieldDisplayText(shown, row, value);
            AppendTableCell(line, shown, style_.target);
        }
        line.append(style_.eol);
    }

    const TFieldIndexes fields_;
};

class JsonWriter : public ReportWriter {
public:
    JsonWriter(CheckedOutput& out, OutputStyle style, TFieldIndexes fields, bool lines)
        : ReportWriter(out, style), array_(out, style.eol, lines), fields_(std::move(fields)) {}

    void Begin() override { array_.Begin(); }
    void End(int) override { array_.End(); }

private:
    void Format(const TAnalyzeHeaderLoader& loader, std::string& text) const override {
        AppendJsonFileStart(text, loader);
        text += ", \"file_size\": " + std::to_string(loader.FileSize);
        text += ", \"fields\": [";
        for (const std::int32_t i : fields_) {
            const TFieldValue value = loader.GetFieldValue(i);
            std::string shown;
            AppendFieldDisplayText(shown, AnalyzeMetaData[static_cast<std::size_t>(i)], value);
            const FieldRowCells cells = FieldRow(i, std::move(shown));
            text += (i == fields_.front() ? "" : ",") + style_.eol + "    {\"index\": " + cells[0];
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
        text += style_.eol + "  ]}";
    }

    void Write(const std::string& object) override { array_.Element(object); }

    JsonObjectsOutput array_;
    const TFieldIndexes fields_;
};

}  // namespace

OutputStyle StyleFor(const CliOptions& options, const CheckedOutput& out) {
    return {options.crlf ? "\r\n" : "\n",
            out.IsTerminal() ? TextTarget::Terminal : TextTarget::Pipe};
}

std::unique_ptr<FileWriter> MakeReportWriter(const CliOptions& options, CheckedOutput& out,
                                             ReportIdentity identity) {
    OutputStyle style = StyleFor(options, out);
    switch (options.format) {
        case OutputFormat::Table:
            return std::make_unique<TableWriter>(out, std::move(style), options.fields);
        case OutputFormat::Json:
        case OutputFormat::JsonLines:
            return std::make_unique<JsonWriter>(out, std::move(style), options.fields,
                                                options.format == OutputFormat::JsonLines);
        case OutputFormat::Text:
            break;
    }
    return std::make_unique<CopyTextWriter>(out, std::move(style), std::move(identity));
}

TAnalyzeHeaderLoader LoadedFile(const WalkItem& item) {
    TAnalyzeHeaderLoader loader;
    loader.LoadFromRead(item.path, item.read, TAcceptance::HeaderFirst);
    return loader;
}

void AppendJsonFileStart(std::string& text, const TAnalyzeHeaderLoader& loader) {
    text += "  {\"path\": ";
    AppendJsonString(text, loader.FilePath);
    text += ", \"status\": \"";
    text.append(LoadStatusName(loader.Status)).append("\", \"layout\": \"");
    text.append(MemoryLayoutName(loader.Layout)).append("\", \"format\": \"");
    text.append(FileFormatName(loader.Format)).append("\", \"compressed\": ");
    text.append(loader.Compressed ? "true" : "false");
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

std::string JsonDouble(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0";
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

std::string JsonNumber(const TFieldValue& value) {
    if (value.Kind == TFieldValueKind::Integer) return std::to_string(value.Integer);
    if (value.Kind == TFieldValueKind::Double) return JsonDouble(value.Double());
    if (value.Kind != TFieldValueKind::Single) return "null";
    const std::string text = ShortestSingleText(static_cast<std::uint32_t>(value.Bits));
    if (text == "-0") return "-0.0";
    return text.empty() ? "null" : text;
}
