/*
 * Turns loaded headers into report text in three forms: copy text for people, a tab-separated
 * table, and JSON. MakeReportWriter picks the writer from the options and gives it its statistics
 * columns before anything is written. For a file, Prepare loads the header, formats it and adds
 * any statistics, all into the item's payload; Emit later writes that payload, reports the item's
 * problem and remembers a failure, which ExitStatus turns into the run's status. The derived
 * writers supply Format and AppendStats, and the JSON one also its own Write. The free functions
 * at the end settle the output style, the wording for a header that did not load, the path a
 * summary shows and the spelling of JSON numbers.
 */
#include "ReportWriters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "NiftiView.h"
#include "OperandSources.h"
#include "SingleText.h"
#include "StatsCommand.h"

namespace {

// ---- the NIfTI view's pieces, shared by its three forms

std::string NiftiTypeText(const TAnalyzeMetaDataRec& row) {
    return FieldTypeText(row);
}

// The 12 upper entries of a set transform, row by row.
void AppendMatrixRow(std::string& out, const TMatrix4& m, std::size_t row, std::string_view sep) {
    // The separator goes between entries only, so the caller adds what comes before the row and
    // the line's end after it.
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
    // The last row is written too, so a set transform takes five lines (the name's own, then
    // "qform[0]" to "qform[3]") and one that is not set takes a single line.
    for (std::size_t row = 0; row < 4; ++row) {
        out.append(name).append("[").append(std::to_string(row)).append("]\t");
        AppendMatrixRow(out, t.Affine, row, "\t");
        out.append(eol);
    }
}

// Both outcomes carry the same four keys, code, name, affine and orientation, with null for the
// last two when the transform is not set, so a reader of the JSON need not test which keys exist.
void AppendJsonTransform(std::string& out, const TNiftiTransform& t) {
    out += "{\"code\": " + std::to_string(t.Code) + ", \"name\": ";
    AppendJsonString(out, MeaningText(TValueMeaning::NiftiXform, t.Code));
    if (!t.Set) {
        out += ", \"affine\": null, \"orientation\": null}";
        return;
    }
    out += ", \"affine\": [";
    for (std::size_t row = 0; row < 4; ++row) {
        out += row == 0 ? "[" : ", [";
        for (std::size_t j = 0; j < 4; ++j) {
            if (j > 0) out += ", ";
            const double entry = t.Affine[row][j];
            // A negative zero compares equal to 0 and so is written "0" here, where JsonDouble
            // alone would give "-0.0". An entry that is not finite still goes through JsonDouble
            // and becomes null.
            out += entry == 0 ? "0" : JsonDouble(entry);
        }
        out += "]";
    }
    out += "], \"orientation\": ";
    AppendJsonString(out, t.Orientation);
    out += "}";
}

// A report writer's text depends on one loaded file; what lies between files it adds as it
// writes them.
class TReportWriter : public TFileWriter {
public:
    // `nifti`: NIfTI names for every file; `nifti2`: a NIfTI-2 header is read.
    TReportWriter(TCheckedOutput& out, TOutputStyle style, bool nifti, bool nifti2)
        : out_(out), style_(std::move(style)), nifti_(nifti), nifti2_(nifti2) {}

    // Const, so it changes nothing in the writer: what it finds goes into the item and its
    // payload, and the run's failure flag is left to Emit. The payload is filled even when the
    // header did not load, since the report still shows such a file with its status.
    void Prepare(TWalkItem& item) const override {
        const TAnalyzeHeaderLoader loader = LoadedFile(item, nifti2_);
        TFileText& reported = item.MakePayload<TFileText>();
        Format(loader, reported.Text);
        reported.Loaded = loader.Status == TLoadStatus::OK;
        // A status other than 0 always has its reason on stderr.
        item.Problem = NotLoadedText(item.Path, loader);
        if (!stats_) return;
        // Called whether or not the header loaded. The header's own problem, set above, takes
        // precedence: a problem with the voxels is kept only if there is none yet, so a file gets
        // one diagnostic.
        TVoxelOutcome outcome = ReadFileVoxels(VoxelPlaceOf(item), loader, std::nullopt, nullptr,
                                               WantsQuality(*stats_));
        // Comes after Format because the table and JSON forms reopen the text that Format closed:
        // they take off its line end or last brace and put it back after the statistics.
        AppendStats(outcome.Stats, reported.Text);
        if (outcome.Problem.empty()) return;
        // Voxels that could not all be read fail the file, as a header that could not be read.
        if (item.Problem.empty()) item.Problem = std::move(outcome.Problem);
        // The fields stay in the text and are still written; this only makes Emit count the file
        // as failed, so the run ends with 1.
        reported.Loaded = false;
    }

    // --stats: which statistics follow each file's fields.
    void ShowStats(TStatsColumns columns) { stats_ = std::move(columns); }

    // Needs a payload that Prepare has filled. The file's text goes out before its diagnostic, and
    // a file with a problem has both.
    void Emit(const TWalkItem& item) override {
        const TFileText& reported = item.PayloadAs<TFileText>();
        Write(reported.Text);
        if (!item.Problem.empty()) Diagnose(item.Path, item.Problem);
        if (!reported.Loaded) anyNotLoaded_ = true;
    }

    // Meaningful only after the last Emit, which is what sets the flag. One file that failed, or
    // one that could not be read, makes the whole run's status 1.
    int ExitStatus(int unreadable) const override {
        return anyNotLoaded_ || unreadable > 0 ? 1 : 0;
    }

protected:
    // Appends one file's complete text, closed in the form's own way: the table's line with its
    // line end, the JSON object with its brace. AppendStats relies on that ending.
    virtual void Format(const TAnalyzeHeaderLoader& loader, std::string& text) const = 0;
    // Adds the statistics to a file's formatted text, in the writer's own form.
    virtual void AppendStats(const std::optional<TVoxelStats>& stats, std::string& text) const = 0;
    // Where Emit sends a finished text. A form that needs something between files overrides this
    // rather than putting it in the file's text, which must not depend on the file's place in the
    // run.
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
std::string NiftiBanner(const TNiftiView& view) {
    // The kind is tested first, so the magic only has to tell NIfTI-1 from Analyze 7.5.
    if (view.Kind == TCatalogueKind::Nifti2) return "NIfTI-2 header info";
    return view.HasNiftiMagic() ? "NIfTI-1 header info"
                                : "Analyze 7.5 header info, under NIfTI-1 names";
}

// The text for people: a NIfTI header under its own names, an Analyze 7.5 header (and every
// header with --analyze) as the viewer's copy text, every header under NIfTI names with --nifti.
class TCopyTextWriter : public TReportWriter {
public:
    // The text form reads NIfTI-2 headers unless --analyze is given, even without --nifti. The
    // table and JSON writers read them with --nifti only, since they pass the same flag for both.
    TCopyTextWriter(TCheckedOutput& out, TOutputStyle style, ReportIdentity identity, bool nifti,
                    bool analyze)
        : TReportWriter(out, std::move(style), nifti, !analyze),
          identity_(std::move(identity)),
          analyze_(analyze) {}

private:
    void Format(const TAnalyzeHeaderLoader& loader, std::string& text) const override {
        ShownReport report = CommandLineReport(loader, identity_);
        // Done on the report before either form is built, since both take their summary from
        // MemoLines. The fields under NIfTI names do not come from report.Values, so
        // AppendNiftiText makes those visible itself.
        if (style_.Target == TTextTarget::Terminal) {
            for (std::string& line : report.MemoLines) line = Visible(line, style_.Target);
            for (std::string& value : report.Values) value = Visible(value, style_.Target);
        }
        // --nifti forces NIfTI names for any header; otherwise the header decides, unless
        // --analyze rules that out. An Analyze 7.5 header with neither option gets the export
        // text; with --nifti it gets the NIfTI form under the "Analyze 7.5 header info, under
        // NIfTI-1 names" banner.
        if (nifti_ || (!analyze_ && ShownAsNifti(loader)))
            AppendNiftiText(text, report.MemoLines, loader);
        else
            AppendExportText(text, report, style_.Eol);
    }

    void AppendStats(const std::optional<TVoxelStats>& stats, std::string& text) const override {
        AppendStatsLines(text, stats, *stats_, style_.Eol);
    }

    // A NIfTI-2 header, or one that loaded with a NIfTI-1 magic.
    static bool ShownAsNifti(const TAnalyzeHeaderLoader& loader) {
        // A header that did not load is not trusted to say what it is, so without --nifti it falls
        // back to the viewer's export text.
        if (loader.Status != TLoadStatus::OK) return false;
        const TNiftiView view = NiftiViewOf(loader);
        return view.Kind == TCatalogueKind::Nifti2 || view.HasNiftiMagic();
    }

    // The summary as the viewer's under a banner of the format shown, then the fields under
    // NIfTI names in the same six columns, then the transforms of a header that loaded.
    void AppendNiftiText(std::string& text, const std::vector<std::string>& memo,
                         const TAnalyzeHeaderLoader& loader) const {
        const std::string& eol = style_.Eol;
        const TNiftiView view = NiftiViewOf(loader);
        // Only the summary's first line is replaced, by the banner; the others stay as
        // CommandLineReport made them.
        for (std::size_t i = 0; i < memo.size(); ++i)
            text.append(i == 0 ? NiftiBanner(view) : memo[i]).append(eol);
        text.append(eol);
        const auto rows = view.Rows();
        std::string shown;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const TAnalyzeMetaDataRec& row = rows[i];
            shown.clear();
            AppendFieldDisplayText(shown, row, view.Value(i));
            // Rows are numbered from 1 here, while the JSON form's "index" under NIfTI names
            // counts the same rows from 0.
            text.append(std::to_string(i + 1)).append("\t").append(row.Name).append("\t");
            text.append(std::to_string(row.Offset)).append("\t").append(NiftiTypeText(row));
            text.append("\t").append(Visible(shown, style_.Target)).append("\t");
            text.append(row.Note).append(eol);
        }
        // Numbered to follow the last field: after 64 rows it is 65. It comes before the status
        // test, as it depends on whether the flag was read and not on whether the header loaded;
        // the transforms below need a loaded header.
        AppendExtenderRow(text, rows.size() + 1, view, loader);
        if (loader.Status != TLoadStatus::OK) return;
        const TNiftiTransforms transforms = TransformsOf(view);
        AppendTransformLines(text, "qform", transforms.Qform, eol);
        AppendTransformLines(text, "sform", transforms.Sform, eol);
    }

    // The extension flag after the header, as one more row of the same form, where the file holds
    // it: "65<TAB>extension<TAB>348<TAB>char[4]<TAB>1 0 0 0<TAB>...".
    void AppendExtenderRow(std::string& text, std::size_t number, const TNiftiView& view,
                           const TAnalyzeHeaderLoader& loader) const {
        if (!loader.ExtenderRead || !view.HasNiftiMagic()) return;
        text.append(std::to_string(number)).append("\textension\t");
        // The flag starts right where the header ends, so the header's size is its offset: 348 for
        // NIfTI-1 and 540 for NIfTI-2.
        text.append(std::to_string(CatalogueHeaderSize(view.Kind))).append("\tchar[4]\t");
        for (std::size_t i = 0; i < loader.Extender.size(); ++i)
            text.append(i == 0 ? "" : " ").append(std::to_string(loader.Extender[i]));
        // The first byte alone decides the note; the other three are shown but not interpreted.
        text.append("\t").append(loader.Extender[0] != 0 ? "Extensions follow the header"
                                                         : "No extensions follow the header");
        text.append(style_.Eol);
    }

    const ReportIdentity identity_;
    const bool analyze_;
};

// One line per file under a line of column names. Begin and Format must walk the columns in the
// same order, file columns, then fields, then statistics, or cells end up under the wrong names; a
// change to one needs the same change in the other.
class TTableWriter : public TReportWriter {
public:
    // Without --nifti a NIfTI-2 header is not accepted here; its row keeps its place with the
    // status, and NotLoadedText names the option that reads it.
    TTableWriter(TCheckedOutput& out, TOutputStyle style, TFieldIndexes fields, bool nifti)
        : TReportWriter(out, std::move(style), nifti, nifti), fields_(std::move(fields)) {}

    void Begin() override {
        std::string line;
        for (const TFileColumn& column : FileColumns().first(TableFileColumnCount()))
            line.append(line.empty() ? "" : "\t").append(column.Name);
        // The field numbers index the list that nifti_ selects, NiftiColumnNames() or
        // AnalyzeMetaData, so the options must have chosen them from that same list.
        for (const std::int32_t field : fields_)
            line.append("\t").append(nifti_
                                         ? NiftiColumnNames()[static_cast<std::size_t>(field)]
                                         : AnalyzeMetaData[static_cast<std::size_t>(field)].Name);
        // ShowStats must have been called by now, or the cells added later would have no names
        // above them.
        if (stats_)
            for (const std::int32_t column : *stats_)
                line.append("\t").append(StatsColumnAt(column).Name);
        out_.Write(line.append(style_.Eol));
    }

private:
    // The cells go before the line's end.
    void AppendStats(const std::optional<TVoxelStats>& stats, std::string& line) const override {
        // Format has ended the line on both of its paths, so exactly one line end is cut off, be
        // it one character or two: "a\tb\r\n" becomes "a\tb", gets its cells, and is ended again.
        line.resize(line.size() - style_.Eol.size());
        AppendStatsCells(line, stats, *stats_);
        line.append(style_.Eol);
    }

    void Format(const TAnalyzeHeaderLoader& loader, std::string& line) const override {
        // Lent to each column's Text, which may return a view into it. Each cell is therefore
        // appended before the next column is asked.
        std::string scratch;
        for (const TFileColumn& column : FileColumns().first(TableFileColumnCount())) {
            // The first column is recognized by its address, which works because the loop takes
            // references into the same array; a copy in the loop variable would put a tab before
            // the path as well.
            if (&column != &FileColumns().front()) line.push_back('\t');
            AppendTableCell(line, column.Text(loader, scratch), style_.Target);
        }
        if (nifti_) {
            AppendNiftiCells(loader, line);
            line.append(style_.Eol);
            return;
        }
        std::string shown;
        for (const std::int32_t field : fields_) {
            line.push_back('\t');
            AppendCell(line, AnalyzeMetaData[static_cast<std::size_t>(field)],
                       loader.GetFieldValue(field), shown);
        }
        line.append(style_.Eol);
    }

    void AppendCell(std::string& line, const TAnalyzeMetaDataRec& row, const TFieldValue& value,
                    std::string& shown) const {
        // A number's text is digits, spaces and plain names: nothing to escape.
        if (value.IsNumber() && style_.Target == TTextTarget::Pipe) {
            // Written straight into the line, without the shown buffer and the escaping pass that
            // other cells need.
            AppendFieldText(line, row, value);
            return;
        }
        shown.clear();
        AppendFieldDisplayText(shown, row, value);
        AppendTableCell(line, shown, style_.Target);
    }

    // A column that the file's catalogue lacks, and a transform of a file that did not load,
    // stay empty.
    void AppendNiftiCells(const TAnalyzeHeaderLoader& loader, std::string& line) const {
        const TNiftiView view = NiftiViewOf(loader);
        const bool loaded = loader.Status == TLoadStatus::OK;
        // Worked out at most once a file, and only when a chosen column is a transform's; a table
        // of plain fields never pays for it.
        std::optional<TNiftiTransforms> transforms;
        std::string shown;
        for (const std::int32_t field : fields_) {
            const auto column = static_cast<std::size_t>(field);
            // The tab goes in before any test below can skip the cell, so a column with no value
            // still takes its place and those after it stay aligned.
            line.push_back('\t');
            // Columns below NiftiNameCount are header fields; those from it on are derived from
            // the transforms. The number is passed on as it is, not counted from NiftiNameCount.
            if (column >= static_cast<std::size_t>(NiftiNameCount)) {
                if (!loaded) continue;
                if (!transforms) transforms = TransformsOf(view);
                AppendTransformColumnText(line, *transforms, column);
                continue;
            }
            // A column is a name, whose row may differ between the catalogues, so it is looked up
            // for this file. No row means an empty cell.
            const std::optional<std::size_t> row = view.RowOfName(column);
            if (row) AppendCell(line, view.Rows()[*row], view.Value(*row), shown);
        }
    }

    const TFieldIndexes fields_;
};

// One JSON object per file. Format and AppendStats build the object, while array_ handles what
// surrounds the objects and lies between them.
class TJsonWriter : public TReportWriter {
public:
    // The style is copied to the base rather than moved, because array_ is constructed after it
    // and still reads style.Eol.
    TJsonWriter(TCheckedOutput& out, TOutputStyle style, TFieldIndexes fields, bool lines,
                bool nifti)
        : TReportWriter(out, style, nifti, nifti),
          array_(out, style.Eol, lines),
          fields_(std::move(fields)) {
        // One flag per NIfTI column, so that AppendNiftiJson can ask by name whether a row was
        // chosen. The order in which the fields were given, and any repeats, have no effect on
        // that output: fields come in the order of the file's catalogue.
        chosen_.assign(static_cast<std::size_t>(NiftiColumnCount), false);
        if (nifti)
            for (const std::int32_t field : fields_)
                chosen_[static_cast<std::size_t>(field)] = true;
    }

    void Begin() override { array_.Begin(); }
    void End(int) override { array_.End(); }

private:
    // The object goes before the file's closing brace.
    void AppendStats(const std::optional<TVoxelStats>& stats, std::string& text) const override {
        // Takes off only the last brace, which on all of Format's paths is the file object's own;
        // a brace before it closes "values" or "transforms" and must stay.
        text.pop_back();
        AppendStatsJson(text, stats, *stats_);
        text.push_back('}');
    }

    void Format(const TAnalyzeHeaderLoader& loader, std::string& text) const override {
        AppendJsonFileStart(text, loader, TJsonFileObject::Report);
        if (nifti_) {
            AppendNiftiJson(loader, text);
            return;
        }
        text += ", \"fields\": [";
        // Filled in the same loop as "fields" and written after it, so both list the same fields
        // in the same order.
        std::string values;
        for (const std::int32_t i : fields_) {
            const TFieldValue value = loader.GetFieldValue(i);
            std::string shown;
            AppendFieldDisplayText(shown, AnalyzeMetaData[static_cast<std::size_t>(i)], value);
            const FieldRowCells cells = FieldRow(i, std::move(shown));
            AppendValue(values, cells[1], value, cells[4]);
            text += (i == fields_.front() ? "" : ",") + style_.Eol + "    {\"index\": " + cells[0];
            text += ", \"name\": ";
            AppendJsonString(text, cells[1]);
            text += ", \"offset\": " + cells[2];
            text += ", \"type\": ";
            AppendJsonString(text, cells[3]);
            text += ", \"value\": ";
            AppendJsonString(text, cells[4]);
            text += ", \"note\": ";
            AppendJsonString(text, cells[5]);
            // A char field has no "number" key at all, rather than a null one. A null there means
            // a numeric field whose value JSON cannot express.
            if (value.Kind != TFieldValueKind::Chars) text += ", \"number\": " + JsonNumber(value);
            text += "}";
        }
        // The first brace closes "values", the second the object that AppendJsonFileStart opened.
        text += style_.Eol + "  ], \"values\": {" + values + "}}";
    }

    // `"NAME": VALUE` in the object of values by name: a number as its number, a char field's
    // text as a string; so that jq and DuckDB reach a field by its name.
    static void AppendValue(std::string& values, std::string_view name, const TFieldValue& value,
                            std::string_view shown) {
        if (!values.empty()) values += ", ";
        AppendJsonString(values, name);
        values += ": ";
        if (value.Kind == TFieldValueKind::Chars)
            AppendJsonString(values, shown);
        else
            values += JsonNumber(value);
    }

    // Gives a NIfTI field the same keys as Format gives an Analyze one, so the two must be changed
    // together. The index is the row in the file's own catalogue, so the same name can have
    // another index in a NIfTI-2 file.
    void AppendField(std::string& text, std::size_t index, const TAnalyzeMetaDataRec& row,
                     const TFieldValue& value, bool first) const {
        std::string shown;
        AppendFieldDisplayText(shown, row, value);
        text += (first ? "" : ",") + style_.Eol + "    {\"index\": " + std::to_string(index);
        text += ", \"name\": ";
        AppendJsonString(text, row.Name);
        text += ", \"offset\": " + std::to_string(row.Offset);
        text += ", \"type\": ";
        AppendJsonString(text, FieldTypeText(row));
        text += ", \"value\": ";
        AppendJsonString(text, shown);
        text += ", \"note\": ";
        AppendJsonString(text, row.Note);
        if (value.Kind != TFieldValueKind::Chars) text += ", \"number\": " + JsonNumber(value);
        text += "}";
    }

    // The chosen fields that the file's catalogue has, by its row numbers, then the transforms
    // (null for a file that did not load).
    void AppendNiftiJson(const TAnalyzeHeaderLoader& loader, std::string& text) const {
        const TNiftiView view = NiftiViewOf(loader);
        text += ", \"fields\": [";
        bool first = true;
        std::string values;
        for (std::size_t row = 0; row < view.Rows().size(); ++row) {
            // Row numbers differ by catalogue while chosen_ goes by name, so the row is turned
            // into its name's number first.
            if (!chosen_[view.NameOfRow(row)]) continue;
            const TFieldValue value = view.Value(row);
            AppendField(text, row, view.Rows()[row], value, first);
            std::string shown;
            AppendFieldDisplayText(shown, view.Rows()[row], value);
            AppendValue(values, view.Rows()[row].Name, value, shown);
            first = false;
        }
        text += style_.Eol + "  ], \"values\": {" + values + "}, \"transforms\": ";
        // The key is there in either case. The brace after null closes the file's object, as the
        // last of the two does at the end.
        if (loader.Status != TLoadStatus::OK) {
            text += "null}";
            return;
        }
        const TNiftiTransforms transforms = TransformsOf(view);
        text += "{\"qform\": ";
        AppendJsonTransform(text, transforms.Qform);
        text += ", \"sform\": ";
        AppendJsonTransform(text, transforms.Sform);
        text += "}}";
    }

    // Goes through array_ instead of straight to out_, so that the separators between objects are
    // kept right.
    void Write(const std::string& object) override { array_.Element(object); }

    TJsonObjectsOutput array_;
    const TFieldIndexes fields_;
    std::vector<bool> chosen_;  // by NiftiColumnNames(), with --nifti
};

// This and the functions below are the Text of the file columns. The view they return may point
// into the loader or into scratch, so it must be used before either changes.
std::string_view PathText(const TAnalyzeHeaderLoader& loader, std::string&) {
    return loader.FilePath;
}

std::string_view StatusText(const TAnalyzeHeaderLoader& loader, std::string&) {
    return LoadStatusName(loader.Status);
}

std::string_view LayoutText(const TAnalyzeHeaderLoader& loader, std::string&) {
    return MemoryLayoutName(loader.Layout);
}

std::string_view FormatText(const TAnalyzeHeaderLoader& loader, std::string&) {
    return FileFormatName(loader.Format);
}

// Bare JSON words: the column is marked JsonLiteral and goes into the object without quotes, while
// a table shows the same text.
std::string_view CompressedText(const TAnalyzeHeaderLoader& loader, std::string&) {
    return loader.Compressed ? "true" : "false";
}

// Standard input's size is only known to be at least what was read.
std::string_view FileSizeText(const TAnalyzeHeaderLoader& loader, std::string& scratch) {
    // An unknown total is a JSON null rather than a lower bound that would look exact. The number
    // is built in scratch, which has to outlive the returned view.
    scratch = loader.FileSizeAtLeast ? "null" : std::to_string(loader.FileSize);
    return scratch;
}

// Those found everywhere come first, so that --table's are a prefix of the report's JSON.
constexpr TFileColumn kFileColumns[] = {
    {.Name = "path", .Text = PathText},
    {.Name = "status", .Text = StatusText},
    {.Name = "layout", .Text = LayoutText},
    {.Name = "format", .Text = FormatText},
    {.Name = "compressed", .Text = CompressedText, .JsonLiteral = true},
    {.Name = "file_size", .Text = FileSizeText, .JsonLiteral = true, .Everywhere = false},
};

// The table takes its columns with first(count), which is right only while none of them comes
// after a column that is not found everywhere. A column added in the wrong place stops the build
// here.
static_assert(std::ranges::is_partitioned(kFileColumns, std::identity(), &TFileColumn::Everywhere),
              "the columns found everywhere come first");

// Counted from the array, so a new column changes the table's width without a second edit. Now it
// is 5: all but file_size.
constexpr auto kTableFileColumnCount =
    static_cast<std::size_t>(std::ranges::count(kFileColumns, true, &TFileColumn::Everywhere));

}  // namespace

TOutputStyle StyleFor(const TCliOptions& options, const TCheckedOutput& out) {
    // NO_COLOR set to anything but nothing turns auto colour off (no-color.org).
    const char* noColor = std::getenv("NO_COLOR");
    // Always gives colour even into a pipe and whatever NO_COLOR says. Auto needs a terminal and
    // NO_COLOR unset or empty, so NO_COLOR=0 turns it off too.
    const bool color = options.Color == TColorWhen::Always ||
                       (options.Color == TColorWhen::Auto && out.IsTerminal() &&
                        (noColor == nullptr || *noColor == '\0'));
    return {options.Crlf ? "\r\n" : "\n",
            out.IsTerminal() ? TTextTarget::Terminal : TTextTarget::Pipe, color};
}

// The identity is used by the text form alone, whose summary needs it.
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
    // Done before the writer is handed out, since both Begin and Prepare depend on the columns.
    if (options.Stats) writer->ShowStats(options.StatsColumns);
    return writer;
}

// Works on what was read into item.Read, so the item must have been read first. A failure is not
// thrown from here but left in the loader's Status and LoadError, which NotLoadedText puts into
// words.
TAnalyzeHeaderLoader LoadedFile(const TWalkItem& item, bool nifti2) {
    TAnalyzeHeaderLoader loader;
    loader.LoadFromRead(item.Path, item.Read,
                        nifti2 ? TAcceptance::NiftiHeaderFirst : TAcceptance::HeaderFirst);
    return loader;
}

// Returns an empty text for a header that loaded, which Emit takes as nothing to report. The tests
// run from the most specific reason to the least, and each later message relies on the earlier
// ones having been ruled out.
std::string NotLoadedText(const std::string& path, const TAnalyzeHeaderLoader& loader) {
    if (loader.Status == TLoadStatus::OK) return {};
    // Only content long enough for a whole NIfTI-2 header gets the advice to use --nifti. A
    // shorter one, say 400 bytes, would fail with that option too, so its error is passed over
    // below and the size is reported instead.
    const bool nifti2 = loader.LoadError == MakeErrorCode(TLoadError::Nifti2);
    if (nifti2 && loader.ContentSize.Bytes >= Nifti2HeaderSize)
        return "a NIfTI-2 header, which --nifti reads (under NIfTI-2's names)";
    if (loader.LoadError && !nifti2) return loader.LoadError.message();
    if (loader.PathKind == TPathKind::Special) return NotRegularFileText(NonRegularKind(path));
    // The size of the content, not of the stored file: for a compressed file the text says "once
    // decompressed", so that the number is not compared with the file's size on disk.
    const TByteCount size = loader.ContentSize;
    const std::string bytes = (size.AtLeast ? "at least " : "") + std::to_string(size.Bytes) +
                              " bytes" + (loader.Compressed ? " once decompressed" : "");
    if (loader.Format == TFileFormat::Nifti2)
        return "not a header (" + bytes + ", and sizeof_hdr reads 540, a NIfTI-2 header's)";
    // 100 bytes give "not a header (100 bytes, not 348)". A size known only as a lower bound is
    // refused here even when it equals 348, since the content may be longer.
    if (size.Bytes != AnalyzeHeaderSize || size.AtLeast)
        return "not a header (" + bytes + ", not " + std::to_string(AnalyzeHeaderSize) + ")";
    // What is left has exactly the right size, so only the sizeof_hdr field can have ruled it out.
    return "not a header (sizeof_hdr reads " + std::to_string(AnalyzeHeaderSize) +
           " in neither byte order)";
}

std::span<const TFileColumn> FileColumns() {
    return kFileColumns;
}

std::size_t TableFileColumnCount() {
    return kTableFileColumnCount;
}

// Leaves the object open after its last column: the caller adds its own keys, each led by a comma,
// and the closing brace.
void AppendJsonFileStart(std::string& text, const TAnalyzeHeaderLoader& loader,
                         TJsonFileObject object) {
    std::string scratch;
    text += "  {";
    for (const TFileColumn& column : kFileColumns) {
        // file_size appears in the report's objects only. The first column is never skipped, which
        // is why the comma test below can go by it.
        if (!column.Everywhere && object != TJsonFileObject::Report) continue;
        if (&column != &kFileColumns[0]) text += ", ";
        text.append("\"").append(column.Name).append("\": ");
        const std::string_view value = column.Text(loader, scratch);
        if (column.JsonLiteral)
            text.append(value);
        else
            AppendJsonString(text, value);
    }
}

// Makes a relative path absolute by its text alone, without resolving links: in /data,
// "./a/../b.hdr" becomes "/data/a/../b.hdr".
std::string SummaryPath(const std::string& given) {
    const std::filesystem::path path(given);
    // A URL is its own whole path.
    if (given == "-" || path.is_absolute() || IsRemoteOperand(given)) return given;
    // The working directory does not change during a run: asked for once, not per file.
    static const std::filesystem::path workingDirectory = [] {
        // The overload with an error code reports a failure, such as a removed directory, without
        // throwing. The empty path then makes the function return what was given.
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
    // A copy, because the caller's loader must keep the path as given: the table and JSON show
    // that one, and only the summary shows the full path.
    TAnalyzeHeaderLoader shown = loader;
    shown.SetPath(SummaryPath(loader.FilePath));
    if (loader.FilePath == "-") shown.FileDir.clear();  // standard input has no directory
    return LoadedReport(shown, identity);
}

// JSON has no NaN or infinity, so these become null. Zero is handled apart to keep its sign:
// "-0.0" rather than "-0", which some parsers read as the integer 0.
std::string JsonDouble(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0";
    return DecimalText(value);
}

std::string JsonNumber(const TFieldValue& value) {
    if (value.Kind == TFieldValueKind::Integer) return std::to_string(value.Integer);
    if (value.Kind == TFieldValueKind::Double) return JsonDouble(value.Double());
    if (value.Kind != TFieldValueKind::Single) return "null";
    // Kept as a float up to DecimalText: widened to a double, 0.1f would be 0.10000000149011612
    // and could be written with digits the field never held.
    const float single = value.Single();
    if (!std::isfinite(single)) return "null";
    if (single == 0) return std::signbit(single) ? "-0.0" : "0";
    return DecimalText(single);
}
