#include "CheckCommand.h"

#include <algorithm>
#include <array>

#include "DatasetChecks.h"
#include "HeaderChecks.h"
#include "StatsCommand.h"
#include "WriterBasics.h"

namespace {

constexpr int kExitErrors = 1;

// Why a file that was read still cannot be checked, or empty when it can.
std::string Unreadable(const TWalkItem& item) {
    if (item.Read.Kind != TPathKind::Regular) return NotRegularFileText(item.Read.NotRegular);
    return {};
}

// A checked file's findings: their text, and how many there are of each severity.
struct TCheckedFile final : TWalkPayload {
    std::string Text;
    std::array<int, 3> Findings{};
    int Hidden = 0;  // below --severity's level
    // Why the data rules did not judge voxels of a kind that is not read: said, not counted.
    std::string Unread;

    std::size_t Held() const override { return Text.capacity() + Unread.capacity(); }
    void Clear() override {
        Text.clear();
        Findings = {};
        Hidden = 0;
        Unread.clear();
    }
};

// Checks each file where it was read and leaves its findings' text; counts them and says on
// stderr, last, how many there were.
class TCheckWriter : public TFileWriter {
public:
    TCheckWriter(TCheckedOutput& out, TOutputStyle style) : out_(out), style_(std::move(style)) {}

    // --data: the voxels are read too, for the data rules.
    void ReadData() { data_ = true; }

    // The checks judge a file's whole content: a compressed file's size once inflated, a pair
    // header's extensions. With --data a compressed single file is inflated once, by the read
    // of its voxels, which measures it; without, its gzip trailer gives the size, and it is
    // inflated only when that disagrees with the header.
    TWalkReads Reads() const override {
        return DatasetReads(
            {.Extent = data_ ? TReadExtent::WholeButVoxels : TReadExtent::WholeByTrailer,
             .Images = true,
             .ImageMeasure = data_ ? TImageMeasure::Stored : TImageMeasure::ByTrailer});
    }

    // --severity: the findings below `least` are counted and not shown.
    void ShowFrom(std::optional<TCheckSeverity> least) {
        least_ = least;
        if (least) counts_.ShownFrom = *least;
    }

    void Prepare(TWalkItem& item) const override {
        TFileCheck check = CheckItem(item, data_);
        if (!check.Checked) return;
        TCheckedFile& checked = item.MakePayload<TCheckedFile>();
        checked.Findings = FindingCounts(check.Findings);
        checked.Unread = std::move(check.Unread);
        checked.Hidden = 0;
        Format(check.Loader, ShownFindings(check.Findings, least_, checked.Hidden), checked.Text);
    }

    void Emit(const TWalkItem& item) override {
        if (const std::string why = Unreadable(item); !why.empty()) {
            Diagnose(item.Path, why);
            ++unreadable_;
            return;
        }
        const TCheckedFile& checked = item.PayloadAs<TCheckedFile>();
        Write(checked.Text);
        if (!checked.Unread.empty()) Diagnose(item.Path, checked.Unread);
        if (!item.Problem.empty()) Diagnose(item.Path, item.Problem);
        CountCheckedFile(counts_, checked.Findings, !item.Problem.empty());
        counts_.Hidden += checked.Hidden;
    }

    void End(int unreadable) override {
        // A file that cannot be read counts as one with an error.
        CountUnreadable(counts_, unreadable + unreadable_);
        Close();
        // After the findings: the summary waits for them to be written.
        if (out_.Flush()) Diagnose(CheckSummaryText(counts_));
    }

    int ExitStatus(int) const override { return counts_.Errors > 0 ? kExitErrors : 0; }

protected:
    virtual void Format(const TAnalyzeHeaderLoader& loader, const TCheckFindings& findings,
                        std::string& text) const = 0;
    virtual void Write(const std::string& text) { out_.Write(text); }
    virtual void Close() {}

    TCheckedOutput& out_;
    const TOutputStyle style_;

private:
    TCheckCounts counts_;
    int unreadable_ = 0;
    bool data_ = false;
    std::optional<TCheckSeverity> least_;
};

// "PATH: SEVERITY: RULE: message", the path (and any file name in the message) escaped as a
// table cell so that each finding stays on its line.
class TFindingLinesWriter : public TCheckWriter {
public:
    using TCheckWriter::TCheckWriter;

private:
    void Format(const TAnalyzeHeaderLoader& loader, const TCheckFindings& findings,
                std::string& text) const override {
        for (const TCheckFinding& finding : findings) {
            AppendTableCell(text, loader.FilePath, style_.Target);
            text.append(": ");
            AppendSeverityWord(text, finding.Severity, style_.Color);
            text.append(": ").append(finding.Rule).append(": ");
            AppendMessage(text, finding.Message, style_.Target);
            text.append(style_.Eol);
        }
    }
};

class TJsonFindingsWriter : public TCheckWriter {
public:
    TJsonFindingsWriter(TCheckedOutput& out, TOutputStyle style, bool lines)
        : TCheckWriter(out, style), array_(out, style.Eol, lines) {}

    void Begin() override { array_.Begin(); }

private:
    void Format(const TAnalyzeHeaderLoader& loader, const TCheckFindings& findings,
                std::string& text) const override {
        TJsonEmitter json(text, style_.Eol);
        AppendJsonFileStart(json, loader);
        json.Key("findings").LinedArray(4);
        for (const TCheckFinding& finding : findings) {
            json.Object().Key("severity").String(CheckSeverityName(finding.Severity));
            json.Key("rule").String(finding.Rule).Key("field").StringOrNull(finding.Field);
            json.Key("message").String(finding.Message).Close();
        }
        json.Close().Close();
    }

    void Write(const std::string& text) override { array_.Element(text); }
    void Close() override { array_.End(); }

    TJsonObjectsOutput array_;
};

}  // namespace

std::unique_ptr<TFileWriter> MakeCheckWriter(const TCliOptions& options, TCheckedOutput& out) {
    BudgetDatasetChecks(options.Jobs);
    TOutputStyle style = StyleFor(options, out);
    std::unique_ptr<TCheckWriter> writer;
    if (options.Format == TOutputFormat::Json || options.Format == TOutputFormat::JsonLines)
        writer = std::make_unique<TJsonFindingsWriter>(out, std::move(style),
                                                       options.Format == TOutputFormat::JsonLines);
    else
        writer = std::make_unique<TFindingLinesWriter>(out, std::move(style));
    if (options.Data) writer->ReadData();
    writer->ShowFrom(options.Severity);
    return writer;
}

std::string CheckRulesHelp() {
    std::size_t longest = 0;
    const auto measure = [&](const auto& rules) {
        for (const auto& rule : rules) longest = std::max(longest, rule.Id.size());
    };
    measure(HeaderCheckRules());
    measure(DatasetCheckRules());
    const std::size_t kIndent = std::max<std::size_t>(16, longest + 4);
    const std::size_t kWidth = 79 - kIndent;
    std::string text = "\nRules of check (its RULE ids):\n";
    const auto list = [&](const auto& rules) {
        for (const auto& rule : rules) {
            std::string line = "  " + std::string(rule.Id);
            line.resize(kIndent, ' ');
            const std::string what = std::string(rule.Severity) + ": " + std::string(rule.Summary);
            text += line + Wrapped(what, kIndent, kWidth) + "\n";
        }
    };
    list(HeaderCheckRules());
    list(DatasetCheckRules());
    return text;
}

std::string Counted(int count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string CheckSummaryText(const TCheckCounts& counts) {
    std::string text = "checked " + Counted(counts.Files, "file") + ": " +
                       Counted(counts.Errors, "error") + ", " + Counted(counts.Warnings, "warning");
    if (counts.FilesWithProblems > 0) text += " in " + Counted(counts.FilesWithProblems, "file");
    if (counts.Notes > 0) text += "; " + Counted(counts.Notes, "note");
    if (counts.Hidden > 0)
        text += "; " + std::to_string(counts.Hidden) + " not shown (below " +
                std::string(CheckSeverityName(counts.ShownFrom)) + ")";
    return text;
}

TCheckFindings ShownFindings(const TCheckFindings& findings,
                             const std::optional<TCheckSeverity>& least, int& hidden) {
    TCheckFindings shown;
    for (const TCheckFinding& finding : findings) {
        if (IsShown(finding, least))
            shown.push_back(finding);
        else
            ++hidden;
    }
    return shown;
}

void AppendSeverityWord(std::string& out, TCheckSeverity severity, bool color) {
    // Bold red, magenta and cyan, as GCC's diagnostics.
    constexpr std::array<std::string_view, 3> kColors{"\033[1;36m", "\033[1;35m", "\033[1;31m"};
    if (color) out.append(kColors[static_cast<std::size_t>(severity)]);
    out.append(CheckSeverityName(severity));
    if (color) out.append("\033[0m");
}

TWalkReads DatasetReads(TWalkReads reads) {
    reads.Taken = [extent = reads.Extent](const TWalkItem& item, THeaderRead& read) {
        return RunDatasetChecks().TakeRead(item.Path, extent, read, item.Source);
    };
    reads.Listed = [extent = reads.Extent](const std::string& directory,
                                           std::vector<TWalkEntry>& entries) {
        return RunDatasetChecks().TakeListing(directory, extent, entries);
    };
    return reads;
}

void BudgetDatasetChecks(unsigned jobs) {
    RunDatasetChecks().UseThreads(ThreadBudget(jobs));
}

TFileCheck CheckItem(TWalkItem& item, bool data, const TVoxelTap& tap, bool quality) {
    // The item's own read and location, lent to the check and taken back: no copy of the
    // location's hold on its folder, which every reader thread would share.
    TVoxelPlace place;
    if (item.Origin != TFoundOrigin::StandardInput) place.Source = item.Source;
    place.Header = std::move(item.Location);
    place.Image = std::move(item.Image);
    TFileToCheck file{item.Path, std::move(item.Read), std::move(place)};
    TFileCheck check = CheckFile(file, data, &RunDatasetChecks(), tap, quality);
    item.Read = std::move(file.Read);
    item.Location = std::move(file.Place.Header);
    item.Image = std::move(file.Place.Image);  // measured now where its trailer was not enough
    if (!check.Problem.empty()) item.Problem = check.Problem;
    return check;
}

void CountCheckedFile(TCheckCounts& counts, const std::array<int, 3>& findings, bool voxelProblem) {
    const auto of = [&](TCheckSeverity severity) {
        return findings[static_cast<std::size_t>(severity)];
    };
    counts.Errors += of(TCheckSeverity::Error);
    counts.Warnings += of(TCheckSeverity::Warning);
    counts.Notes += of(TCheckSeverity::Note);
    ++counts.Files;
    const bool flagged = of(TCheckSeverity::Error) + of(TCheckSeverity::Warning) > 0;
    if (flagged) ++counts.FilesWithProblems;
    // Voxels that could not be read, where no finding of the header says why, count as an
    // error of their own.
    if (!voxelProblem) return;
    ++counts.Errors;
    if (!flagged) ++counts.FilesWithProblems;
}

void CountUnreadable(TCheckCounts& counts, int files) {
    counts.Files += files;
    counts.Errors += files;
    counts.FilesWithProblems += files;
}

std::array<int, 3> FindingCounts(const TCheckFindings& findings) {
    std::array<int, 3> counts{};
    for (const TCheckFinding& finding : findings)
        ++counts[static_cast<std::size_t>(finding.Severity)];
    return counts;
}
