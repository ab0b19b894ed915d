#include "CheckCommand.h"

#include <memory>

#include "HeaderChecks.h"
#include "HeaderWalk.h"
#include "TextEscapes.h"

namespace {

constexpr int kExitErrors = 1;
constexpr int kExitTrouble = 2;

struct CheckedFile {
    const TAnalyzeHeaderLoader& loader;
    const TCheckFindings& findings;
};

class FindingsWriter {
public:
    virtual ~FindingsWriter() = default;
    virtual void Begin() {}
    virtual void Write(const CheckedFile& file) = 0;
    virtual void End() {}
};

// "PATH: SEVERITY: RULE: message", the path (and any file name in the message) escaped as a
// table cell so that each finding stays on its line.
class LineWriter : public FindingsWriter {
public:
    LineWriter(CheckedOutput& out, std::string eol, TextTarget target)
        : out_(out), eol_(std::move(eol)), target_(target) {}

    void Write(const CheckedFile& file) override {
        text_.clear();
        for (const TCheckFinding& finding : file.findings) {
            AppendTableCell(text_, file.loader.FilePath, target_);
            text_.append(": ").append(CheckSeverityName(finding.Severity));
            text_.append(": ").append(finding.Rule).append(": ");
            AppendTableCell(text_, finding.Message, target_);
            text_.append(eol_);
        }
        out_.Write(text_);
    }

private:
    CheckedOutput& out_;
    std::string eol_;
    TextTarget target_;
    std::string text_;
};

class JsonFindingsWriter : public FindingsWriter {
public:
    JsonFindingsWriter(CheckedOutput& out, std::string eol) : array_(out, eol), eol_(eol) {}

    void Begin() override { array_.Begin(); }

    void Write(const CheckedFile& file) override {
        std::string text = "  {\"path\": ";
        AppendJsonString(text, file.loader.FilePath);
        text += ", \"status\": \"" + std::string(LoadStatusName(file.loader.Status)) + "\"";
        text += ", \"layout\": \"" + std::string(MemoryLayoutName(file.loader.Layout)) + "\"";
        text += ", \"findings\": [";
        for (std::size_t i = 0; i < file.findings.size(); ++i) {
            const TCheckFinding& finding = file.findings[i];
            text += (i == 0 ? "" : ",") + eol_ + "    {\"severity\": \"";
            text.append(CheckSeverityName(finding.Severity)).append("\", \"rule\": \"");
            text.append(finding.Rule).append("\", \"field\": ");
            if (finding.Field.empty())
                text += "null";
            else
                AppendJsonString(text, finding.Field);
            text += ", \"message\": ";
            AppendJsonString(text, finding.Message);
            text += "}";
        }
        text += file.findings.empty() ? "]}" : eol_ + "  ]}";
        array_.Element(text);
    }

    void End() override { array_.End(); }

private:
    JsonArrayOutput array_;
    std::string eol_;
};

std::unique_ptr<FindingsWriter> MakeFindingsWriter(const CliOptions& options, CheckedOutput& out) {
    std::string eol = options.crlf ? "\r\n" : "\n";
    if (options.mode == OutputMode::Json)
        return std::make_unique<JsonFindingsWriter>(out, std::move(eol));
    const TextTarget target = out.IsTerminal() ? TextTarget::Terminal : TextTarget::Pipe;
    return std::make_unique<LineWriter>(out, std::move(eol), target);
}

void Count(CheckCounts& counts, const TCheckFindings& findings) {
    bool problem = false;
    for (const TCheckFinding& finding : findings) {
        switch (finding.Severity) {
            case TCheckSeverity::Error:
                ++counts.errors;
                problem = true;
                break;
            case TCheckSeverity::Warning:
                ++counts.warnings;
                problem = true;
                break;
            case TCheckSeverity::Note:
                ++counts.notes;
                break;
        }
    }
    ++counts.files;
    if (problem) ++counts.filesWithProblems;
}

// A file that cannot be read counts as one with an error.
void CountUnreadable(CheckCounts& counts, int files) {
    counts.files += files;
    counts.errors += files;
    counts.filesWithProblems += files;
}

// Why a file that was opened still cannot be checked, or empty when it can.
std::string Unreadable(const THeaderRead& read) {
    if (read.Error) return read.Error.message();
    if (read.Kind != TPathKind::Regular) return "Not a regular file";
    return {};
}

TCheckFindings CheckFile(const TAnalyzeHeaderLoader& loader, const WalkItem& item) {
    THeaderCheckInput input = HeaderCheckInput(loader, item.read);
    input.Image = item.image;  // looked for by the reader; standard input has none
    return CheckHeader(input);
}

std::string Counted(int count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Breaks `text` into lines of at most `width` characters after `indent` spaces.
std::string Wrapped(std::string_view text, std::size_t indent, std::size_t width) {
    std::string out;
    std::size_t lineLength = 0;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        if (lineLength > 0 && lineLength + 1 + word.size() > width) {
            out.append("\n").append(indent, ' ');
            lineLength = 0;
        } else if (lineLength > 0) {
            out.push_back(' ');
            ++lineLength;
        }
        out.append(word);
        lineLength += word.size();
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    }
    return out;
}

}  // namespace

int RunCheck(const CliOptions& options, CheckedOutput& out) {
    const auto writer = MakeFindingsWriter(options, out);
    CheckCounts counts;
    int unreadable = 0;
    HeaderWalk walk(
        options.recursive, options.jobs,
        [&](const WalkItem& item) {
            if (const std::string why = Unreadable(item.read); !why.empty()) {
                Diagnose(item.path, why);
                ++unreadable;
                return true;
            }
            TAnalyzeHeaderLoader loader;
            loader.LoadFromRead(item.path, item.read);
            const TCheckFindings findings = CheckFile(loader, item);
            Count(counts, findings);
            writer->Write({loader, findings});
            return !out.Failed();
        },
        /*withImages=*/true);
    writer->Begin();
    walk.Run(options.files);
    writer->End();
    if (!FinishOutput(out)) return kExitTrouble;
    CountUnreadable(counts, unreadable + walk.FailureCount());
    Diagnose(CheckSummaryText(counts));
    return counts.errors > 0 ? kExitErrors : 0;
}

std::string CheckRulesHelp() {
    constexpr std::size_t kIndent = 16;
    constexpr std::size_t kWidth = 96 - kIndent;
    std::string text = "\nRules of --check (its RULE ids):\n";
    for (const TCheckRule& rule : HeaderCheckRules()) {
        std::string line = "  " + std::string(rule.Id);
        line.resize(kIndent, ' ');
        const std::string what = std::string(rule.Severity) + ": " + std::string(rule.Summary);
        text += line + Wrapped(what, kIndent, kWidth) + "\n";
    }
    return text;
}

std::string CheckSummaryText(const CheckCounts& counts) {
    std::string text = "checked " + Counted(counts.files, "file") + ": " +
                       Counted(counts.errors, "error") + ", " + Counted(counts.warnings, "warning");
    if (counts.filesWithProblems > 0) text += " in " + Counted(counts.filesWithProblems, "file");
    if (counts.notes > 0) text += "; " + Counted(counts.notes, "note");
    return text;
}
