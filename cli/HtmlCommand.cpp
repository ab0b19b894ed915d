#include "HtmlCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iterator>
#include <optional>
#include <thread>

#include "BidsName.h"
#include "CheckCommand.h"
#include "HeaderFacts.h"
#include "HeaderReport.h"
#include "NiftiCatalogue.h"
#include "NiftiView.h"
#include "NimboExeVerInfo.h"
#include "Png.h"
#include "Posix.h"
#include "RunSummary.h"
#include "SingleText.h"
#include "StatsCommand.h"
#include "WriterBasics.h"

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

// The images a file is compared with: those of its BIDS suffix, or else those as deep in the
// folders as it is with its extension.
std::string StudyGroupOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (const TBidsNameParse parse = ParseBidsImageName(name); parse.Name)
        return "BIDS suffix " + Shown(parse.Name->Suffix);
    const std::size_t dot = name.find('.', name.starts_with('.') ? 1 : 0);
    const std::string extension = dot == std::string::npos ? "no extension" : name.substr(dot);
    return "depth " + std::to_string(std::count(path.begin(), path.end(), '/')) + ", " +
           Shown(extension);
}

// What the page compares across a group of images, as their summary shows it; empty for a
// header that did not read.
TPageRows StudyTraitsOf(const TAnalyzeHeaderLoader& loader, const TPageRows& summary) {
    if (loader.Status != TLoadStatus::OK) return {};
    const std::optional<std::vector<std::int64_t>> dims = HeaderFactsOf(loader).Dims;
    if (!dims) return {};
    TPageRows traits;
    std::vector<std::string> sizes;
    for (std::size_t i = 0; i < std::min<std::size_t>(3, dims->size()); ++i)
        sizes.push_back(std::to_string((*dims)[i]));
    traits.emplace_back("dim[1..3]", Joined(sizes));
    const auto summarised = [&](std::string_view label) {
        for (const auto& [key, value] : summary)
            if (key == label) traits.emplace_back(key, value);
    };
    summarised("voxel size");
    const TPictureAxes axes = PictureAxesOf(PictureTransformOf(loader).Affine);
    traits.emplace_back("orientation", axes.Oriented ? axes.Letters : std::string("none"));
    summarised("datatype");
    summarised("repetition time");
    return traits;
}

// The first volume's shape, dimensions past dim[0] being 1.
TVolumeShape VolumeShape(const TAnalyzeHeaderLoader& loader) {
    const THeaderView view = NiftiViewOf(loader);
    const std::int64_t dims = view.Value(nifti_field::Dim[0]).Integer;
    TVolumeShape shape{1, 1, 1};
    for (std::int64_t i = 1; i <= std::min<std::int64_t>(3, dims); ++i)
        shape[std::size_t(i - 1)] = view.Value(nifti_field::Dim[std::size_t(i)]).Integer;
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

// One file's row and section and its entry in the overview.
struct THtmlFile final : TWalkPayload {
    std::string Text;
    TPageEntry Entry;
    int Hidden = 0;  // findings below --severity's level, left out of the section
    // Why the file could not be checked (not a regular file) or read to its end (corrupt
    // compressed data past the header), for stderr: it keeps its section, and counts as --check
    // counts a file that cannot be read.
    std::string Unread;
    std::string Unwritten;  // why a picture's file could not be written, for stderr

    std::size_t Held() const override { return Text.capacity(); }
    void Clear() override {
        Text.clear();
        Entry = {};
        Hidden = 0;
        Unread.clear();
        Unwritten.clear();
    }
};

// Where and how the pages go.
struct THtmlPlan {
    bool Radiological = false;
    bool Quality = false;  // --qc: the quality measures with the statistics, a run's summary
    TPageLayout Layout = TPageLayout::Rows;
    std::optional<std::string> Folder;  // an index and pages there, else standard output
    std::size_t PerPage = 200;
};

// A row draws its pictures 72 CSS pixels high at most (StudyPage.cpp); their PNGs are smaller
// still, in sixteen levels of grey, each pixel the mean of the voxels it covers, which is what a
// row is looked at for (a flip, an empty or cut image, a wrong field of view) and keeps a page of
// a thousand images' rows and sections within 15 MB.
constexpr std::int64_t kThumbPixels = 44;
constexpr int kSmallDepth = 4;
// The sections' pictures inside one page of rows: within half the side that the page draws
// them at (240 CSS pixels), in sixteen levels too. Their full pictures are those of --sections
// or of -o DIR, whose PNG files are loaded only when shown.
constexpr std::int64_t kInlineSectionPixels = 96;

std::string PageName(std::size_t page) {
    return "page-" + std::to_string(page + 1) + ".html";
}

std::string JoinedPath(const std::string& folder, std::string_view name) {
    return folder + (folder.ends_with('/') ? "" : "/") + std::string(name);
}

// Writes `bytes` as the file `path`, which is made or replaced; the error, if any.
std::error_code WriteWholeFile(const std::string& path, std::string_view bytes) {
    // A name of ours that someone left as a link or a FIFO in the folder is refused, not followed
    // or waited on.
    const int fd =
        ::open(path.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return LastError();
    std::error_code error;
    while (!bytes.empty() && !error) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0)
            error = written < 0 ? LastError() : ErrnoError(EIO);
        else
            bytes.remove_prefix(std::size_t(written));
    }
    if (::close(fd) != 0 && !error) error = LastError();
    return error;
}

// The pictures of `page` as PNG files in `folder`, named by the section and the view; their
// names go into the page. The first failure is returned.
std::string WritePictureFiles(const std::string& folder, TPageFile& page) {
    std::string failure;
    const auto write = [&](const TPicture& picture, const std::string& name) {
        const std::size_t n = page.PictureFiles.size();
        page.PictureFiles.push_back(name);
        const TPng made = n < page.Pngs.size() ? TPng() : PngOf(picture);
        const std::string_view png = n < page.Pngs.size() ? page.Pngs[n].Bytes() : made.Bytes();
        const std::error_code error = png.empty()
                                          ? std::make_error_code(std::errc::invalid_argument)
                                          : WriteWholeFile(JoinedPath(folder, name), png);
        if (error && failure.empty()) failure = JoinedPath(folder, name) + ": " + error.message();
    };
    const std::string id = SectionId(page.Place);
    for (const TPicture& picture : page.Pictures)
        write(picture, id + "-" + std::string(picture.View) + ".png");
    for (std::size_t n = 0; n < page.Thumbnails.size(); ++n) {
        const auto percent = std::lround(100 * TMidSlices::Fractions[n % 3]);
        write(page.Thumbnails[n], id + "-" + std::string(page.Thumbnails[n].View) + "-" +
                                      std::to_string(percent) + ".png");
    }
    return failure;
}

// How the sections' pictures are drawn: small inside one page of rows (a run's too), else in
// full.
TMidSlices::TBound SectionBound(const THtmlPlan& plan) {
    return plan.Layout == TPageLayout::Rows && !plan.Folder
               ? TMidSlices::TBound{0, kInlineSectionPixels, kSmallDepth}
               : TMidSlices::TBound{};
}

// A row's pictures: the sections' and the thumbnails, with their PNGs in that order.
struct TDrawnRow {
    std::vector<TPicture> Pictures, Thumbnails;
    std::vector<TPng> Pngs;
};

// The pictures of a page of rows, drawn and encoded a plane on each of three threads: the
// file's voxels were read by several threads, which rest once the read is done, and a row's
// twelve pictures made one after another on the reader's thread would leave the cores idle
// (the page took 3 times as long as --check --data). Where no thread can be had, the planes
// are drawn in turn.
TDrawnRow DrawnRow(const TMidSlices& slices, const THtmlPlan& plan) {
    const TMidSlices::TBound large = SectionBound(plan);
    constexpr std::size_t kPlanes = 3;
    std::array<std::vector<TPicture>, kPlanes> planes;
    std::array<std::vector<TPng>, kPlanes> pngs;
    std::array<std::exception_ptr, kPlanes> failures;
    const auto draw = [&](std::size_t n) {
        try {
            planes[n] = slices.PlaneDrawn(n, plan.Radiological, large, kThumbPixels, kSmallDepth);
            for (const TPicture& picture : planes[n]) pngs[n].push_back(PngOf(picture));
        } catch (...) {
            failures[n] = std::current_exception();
        }
    };
    std::size_t drawn = 1;
    {
        std::vector<std::jthread> helpers;
        try {
            for (; drawn < kPlanes; ++drawn) helpers.emplace_back(draw, drawn);
        } catch (const std::system_error&) {
            // Fewer threads: the planes left are drawn here.
        }
        draw(0);
        for (std::size_t n = drawn; n < kPlanes; ++n) draw(n);
    }
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    TDrawnRow row;
    for (std::size_t n = 0; n < kPlanes; ++n) {
        row.Pictures.push_back(std::move(planes[n].back()));
        for (std::size_t k = 0; k + 1 < planes[n].size(); ++k)
            row.Thumbnails.push_back(std::move(planes[n][k]));
    }
    for (std::size_t n = 0; n < kPlanes; ++n) row.Pngs.push_back(std::move(pngs[n].back()));
    for (std::size_t n = 0; n < kPlanes; ++n)
        for (std::size_t k = 0; k + 1 < pngs[n].size(); ++k)
            row.Pngs.push_back(std::move(pngs[n][k]));
    return row;
}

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
    THtmlWriter(TCheckedOutput& out, THtmlPlan plan, std::optional<TCheckSeverity> least,
                TPageRecord record)
        : out_(out),
          plan_(std::move(plan)),
          least_(least),
          // page-unlike is a warning: below --severity=error the unlike images are hidden too.
          unlike_(!least || *least <= TCheckSeverity::Warning),
          record_(std::move(record)) {}

    // As --check --data reads.
    TWalkReads Reads() const override {
        return DatasetReads({.Extent = TReadExtent::WholeButVoxels,
                             .Images = true,
                             .ImageMeasure = TImageMeasure::Stored});
    }

    void Begin() override {
        if (!plan_.Folder) {
            std::string text;
            AppendPageStart(text, record_);
            out_.Write(text);
            return;
        }
        if (::mkdir(plan_.Folder->c_str(), 0777) != 0 && errno != EEXIST) {
            Trouble(*plan_.Folder, LastError().message());
            return;
        }
        struct stat status {};
        if (::stat(plan_.Folder->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            Trouble(*plan_.Folder, "not a folder");
            return;
        }
        // Set before the reader threads start, which only read it: a folder that cannot be
        // used is said once, not once for every picture.
        folderReady_ = true;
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
        const TFileCheck check = CheckItem(item, true, tap, plan_.Quality);
        THtmlFile& file = item.MakePayload<THtmlFile>();
        TPageFile page;
        if (!check.Checked) {
            file.Unread = check.Unchecked;
            page = UnreadPageFile(item, file.Unread);
        } else if (item.Read.Error) {
            // As --check --data names it: unreadable, with none of the findings of the failed
            // read. The header that did read is still summed up.
            file.Unread = ReadFailureText(item.Read);
            item.Read.Error.clear();
            page = UnreadPageFile(item, file.Unread);
            page.Summary = SummaryOf(header);
            page.Problem = Shown("the file cannot be read: " + file.Unread);
        } else {
            std::vector<TPicture> pictures, thumbnails;
            std::vector<TPng> pngs;
            std::string why;
            if (check.Stats && slices) {
                if (plan_.Layout == TPageLayout::Rows) {
                    TDrawnRow drawn = DrawnRow(*slices, plan_);
                    pictures = std::move(drawn.Pictures);
                    thumbnails = std::move(drawn.Thumbnails);
                    pngs = std::move(drawn.Pngs);
                } else {
                    auto made = slices->Pictures(plan_.Radiological);
                    pictures.assign(std::make_move_iterator(made.begin()),
                                    std::make_move_iterator(made.end()));
                }
                // The slices' memory goes back before the page's text is made.
                slices.reset();
            } else if (check.Stats) {
                why = "the slices are too large to draw";
            } else {
                why = check.VoxelProblem;
            }
            page = PageFileOf(item, header, check, std::move(pictures), Shown(why));
            page.Thumbnails = std::move(thumbnails);
            page.Pngs = std::move(pngs);
            if (check.Stats && check.Stats->Quality)
                page.Run = RunSummaryHtml(*check.Stats->Quality, page.Pictures, shape, axes,
                                          plan_.Radiological, SectionBound(plan_));
        }
        if (plan_.Folder && folderReady_) file.Unwritten = WritePictureFiles(*plan_.Folder, page);
        // The badge, the problems and the counts are of the findings that the section shows, so
        // that a file whose findings are all below --severity's level is no problem of the page.
        HideBelow(page.Findings, least_, file.Hidden);
        file.Entry = PageEntryOf(page, !file.Unread.empty());
        if (!page.Summary.empty()) {
            file.Entry.Group = StudyGroupOf(item.Path);
            file.Entry.Traits = StudyTraitsOf(header, page.Summary);
        }
        if (plan_.Layout == TPageLayout::Rows) AppendFileRow(file.Text, page, file.Entry);
        AppendFileSection(file.Text, page);
    }

    void Emit(const TWalkItem& item) override {
        const THtmlFile& file = item.PayloadAs<THtmlFile>();
        Write(item.Place, file.Text, file.Entry);
        if (!file.Unread.empty())
            Diagnose(item.Path, file.Unread);
        else if (!item.Problem.empty())
            Diagnose(item.Path, item.Problem);
        if (!file.Unwritten.empty()) Trouble(file.Unwritten);
        hidden_ += file.Hidden;
    }

    void Failed(const TWalkItem& item, const std::string& why) override {
        const TPageFile page = UnreadPageFile(item, why);
        const TPageEntry entry = PageEntryOf(page, true);
        std::string text;
        if (plan_.Layout == TPageLayout::Rows) AppendFileRow(text, page, entry);
        AppendFileSection(text, page);
        Write(item.Place, text, entry);
    }

    void End(int) override {
        if (!unlike_) hidden_ += static_cast<int>(UnlikeTheStudy(entries_).size());
        if (!plan_.Folder) {
            std::string text;
            AppendPageEnd(text, record_, entries_, {plan_.Layout, {}, {}, unlike_});
            out_.Write(text);
        } else {
            WriteIndex();
        }
        if (hidden_ > 0 && out_.Flush())
            Diagnose(std::to_string(hidden_) + " findings not shown (below " +
                     std::string(CheckSeverityName(*least_)) + ")");
    }

    int ExitStatus(int) const override {
        if (trouble_) return kExitTrouble;
        return PageCountsOf(entries_).Errors > 0 ? kExitErrors : 0;
    }

private:
    void WriteIndex() {
        ClosePage();
        // The index: every file's entry, its section on its page.
        std::vector<TPageEntry> entries = entries_;
        TPageClose index{plan_.Layout, {}, {}, unlike_};
        for (TPageEntry& entry : entries) entry.Page = PageName(entry.Place / plan_.PerPage);
        for (std::size_t page = 0; page < pages_; ++page) {
            const std::size_t first = page * plan_.PerPage;
            const std::size_t last = std::min(entries.size(), first + plan_.PerPage);
            index.Pages.emplace_back(
                "files " + std::to_string(first + 1) + " to " + std::to_string(last),
                PageName(page));
        }
        std::string text;
        AppendPageStart(text, record_);
        // The index has no rows: its problems and its pages are all it shows.
        index.Layout = TPageLayout::Rows;
        AppendPageEnd(text, record_, entries, index);
        WritePage("index.html", text);
    }

    void Write(std::size_t place, const std::string& text, TPageEntry entry) {
        if (plan_.Folder) {
            const std::size_t page = place / plan_.PerPage;
            if (!page_ || *page_ != page) {
                ClosePage();
                page_ = page;
                pages_ = std::max(pages_, page + 1);
                AppendPageStart(pageText_, record_);
            }
            pageText_ += text;
            pageEntries_.push_back(entry);
        } else {
            out_.Write(text);
            // Each file goes out as it is made, so that a browser or a pipe sees it at once.
            out_.Flush();
        }
        entries_.push_back(std::move(entry));
    }

    // Ends the page being written, if any, and writes it whole.
    void ClosePage() {
        if (!page_) return;
        AppendPageEnd(pageText_, record_, pageEntries_, {plan_.Layout, {}, "index.html", unlike_});
        WritePage(PageName(*page_), pageText_);
        pageText_.clear();
        pageEntries_.clear();
        page_.reset();
    }

    void WritePage(std::string_view name, const std::string& text) {
        if (!folderReady_) return;
        const std::string path = JoinedPath(*plan_.Folder, name);
        if (const std::error_code error = WriteWholeFile(path, text))
            Trouble(path, error.message());
    }

    void Trouble(const std::string& path, const std::string& why) {
        Diagnose(path, why);
        trouble_ = true;
    }
    void Trouble(const std::string& what) {
        Diagnose(what);
        trouble_ = true;
    }

    TCheckedOutput& out_;
    THtmlPlan plan_;
    const std::optional<TCheckSeverity> least_;
    const bool unlike_;
    TPageRecord record_;
    int hidden_ = 0;
    std::vector<TPageEntry> entries_;
    // With a folder: the page being made, held until it is whole.
    std::optional<std::size_t> page_;
    std::size_t pages_ = 0;
    std::string pageText_;
    std::vector<TPageEntry> pageEntries_;
    bool trouble_ = false;
    bool folderReady_ = false;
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
    THtmlPlan plan;
    plan.Radiological = options.Radiological;
    plan.Quality = options.Quality;
    plan.Layout = options.Sections ? TPageLayout::Sections : TPageLayout::Rows;
    plan.Folder = options.OutputDir;
    plan.PerPage = options.PerPage;
    return std::make_unique<THtmlWriter>(out, std::move(plan), options.Severity,
                                         PageRecordOf(options));
}
