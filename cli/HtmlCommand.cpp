#include "HtmlCommand.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <optional>

#include "CheckCommand.h"
#include "HeaderFacts.h"
#include "HeaderReport.h"
#include "NiftiCatalogue.h"
#include "NiftiView.h"
#include "NimboExeVerInfo.h"
#include "ReportWriters.h"
#include "RunSummary.h"
#include "SingleText.h"
#include "StatsCommand.h"

namespace {

constexpr int kExitErrors = 1;

// A text for people from a file or a header: on one line, controls shown, valid UTF-8.
std::string Shown(std::string_view text) {
    std::string shown;
    AppendMessage(shown, text, TTextTarget::Terminal);
    return shown;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : " \u00d7 ") + part;
    return text;
}

std::string WithUnit(std::string value, const std::string& unit) {
    return value + (unit.empty() ? " (units not given)" : " " + Shown(unit));
}

TPageRows SummaryOf(const TAnalyzeHeaderLoader& loader) {
    TPageRows rows;
    std::string format(FileFormatName(loader.Format));
    if (loader.Compressed) format += ", gzip";
    if (loader.Status != TLoadStatus::OK) {
        rows.emplace_back("status",
                          std::string(LoadStatusName(loader.Status)) +
                              (loader.LoadError ? ": " + loader.LoadError.message() : ""));
        return rows;
    }
    rows.emplace_back("format", format);
    const THeaderFacts facts = HeaderFactsOf(loader);
    if (facts.Dims) {
        std::vector<std::string> sizes;
        for (const std::int64_t size : *facts.Dims) sizes.push_back(std::to_string(size));
        rows.emplace_back("dimensions", Joined(sizes));
        rows.emplace_back("voxel size", WithUnit(Joined(facts.VoxelSizeText), facts.SpaceUnit));
        if (facts.RepetitionTime)
            rows.emplace_back("repetition time",
                              WithUnit(facts.RepetitionTimeText, facts.TimeUnit));
    } else {
        rows.emplace_back("dimensions", "dim[0] is " + std::to_string(facts.DimCount));
    }
    rows.emplace_back("datatype", Shown(facts.DatatypeText));
    const TPictureTransform transform = PictureTransformOf(loader);
    const TPictureAxes axes = PictureAxesOf(transform.Affine);
    rows.emplace_back("orientation",
                      axes.Oriented ? axes.Letters + " (" + std::string(transform.Source) + ")"
                                    : "none: the " + std::string(transform.Source) +
                                          " gives no anatomical axes (singular or not finite); "
                                          "the pictures show the voxel axes, unnamed");
    if (!facts.Descrip.empty()) rows.emplace_back("description", Shown(facts.Descrip));
    return rows;
}

TPageRows StatsOf(const std::optional<TVoxelStats>& stats) {
    TPageRows rows;
    if (!stats) return rows;
    for (const std::int32_t column : stats->Quality ? AllStatsColumns() : PlainStatsColumns()) {
        const TStatsColumn& row = StatsTable[std::size_t(column)];
        // A value worked out of the voxels (the mean), not one that they hold, is read at a
        // glance: six significant digits.
        const std::optional<double> worked =
            row.Count == nullptr && row.Raw == nullptr ? row.Value(*stats) : std::nullopt;
        const std::string value =
            worked ? SignificantText(*worked, 6) : StatsJsonValue(*stats, column);
        rows.emplace_back(std::string(StatsJsonKey(row)), value == "null" ? "none" : value);
    }
    return rows;
}

// The first volume's shape, dimensions past dim[0] being 1.
TVolumeShape VolumeShape(const TAnalyzeHeaderLoader& loader) {
    const TNiftiView view = NiftiViewOf(loader);
    const std::int64_t dims = view.Named("dim[0]").Integer;
    TVolumeShape shape{1, 1, 1};
    for (std::int64_t i = 1; i <= std::min<std::int64_t>(3, dims); ++i)
        shape[std::size_t(i - 1)] = view.Named("dim[" + std::to_string(i) + "]").Integer;
    return shape;
}

// An argument as a POSIX shell takes it back: as it is when it holds only characters that
// no shell reads otherwise, else in single quotes.
std::string ShellWord(std::string_view word) {
    constexpr std::string_view kPlain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:=,+@%-";
    if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos)
        return std::string(word);
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The time the page is made, in UTC: SOURCE_DATE_EPOCH's when it is set to a count of
// seconds, so that a page can be made again byte for byte, else now.
std::string PageDate() {
    std::time_t when = std::time(nullptr);
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr) {
        const std::string_view text(epoch);
        long long seconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (error == std::errc() && end == text.data() + text.size() && !text.empty())
            when = static_cast<std::time_t>(seconds);
    }
    std::tm utc{};
    char text[32] = "";
    if (::gmtime_r(&when, &utc) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

TPageRecord PageRecordOf(const TCliOptions& options) {
    TPageRecord record;
    const auto shown = [](std::string_view name) {
        return name == "-" ? std::string("standard input") : TableCell(name, TTextTarget::Terminal);
    };
    if (options.Files0From) {
        record.Subject = "the names in " + shown(*options.Files0From);
    } else if (!options.Files.empty()) {
        record.Subject = shown(options.Files.front());
        if (options.Files.size() > 1)
            record.Subject += " and " + std::to_string(options.Files.size() - 1) + " more";
    }
    record.Version = std::string(ProgramName) + " " + RunningExeVerInfo().FileVersion;
    record.Date = PageDate();
    std::string command(ProgramName);
    for (const std::string& argument : options.Arguments) command += " " + ShellWord(argument);
    record.CommandLine = Shown(command);
    return record;
}

// One file's section and its entry in the overview.
struct THtmlFile final : TWalkPayload {
    std::string Text;
    TPageEntry Entry;
    int Hidden = 0;  // findings below --severity's level, left out of the section
    // Why the file could not be checked (not a regular file) or read to its end (corrupt
    // compressed data past the header), for stderr: it keeps its section, and counts as --check
    // counts a file that cannot be read.
    std::string Unread;

    std::size_t Held() const override { return Text.capacity(); }
    void Clear() override {
        Text.clear();
        Entry = {};
        Hidden = 0;
        Unread.clear();
    }
};

// Takes the findings below `least` out of a section, counting them in `hidden`.
void HideBelow(std::vector<TPageFinding>& findings, const std::optional<TCheckSeverity>& least,
               int& hidden) {
    if (!least) return;
    const auto below = [&](const TPageFinding& finding) {
        const auto named =
            std::find(CheckSeverityNames.begin(), CheckSeverityNames.end(), finding.Severity);
        return named - CheckSeverityNames.begin() < static_cast<std::ptrdiff_t>(*least);
    };
    hidden += static_cast<int>(std::erase_if(findings, below));
}

// The section of a file that could not be opened, read or checked: its name and why.
TPageFile UnreadPageFile(const TWalkItem& item, const std::string& why) {
    TPageFile page;
    page.Place = item.Place;
    page.Path = item.Path;
    page.ShownPath = TableCell(item.Path, TTextTarget::Terminal);
    page.Failures.push_back(Shown(why));
    return page;
}

class THtmlWriter : public TFileWriter {
public:
    THtmlWriter(TCheckedOutput& out, bool radiological, bool quality,
                std::optional<TCheckSeverity> least, TPageRecord record)
        : out_(out),
          radiological_(radiological),
          quality_(quality),
          least_(least),
          record_(std::move(record)) {}

    // As --check --data reads.
    TWalkReads Reads() const override { return DatasetReads({TReadExtent::WholeButVoxels, true}); }

    void Begin() override {
        std::string text;
        AppendPageStart(text, record_);
        out_.Write(text);
    }

    void Prepare(TWalkItem& item) const override {
        // The header once more, to know the slices before its voxels stream past the check.
        const TAnalyzeHeaderLoader header = LoadedFile(item, true);
        const TVoxelSource source = VoxelSourceOf(header);
        const TVolumeShape shape = VolumeShape(header);
        const TPictureAxes axes = PictureAxesOf(PictureTransformOf(header).Affine);
        std::optional<TMidSlices> slices;
        TVoxelTap tap;
        if (source.Problem.empty() && TMidSlices::Holdable(source, shape)) {
            slices.emplace(source, shape, axes);
            tap = [&slices](std::int64_t at, std::span<const std::uint8_t> bytes) {
                slices->Take(at, bytes);
            };
        }
        const TFileCheck check = CheckItem(item, true, tap, quality_);
        THtmlFile& file = item.MakePayload<THtmlFile>();
        TPageFile page;
        if (!check.Checked) {
            file.Unread = check.Unchecked;
            page = UnreadPageFile(item, file.Unread);
        } else if (item.Read.Error) {
            // As --check --data names it: unreadable, with none of the findings of the failed
            // read. The header that did read is still summed up.
            file.Unread = item.Read.Error.message();
            item.Read.Error.clear();
            page = UnreadPageFile(item, file.Unread);
            page.Summary = SummaryOf(header);
            page.Problem = Shown("the file cannot be read: " + file.Unread);
        } else {
            std::vector<TPicture> pictures;
            std::string why;
            if (check.Stats && slices) {
                auto made = slices->Pictures(radiological_);
                // The slices' memory goes back before their pictures are encoded.
                slices.reset();
                pictures.assign(std::make_move_iterator(made.begin()),
                                std::make_move_iterator(made.end()));
            } else if (check.Stats) {
                why = "the slices are too large to draw";
            } else {
                why = check.VoxelProblem;
            }
            page = PageFileOf(item, header, check, std::move(pictures), Shown(why));
            if (check.Stats && check.Stats->Quality)
                page.Run = RunSummaryHtml(*check.Stats->Quality, page.Pictures, shape, axes,
                                          radiological_);
        }
        // The counts are of every finding; the section shows those of --severity's level.
        file.Entry = PageEntryOf(page, !file.Unread.empty());
        HideBelow(page.Findings, least_, file.Hidden);
        AppendFileSection(file.Text, page);
    }

    void Emit(const TWalkItem& item) override {
        const THtmlFile& file = item.PayloadAs<THtmlFile>();
        Write(file.Text, file.Entry);
        if (!file.Unread.empty())
            Diagnose(item.Path, file.Unread);
        else if (!item.Problem.empty())
            Diagnose(item.Path, item.Problem);
        hidden_ += file.Hidden;
    }

    void Failed(const TWalkItem& item, const std::string& why) override {
        const TPageFile page = UnreadPageFile(item, why);
        std::string text;
        AppendFileSection(text, page);
        Write(text, PageEntryOf(page, true));
    }

    void End(int) override {
        std::string text;
        AppendPageEnd(text, record_, entries_);
        out_.Write(text);
        if (hidden_ > 0 && out_.Flush())
            Diagnose(std::to_string(hidden_) + " findings not shown (below " +
                     std::string(CheckSeverityName(*least_)) + ")");
    }

    int ExitStatus(int) const override {
        return PageCountsOf(entries_).Errors > 0 ? kExitErrors : 0;
    }

private:
    void Write(const std::string& section, TPageEntry entry) {
        out_.Write(section);
        // Each section goes out as it is made, so that a browser or a pipe sees it at once.
        out_.Flush();
        entries_.push_back(std::move(entry));
    }

    TCheckedOutput& out_;
    bool radiological_;
    bool quality_;
    const std::optional<TCheckSeverity> least_;
    TPageRecord record_;
    int hidden_ = 0;
    std::vector<TPageEntry> entries_;
};

}  // namespace

TPageFile PageFileOf(const TWalkItem& item, const TAnalyzeHeaderLoader& header,
                     const TFileCheck& check, std::vector<TPicture> pictures,
                     std::string whyNoPictures) {
    TPageFile page;
    page.Place = item.Place;
    page.Path = item.Path;
    page.ShownPath = TableCell(item.Path, TTextTarget::Terminal);
    page.Summary = SummaryOf(header);
    for (const TCheckFinding& finding : check.Findings)
        page.Findings.push_back(
            {CheckSeverityName(finding.Severity), finding.Rule, Shown(finding.Message)});
    if (!check.Problem.empty()) page.Failures.push_back(Shown(check.Problem));
    page.Stats = StatsOf(check.Stats);
    page.Pictures = std::move(pictures);
    page.Problem = std::move(whyNoPictures);
    return page;
}

std::unique_ptr<TFileWriter> MakeHtmlWriter(const TCliOptions& options, TCheckedOutput& out) {
    BudgetDatasetChecks(options.Jobs);
    return std::make_unique<THtmlWriter>(out, options.Radiological, options.Quality,
                                         options.Severity, PageRecordOf(options));
}
