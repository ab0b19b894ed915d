#include "ReportWriters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "HeaderColumns.h"
#include "JsonEmitter.h"
#include "NiftiView.h"
#include "OperandSource.h"
#include "SingleText.h"
#include "StatsCommand.h"
#include "WriterBasics.h"

namespace {

// ---- the NIfTI view's pieces, shared by its three forms

std::string NiftiTypeText(const TAnalyzeMetaDataRec& row) {
    return FieldTypeText(row);
}

// The 12 upper entries of a set transform, row by row.
void AppendMatrixRow(std::string& out, const TMatrix4& m, std::size_t row, std::string_view sep) {
    for (std::size_t j = 0; j < 4; ++j) {
        if (j > 0) out.append(sep);
        AppendMatrixNumber(out, m[row][j]);
    }
}

// "qform\t1 = scanner\tLAS", then its four matrix rows; "not set" alone for code 0.
void AppendTransformLines(std::string& out, std::string_view name, const TNiftiTransform& t,
                          std::string_view eol) {
    out.append(name).append("\t").append(XformCodeText(t.Code)).append("\t");
    if (!t.Set) {
        out.append("not set").append(eol);
        return;
    }
    out.append(t.Orientation).append(eol);
    for (std::size_t row = 0; row < 4; ++row) {
        out.append(name).append("[").append(std::to_string(row)).append("]\t");
        AppendMatrixRow(out, t.Affine, row, "\t");
        out.append(eol);
    }
}

void AppendJsonTransform(TJsonEmitter& json, const TNiftiTransform& t) {
    json.Object().Key("code").Integer(t.Code);
    json.Key("name").String(MeaningText(TValueMeaning::NiftiXform, t.Code));
    if (!t.Set) {
        json.Key("affine").Null().Key("orientation").Null().Close();
        return;
    }
    json.Key("affine").Array();
    for (std::size_t row = 0; row < 4; ++row) {
        json.Array();
        for (std::size_t j = 0; j < 4; ++j) {
            const double entry = t.Affine[row][j];
            json.Literal(entry == 0 ? "0" : JsonDouble(entry));
        }
        json.Close();
    }
    json.Close().Key("orientation").String(t.Orientation).Close();
}

// A report writer's text depends on one loaded file; what lies between files it adds as it
// writes them.
class TReportWriter : public TFileWriter {
public:
    // `nifti`: NIfTI names for every file; `nifti2`: a NIfTI-2 header is read.
    TReportWriter(TCheckedOutput& out, TOutputStyle style, bool nifti, bool nifti2)
        : out_(out), style_(std::move(style)), nifti_(nifti), nifti2_(nifti2) {}

    void Prepare(TWalkItem& item) const override {
        const TAnalyzeHeaderLoader loader = LoadedFile(item, nifti2_);
        TFileText& reported = item.MakePayload<TFileText>();
        Format(loader, reported.Text);
        reported.Loaded = loader.Status == TLoadStatus::OK;
        // A status other than 0 always has its reason on stderr.
        item.Problem = NotLoadedText(item.Path, loader);
        if (!stats_) {
            Finish(reported.Text);
            return;
        }
        TVoxelOutcome outcome = ReadFileVoxels(VoxelPlaceOf(item), loader, std::nullopt, nullptr,
                                               WantsQuality(*stats_));
        AppendStats(outcome.Stats, reported.Text);
        Finish(reported.Text);
        if (outcome.Problem.empty()) return;
        // Voxels that could not all be read fail the file, as a header that could not be read.
        if (item.Problem.empty()) item.Problem = std::move(outcome.Problem);
        reported.Loaded = false;
    }

    // --stats: which statistics follow each file's fields.
    void ShowStats(TStatsColumns columns) { stats_ = std::move(columns); }

    void Emit(const TWalkItem& item) override {
        const TFileText& reported = item.PayloadAs<TFileText>();
        Write(reported.Text);
        if (!item.Problem.empty()) Diagnose(item.Path, item.Problem);
        if (!reported.Loaded) anyNotLoaded_ = true;
    }

    int ExitStatus(int unreadable) const override {
        return anyNotLoaded_ || unreadable > 0 ? 1 : 0;
    }

protected:
    virtual void Format(const TAnalyzeHeaderLoader& loader, std::string& text) const = 0;
    // Adds the statistics to a file's formatted text, in the writer's own form.
    virtual void AppendStats(const std::optional<TVoxelStats>& stats, std::string& text) const = 0;
    // Ends the file's text, which Format and AppendStats leave open: its line, its object.
    virtual void Finish(std::string& text) const { (void)text; }
    virtual void Write(const std::string& text) { out_.Write(text); }

    TCheckedOutput& out_;
    const TOutputStyle style_;
    const bool nifti_;  // NIfTI names for every file
    const bool nifti2_;
    std::optional<TStatsColumns> stats_;

private:
    bool anyNotLoaded_ = false;
};

// The first line of a file's text under NIfTI names, in place of the viewer's: which format is
// shown.
std::string NiftiBanner(const THeaderView& view) {
    if (view.Kind == TCatalogueKind::Nifti2) return "NIfTI-2 header info";
    return view.HasNiftiMagic() ? "NIfTI-1 header info"
                                : "Analyze 7.5 header info, under NIfTI-1 names";
}

// The text for people: a NIfTI header under its own names, an Analyze 7.5 header (and every
// header with --analyze) as the viewer's copy text, every header under NIfTI names with --nifti.
class TCopyTextWriter : public TReportWriter {
public:
    TCopyTextWriter(TCheckedOutput& out, TOutputStyle style, ReportIdentity identity, bool nifti,
                    bool analyze)
        : TReportWriter(out, std::move(style), nifti, !analyze),
          identity_(std::move(identity)),
          analyze_(analyze) {}

private:
    void Format(const TAnalyzeHeaderLoader& loader, std::string& text) const override {
        ShownReport report = CommandLineReport(loader, identity_);
        if (style_.Target == TTextTarget::Terminal) {
            for (std::string& line : report.MemoLines) line = Visible(line, style_.Target);
            for (std::string& value : report.Values) value = Visible(value, style_.Target);
        }
        const THeaderColumns& columns =
            nifti_ || analyze_ ? ColumnsNamed(nifti_) : OwnColumns(loader);
        if (columns.HasTransforms())
            AppendNiftiText(text, report.MemoLines, loader);
        else
            AppendExportText(text, report, style_.Eol);
    }

    void AppendStats(const std::optional<TVoxelStats>& stats, std::string& text) const override {
        AppendStatsLines(text, stats, *stats_, style_.Eol);
    }

    // The summary as the viewer's under a banner of the format shown, then the fields under
    // NIfTI names in the same six columns, then the transforms of a header that loaded.
    void AppendNiftiText(std::string& text, const std::vector<std::string>& memo,
                         const TAnalyzeHeaderLoader& loader) const {
        const std::string& eol = style_.Eol;
        const THeaderView view = NiftiViewOf(loader);
        for (std::size_t i = 0; i < memo.size(); ++i)
            text.append(i == 0 ? NiftiBanner(view) : memo[i]).append(eol);
        text.append(eol);
        const auto rows = view.Rows();
        std::string shown;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const TAnalyzeMetaDataRec& row = rows[i];
            shown.clear();
            AppendFieldDisplayText(shown, row, view.Value(i));
            text.append(std::to_string(i + 1)).append("\t").append(row.Name).append("\t");
            text.append(std::to_string(row.Offset)).append("\t").append(NiftiTypeText(row));
            text.append("\t").append(Visible(shown, style_.Target)).append("\t");
            text.append(row.Note).append(eol);
        }
        AppendExtenderRow(text, rows.size() + 1, view, loader);
        if (loader.Status != TLoadStatus::OK) return;
        const TNiftiTransforms transforms = TransformsOf(view);
        AppendTransformLines(text, "qform", transforms.Qform, eol);
        AppendTransformLines(text, "sform", transforms.Sform, eol);
    }

    // The extension flag after the header, as one more row of the same form, where the file holds
    // it: "65<TAB>extension<TAB>348<TAB>char[4]<TAB>1 0 0 0<TAB>...".
    void AppendExtenderRow(std::string& text, std::size_t number, const THeaderView& view,
                           const TAnalyzeHeaderLoader& loader) const {
        if (!loader.ExtenderRead || !view.HasNiftiMagic()) return;
        text.append(std::to_string(number)).append("\textension\t");
        text.append(std::to_string(CatalogueHeaderSize(view.Kind))).append("\tchar[4]\t");
        for (std::size_t i = 0; i < loader.Extender.size(); ++i)
            text.append(i == 0 ? "" : " ").append(std::to_string(loader.Extender[i]));
        text.append("\t").append(loader.Extender[0] != 0 ? "Extensions follow the header"
                                                         : "No extensions follow the header");
        text.append(style_.Eol);
    }

    const ReportIdentity identity_;
    const bool analyze_;
};

class TTableWriter : public TReportWriter {
public:
    TTableWriter(TCheckedOutput& out, TOutputStyle style, TFieldIndexes fields, bool nifti)
        : TReportWriter(out, std::move(style), nifti, nifti),
          columns_(ColumnsNamed(nifti)),
          fields_(std::move(fields)) {}

    void Begin() override {
        std::string line;
        for (const TFileColumn& column : FileColumns().first(TableFileColumnCount()))
            line.append(line.empty() ? "" : "\t").append(column.Name);
        for (const std::int32_t field : fields_)
            line.append("\t").append(columns_.Names()[static_cast<std::size_t>(field)]);
        if (stats_)
            for (const std::int32_t column : *stats_)
                line.append("\t").append(StatsColumnAt(column).Name);
        out_.Write(line.append(style_.Eol));
    }

private:
    void AppendStats(const std::optional<TVoxelStats>& stats, std::string& line) const override {
        AppendStatsCells(line, stats, *stats_);
    }

    void Finish(std::string& line) const override { line.append(style_.Eol); }

    void Format(const TAnalyzeHeaderLoader& loader, std::string& line) const override {
        // Room for a line of typical cells at once, rather than a copy at each doubling.
        constexpr std::size_t kCellBytes = 10;
        line.reserve(kCellBytes * (fields_.size() + TableFileColumnCount()));
        std::string scratch;
        for (const TFileColumn& column : FileColumns().first(TableFileColumnCount())) {
            if (&column != &FileColumns().front()) line.push_back('\t');
            AppendTableCell(line, column.Text(loader, scratch), style_.Target);
        }
        AppendFieldCells(loader, line);
    }

    void AppendCell(std::string& line, const TAnalyzeMetaDataRec& row, const TFieldValue& value,
                    std::string& shown) const {
        // A number's text is digits, spaces and plain names: nothing to escape.
        if (value.IsNumber() && style_.Target == TTextTarget::Pipe) {
            AppendFieldText(line, row, value);
            return;
        }
        shown.clear();
        AppendFieldDisplayText(shown, row, value);
        AppendTableCell(line, shown, style_.Target);
    }

    // A column that the file's catalogue lacks, and a transform of a file that did not load,
    // stay empty.
    void AppendFieldCells(const TAnalyzeHeaderLoader& loader, std::string& line) const {
        const THeaderView view = columns_.ViewOf(loader);
        const bool loaded = loader.Status == TLoadStatus::OK;
        std::optional<TNiftiTransforms> transforms;
        std::string shown;
        for (const std::int32_t field : fields_) {
            const auto column = static_cast<std::size_t>(field);
            line.push_back('\t');
            if (columns_.IsDerived(column)) {
                if (!loaded) continue;
                if (!transforms) transforms = TransformsOf(view);
                AppendTransformColumnText(line, *transforms, column);
                continue;
            }
            const std::optional<std::size_t> row = columns_.RowOf(view, column);
            if (row) AppendCell(line, view.Rows()[*row], view.Value(*row), shown);
        }
    }

    const THeaderColumns& columns_;
    const TFieldIndexes fields_;
};

class TJsonWriter : public TReportWriter {
public:
    TJsonWriter(TCheckedOutput& out, TOutputStyle style, TFieldIndexes fields, bool lines,
                bool nifti)
        : TReportWriter(out, style, nifti, nifti),
          array_(out, style.Eol, lines),
          columns_(ColumnsNamed(nifti)) {
        chosen_.assign(columns_.Names().size(), false);
        for (const std::int32_t field : fields) chosen_[static_cast<std::size_t>(field)] = true;
    }

    void Begin() override { array_.Begin(); }
    void End(int) override { array_.End(); }

private:
    // The statistics follow the fields in the file's object, which Finish closes.
    void AppendStats(const std::optional<TVoxelStats>& stats, std::string& text) const override {
        TJsonEmitter json = TJsonEmitter::InOpenObject(text, style_.Eol);
        AppendStatsJson(json, stats, *stats_);
    }

    void Finish(std::string& text) const override {
        TJsonEmitter::InOpenObject(text, style_.Eol).Close();
    }

    void Format(const TAnalyzeHeaderLoader& loader, std::string& text) const override {
        TJsonEmitter json(text, style_.Eol);
        AppendJsonFileStart(json, loader, TJsonFileObject::Report);
        AppendFieldsJson(loader, json);
    }

    // `"NAME": VALUE` in the object of values by name: a number as its number, a char field's
    // text as a string; so that jq and DuckDB reach a field by its name.
    static void AppendValue(TJsonEmitter& values, std::string_view name, const TFieldValue& value,
                            std::string_view shown) {
        values.Key(name);
        if (value.Kind == TFieldValueKind::Chars)
            values.String(shown);
        else
            values.Number(value);
    }

    static void AppendField(TJsonEmitter& json, std::size_t index, const TAnalyzeMetaDataRec& row,
                            const TFieldValue& value) {
        std::string shown;
        AppendFieldDisplayText(shown, row, value);
        json.Object().Key("index").Integer(static_cast<std::int64_t>(index));
        json.Key("name").String(row.Name).Key("offset").Integer(row.Offset);
        json.Key("type").String(FieldTypeText(row)).Key("value").String(shown);
        json.Key("note").String(row.Note);
        if (value.Kind != TFieldValueKind::Chars) json.Key("number").Number(value);
        json.Close();
    }

    // The chosen fields that the file's catalogue has, by its row numbers, and under NIfTI
    // names the transforms (null for a file that did not load).
    void AppendFieldsJson(const TAnalyzeHeaderLoader& loader, TJsonEmitter& json) const {
        const THeaderView view = columns_.ViewOf(loader);
        json.Key("fields").LinedArray(4, true);
        std::string values;
        TJsonEmitter valuesJson(values, style_.Eol);
        valuesJson.Object();
        for (std::size_t row = 0; row < view.Rows().size(); ++row) {
            if (!chosen_[columns_.ColumnOfRow(view, row)]) continue;
            const TFieldValue value = view.Value(row);
            AppendField(json, row, view.Rows()[row], value);
            std::string shown;
            AppendFieldDisplayText(shown, view.Rows()[row], value);
            AppendValue(valuesJson, view.Rows()[row].Name, value, shown);
        }
        valuesJson.Close();
        json.Close().Key("values").Literal(values);
        if (!columns_.HasTransforms()) return;
        json.Key("transforms");
        if (loader.Status != TLoadStatus::OK) {
            json.Null();
            return;
        }
        const TNiftiTransforms transforms = TransformsOf(view);
        json.Object().Key("qform");
        AppendJsonTransform(json, transforms.Qform);
        json.Key("sform");
        AppendJsonTransform(json, transforms.Sform);
        json.Close();
    }

    void Write(const std::string& object) override { array_.Element(object); }

    TJsonObjectsOutput array_;
    const THeaderColumns& columns_;
    std::vector<bool> chosen_;  // by column
};

}  // namespace

std::unique_ptr<TFileWriter> MakeReportWriter(const TCliOptions& options, TCheckedOutput& out,
                                              ReportIdentity identity) {
    TOutputStyle style = StyleFor(options, out);
    std::unique_ptr<TReportWriter> writer;
    switch (options.Format) {
        case TOutputFormat::Table:
            writer = std::make_unique<TTableWriter>(out, std::move(style), options.Fields,
                                                    options.Nifti);
            break;
        case TOutputFormat::Json:
        case TOutputFormat::JsonLines:
            writer = std::make_unique<TJsonWriter>(out, std::move(style), options.Fields,
                                                   options.Format == TOutputFormat::JsonLines,
                                                   options.Nifti);
            break;
        case TOutputFormat::Text:
            writer = std::make_unique<TCopyTextWriter>(out, std::move(style), std::move(identity),
                                                       options.Nifti, options.Analyze);
            break;
    }
    if (options.Stats) writer->ShowStats(options.StatsColumns);
    return writer;
}

std::string SummaryPath(const std::string& given) {
    const std::filesystem::path path(given);
    if (given == "-" || path.is_absolute() || IsUrlOperand(given)) return given;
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
