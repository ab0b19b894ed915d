#include "DiffCommand.h"

#include <algorithm>

#include "JsonEmitter.h"
#include "WriterBasics.h"

namespace {

constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;

// Hands the text on once it holds a write's worth.
void SpillWhenLarge(std::string& text, const TextSpill& spill) {
    // Checked after a cell has been appended, so a piece can exceed this by that cell's length.
    // With no spill the text just keeps growing and the caller gets it whole.
    constexpr std::size_t kLarge = 64 * 1024;
    if (spill && text.size() >= kLarge) spill(text);
}

// Empty when the row has no offset: the table then shows an empty cell, and AppendDiffJsonRow
// turns it into null.
std::string OffsetText(const TComparedHeaders& headers, const TDiffRow& row) {
    const std::optional<std::int32_t> offset = DiffRowOffset(headers, row);
    return offset ? std::to_string(*offset) : std::string();
}

void AppendJsonValue(TJsonEmitter& json, std::string_view path, const TComparedHeader& header,
                     const TDiffRow& row, const std::optional<std::string>& text) {
    json.Object().Key("path").String(path).Key("value");
    if (!text) {
        json.Null().Close();
        return;
    }
    json.String(*text);
    if (row.Kind == TDiffRowKind::Field || row.Kind == TDiffRowKind::NiftiField) {
        const auto cell = CellValue(header, row);
        if (cell && cell->Value.IsNumber()) json.Key("number").Number(cell->Value);
    }
    json.Close();
}

// A file that is not a header has nothing to compare: it is named on stderr, left out, and the
// run ends in trouble, as diff(1) ends for a file it cannot read.
class TDiffWriter : public TFileWriter {
public:
    TDiffWriter(TCheckedOutput& out, TOutputStyle style, const TCliOptions& options)
        : out_(out),
          style_(std::move(style)),
          fields_(options.Fields),
          nifti_(options.Nifti),
          called_(CalledName(options)) {}

    void Prepare(TWalkItem&) const override {}

    void Emit(const TWalkItem& item) override {
        const TAnalyzeHeaderLoader loader = LoadedFile(item, nifti_);
        if (loader.Status != TLoadStatus::OK) {
            Diagnose(item.Path, NotLoadedText(item.Path, loader) + "; left out of the comparison");
            ++notHeaders_;
            return;
        }
        paths_.Add(item.Path);
        headers_.push_back(ComparedHeader(loader, nifti_));
    }

    void End(int) override {
        if (headers_.size() < 2) {
            Diagnose(called_ + " needs two or more headers to compare; found " +
                     std::to_string(headers_.size()));
            return;
        }
        std::string text;
        Head(text, paths_);
        out_.Write(text);
        ForEachDiffRow(headers_, fields_, [&](const TDiffRow& row) {
            text.clear();
            Row(text, row);
            out_.Write(text);
            differs_ = true;
        });
        Finish();
    }

    // Trouble outranks a difference: with three files, two that differ and one that is no header,
    // the result is kExitTrouble, not 1.
    int ExitStatus(int unreadable) const override {
        if (unreadable > 0 || notHeaders_ > 0 || headers_.size() < 2) return kExitTrouble;
        return differs_ ? kExitDifferent : kExitSame;
    }

protected:
    // Each appends to `text`, which may be handed on (Spill) as it grows.
    virtual void Head(std::string& text, const TPathList& paths) = 0;
    virtual void Row(std::string& text, const TDiffRow& row) = 0;
    virtual void Finish() {}

    // Captures this and uses out_ only when called, so it may be declared ahead of out_. Clearing
    // the text lets the appending function carry on in the same buffer.
    const TextSpill Spill = [this](std::string& text) {
        out_.Write(text);
        text.clear();
    };

    TCheckedOutput& out_;
    const TOutputStyle style_;
    // Per header only its path and bytes: see the README for what that comes to.
    TPathList paths_;
    TComparedHeaders headers_;

private:
    const TFieldIndexes fields_;
    const bool nifti_;          // NIfTI names: a NIfTI-2 header is read too
    const std::string called_;  // the command, as the line named it
    int notHeaders_ = 0;
    bool differs_ = false;
};

class TDiffTableWriter : public TDiffWriter {
public:
    using TDiffWriter::TDiffWriter;

private:
    void Head(std::string& text, const TPathList& paths) override {
        AppendDiffTableHead(text, paths, style_, Spill);
    }
    void Row(std::string& text, const TDiffRow& row) override {
        AppendDiffTableRow(text, headers_, row, style_, Spill);
    }
};

class TDiffJsonWriter : public TDiffWriter {
public:
    TDiffJsonWriter(TCheckedOutput& out, TOutputStyle style, const TCliOptions& options)
        : TDiffWriter(out, std::move(style), options) {}

private:
    // The array is written here, not by JsonObjectsOutput, since a row goes out in pieces.
    void Head(std::string& text, const TPathList&) override { text = "["; }
    void Row(std::string& text, const TDiffRow& row) override {
        text = first_ ? style_.Eol : "," + style_.Eol;
        first_ = false;
        AppendDiffJsonRow(text, paths_, headers_, row, style_.Eol, Spill);
    }
    void Finish() override { out_.Write((first_ ? "" : style_.Eol) + "]" + style_.Eol); }

    bool first_ = true;
};

// diff --summary: for each field that differs, its values with how many files hold each, the
// most common first, and the files of the others: a study's odd ones out at a glance.
class TDiffSummaryWriter : public TDiffWriter {
public:
    using TDiffWriter::TDiffWriter;

private:
    static constexpr std::size_t kFilesNamed = 5;

    struct TValueGroup {
        std::string Value;
        std::vector<std::size_t> Files;
    };

    void Head(std::string&, const TPathList&) override {}

    void Row(std::string& text, const TDiffRow& row) override {
        std::vector<TValueGroup> groups;
        for (std::size_t i = 0; i < headers_.size(); ++i) {
            const std::optional<std::string> cell = DiffCellText(headers_[i], row);
            std::string value = cell ? SummaryValue(headers_[i], row, *cell) : "(not compared)";
            if (value.empty()) value = "(empty)";
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const TValueGroup& g) { return g.Value == value; });
            if (group == groups.end()) group = groups.insert(groups.end(), {value, {}});
            group->Files.push_back(i);
        }
        std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
            return a.Files.size() > b.Files.size();
        });
        // The files of the most common value go without saying only where it is more common than
        // any other: among values as common as each other, no file is the odd one out.
        const bool majority = groups.size() < 2 || groups[0].Files.size() > groups[1].Files.size();
        AppendTableCell(text, DiffRowName(row), style_.Target);
        text += ":";
        for (std::size_t g = 0; g < groups.size(); ++g) {
            text += g == 0 ? " " : ", ";
            AppendTableCell(text, groups[g].Value, style_.Target);
            const std::size_t count = groups[g].Files.size();
            text += " (" + std::to_string(count) + (count == 1 ? " file" : " files");
            if (g > 0 || !majority) AppendFiles(text, groups[g].Files);
            text += ")";
        }
        text += style_.Eol;
    }

    void AppendFiles(std::string& text, const std::vector<std::size_t>& files) const {
        text += ": ";
        for (std::size_t i = 0; i < std::min(files.size(), kFilesNamed); ++i) {
            if (i > 0) text += ", ";
            AppendTableCell(text, paths_[files[i]], style_.Target);
        }
        if (files.size() > kFilesNamed)
            text += " and " + std::to_string(files.size() - kFilesNamed) + " others";
    }

    // A single or a double as its shortest decimal ("2.5", not "   2.50000"), any other value
    // (an integer with its code's name) as its text.
    static std::string SummaryValue(const TComparedHeader& header, const TDiffRow& row,
                                    std::string_view cell) {
        std::optional<TFieldValue> value;
        if (row.Kind == TDiffRowKind::Field || row.Kind == TDiffRowKind::NiftiField)
            if (const auto cell = CellValue(header, row)) value = cell->Value;
        const bool real = value && (value->Kind == TFieldValueKind::Single ||
                                    value->Kind == TFieldValueKind::Double);
        if (real && JsonNumber(*value) != "null") return JsonNumber(*value);
        return Trimmed(cell);
    }

    static std::string Trimmed(std::string_view text) {
        const std::size_t start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::string(text);
        return std::string(text.substr(start, text.find_last_not_of(' ') + 1 - start));
    }
};

}  // namespace

std::unique_ptr<TFileWriter> MakeDiffWriter(const TCliOptions& options, TCheckedOutput& out) {
    TOutputStyle style = StyleFor(options, out);
    if (options.Format == TOutputFormat::Json)
        return std::make_unique<TDiffJsonWriter>(out, std::move(style), options);
    if (options.Summary)
        return std::make_unique<TDiffSummaryWriter>(out, std::move(style), options);
    return std::make_unique<TDiffTableWriter>(out, std::move(style), options);
}

void AppendDiffTableHead(std::string& text, const TPathList& paths, const TOutputStyle& style,
                         const TextSpill& spill) {
    text += "field\toffset";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        text.push_back('\t');
        AppendTableCell(text, paths[i], style.Target);
        SpillWhenLarge(text, spill);
    }
    text += style.Eol;
}

void AppendDiffTableRow(std::string& text, const TComparedHeaders& headers, const TDiffRow& row,
                        const TOutputStyle& style, const TextSpill& spill) {
    AppendTableCell(text, DiffRowName(row), style.Target);
    text += "\t" + OffsetText(headers, row);
    for (const TComparedHeader& header : headers) {
        text.push_back('\t');
        if (const std::optional<std::string> cell = DiffCellText(header, row))
            AppendTableCell(text, *cell, style.Target);
        SpillWhenLarge(text, spill);
    }
    text += style.Eol;
}

void AppendDiffJsonRow(std::string& text, const TPathList& paths, const TComparedHeaders& headers,
                       const TDiffRow& row, const std::string& eol, const TextSpill& spill) {
    TJsonEmitter json(text, eol);
    json.Indent(2).Object().Key("name").String(DiffRowName(row)).Key("offset");
    const std::string offset = OffsetText(headers, row);
    json.Literal(offset.empty() ? "null" : offset).Key("values").LinedArray(4, true);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        AppendJsonValue(json, paths[i], headers[i], row, DiffCellText(headers[i], row));
        SpillWhenLarge(text, spill);
    }
    json.Close().Close();
}
