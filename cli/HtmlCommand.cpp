#include "HtmlCommand.h"

#include <algorithm>
#include <array>
#include <optional>

#include "CheckCommand.h"
#include "HeaderReport.h"
#include "NiftiCatalogue.h"
#include "NiftiView.h"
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

// A char field's text: its bytes to the first zero byte, each a Windows-1252 character.
std::string CharText(std::string_view bytes) {
    return Shown(Windows1252ToUtf8(bytes.substr(0, bytes.find('\0'))));
}

// A number field as its shortest decimal: a single's own, not that of the double it widens to.
std::string Number(const TFieldValue& value) {
    if (value.Kind == TFieldValueKind::Single) return DecimalText(value.Single());
    std::string text;
    AppendMatrixNumber(text, value.Real());
    return text;
}

// dim[1..dim[0]], or none when dim[0] is not 1 to 7.
std::optional<std::vector<std::int64_t>> Dimensions(const TNiftiView& view) {
    const std::int64_t dims = view.Named("dim[0]").Integer;
    if (dims < 1 || dims > 7) return std::nullopt;
    std::vector<std::int64_t> sizes;
    for (std::int64_t i = 1; i <= dims; ++i)
        sizes.push_back(view.Named("dim[" + std::to_string(i) + "]").Integer);
    return sizes;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : " \u00d7 ") + part;
    return text;
}

// The units of pixdim: NIfTI's xyzt_units, Analyze's vox_units text; empty where none is said.
std::pair<std::string, std::string> Units(const TAnalyzeHeaderLoader& loader,
                                          const TNiftiView& view, bool nifti) {
    if (!nifti) {
        const auto voxUnits = static_cast<std::int32_t>(CatalogueIndex("dim.vox_units"));
        return {CharText(loader.GetFieldValue(voxUnits).Bytes), std::string()};
    }
    const auto units = static_cast<std::uint32_t>(view.Named("xyzt_units").Integer);
    const std::string_view space = NiftiCodeName(NiftiSpaceUnitNames, units & NiftiSpaceUnitMask);
    const std::string_view time = NiftiCodeName(NiftiTimeUnitNames, units & NiftiTimeUnitMask);
    const auto known = [](std::string_view name) {
        return name == "unknown" ? std::string() : std::string(name);
    };
    return {known(space), known(time)};
}

std::string WithUnit(std::string value, const std::string& unit) {
    return value + (unit.empty() ? " (units not given)" : " " + unit);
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
    const TNiftiView view = NiftiViewOf(loader);
    const bool nifti = IsNifti1Magic(NiftiMagicOf(loader.HeaderBytes));
    const auto [space, time] = Units(loader, view, nifti);
    if (const auto dims = Dimensions(view)) {
        std::vector<std::string> sizes, voxel;
        for (const std::int64_t size : *dims) sizes.push_back(std::to_string(size));
        for (std::size_t i = 1; i <= std::min<std::size_t>(3, dims->size()); ++i)
            voxel.push_back(Number(view.Named("pixdim[" + std::to_string(i) + "]")));
        rows.emplace_back("dimensions", Joined(sizes));
        rows.emplace_back("voxel size", WithUnit(Joined(voxel), space));
        if (dims->size() >= 4 && (*dims)[3] > 1)
            rows.emplace_back("repetition time", WithUnit(Number(view.Named("pixdim[4]")), time));
    } else {
        rows.emplace_back("dimensions",
                          "dim[0] is " + std::to_string(view.Named("dim[0]").Integer));
    }
    const std::size_t datatype = RowIndex(view.Rows(), "datatype");
    rows.emplace_back("datatype", Shown(FieldText(view.Rows()[datatype], view.Value(datatype))));
    const TPictureTransform transform = PictureTransformOf(loader);
    const TPictureAxes axes = PictureAxesOf(transform.Affine);
    rows.emplace_back("orientation",
                      axes.Oriented ? axes.Letters + " (" + std::string(transform.Source) + ")"
                                    : "none: the " + std::string(transform.Source) +
                                          " gives no anatomical axes (singular or not finite); "
                                          "the pictures show the voxel axes, unnamed");
    if (std::string description = CharText(view.Named("descrip").Bytes); !description.empty())
        rows.emplace_back("description", std::move(description));
    return rows;
}

TPageRows StatsOf(const std::optional<TVoxelStats>& stats) {
    TPageRows rows;
    if (!stats) return rows;
    for (const std::int32_t column : AllStatsColumns()) {
        const std::string value = StatsJsonValue(*stats, column);
        rows.emplace_back(std::string(StatsJsonKey(StatsTable[std::size_t(column)])),
                          value == "null" ? "none" : value);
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

// One file's section and what the overview and the counts need of it.
struct THtmlFile final : TWalkPayload {
    std::string Text;
    std::string ShownPath;
    std::array<int, 3> Findings{};
    std::string Unchecked;  // why the file was not checked, for stderr
    // Why the file could not be read to its end (corrupt compressed data past the header): it
    // keeps its section, and counts as --check counts a file that cannot be read.
    std::string ReadError;

    std::size_t Held() const override { return Text.capacity(); }
    void Clear() override {
        Text.clear();
        ShownPath.clear();
        Findings = {};
        Unchecked.clear();
        ReadError.clear();
    }
};

class THtmlWriter : public TFileWriter {
public:
    THtmlWriter(TCheckedOutput& out, bool radiological) : out_(out), radiological_(radiological) {}

    // As --check --data reads.
    TWalkReads Reads() const override { return {TReadExtent::WholeButVoxels, true}; }

    void Begin() override {
        std::string text;
        AppendPageStart(text);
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
        const TFileCheck check = CheckItem(item, true, tap, true);
        THtmlFile& file = item.MakePayload<THtmlFile>();
        file.ShownPath = TableCell(item.Path, TTextTarget::Terminal);
        if (!check.Checked) {
            file.Unchecked = check.Unchecked;
            return;
        }
        if (item.Read.Error) {
            file.ReadError = item.Read.Error.message();
            item.Read.Error.clear();
        }
        std::vector<TPicture> pictures;
        std::string why;
        if (!file.ReadError.empty()) {
            why = "the file cannot be read: " + file.ReadError;
        } else if (check.Stats && slices) {
            const auto made = slices->Pictures(radiological_);
            pictures.assign(made.begin(), made.end());
        } else if (check.Stats) {
            why = "the slices are too large to draw";
        } else {
            why = check.VoxelProblem;
        }
        TPageFile page = PageFileOf(item, header, check, std::move(pictures), Shown(why));
        page.ShownPath = file.ShownPath;
        if (check.Stats && check.Stats->Quality)
            page.Run =
                RunSummaryHtml(*check.Stats->Quality, page.Pictures, shape, axes, radiological_);
        file.Findings = FindingCounts(check.Findings);
        AppendFileSection(file.Text, page);
    }

    void Emit(const TWalkItem& item) override {
        const THtmlFile& file = item.PayloadAs<THtmlFile>();
        if (!file.Unchecked.empty()) {
            Diagnose(item.Path, file.Unchecked);
            ++unreadable_;
            return;
        }
        out_.Write(file.Text);
        // Each section goes out as it is made, so that a browser or a pipe sees it at once.
        out_.Flush();
        entries_.push_back({item.Place, file.ShownPath, file.Findings});
        if (!file.ReadError.empty()) {
            Diagnose(item.Path, file.ReadError);
            ++unreadable_;
            return;
        }
        if (!item.Problem.empty()) Diagnose(item.Path, item.Problem);
        CountCheckedFile(counts_, file.Findings, !item.Problem.empty());
    }

    void End(int unreadable) override {
        CountUnreadable(counts_, unreadable + unreadable_);
        const TPageCounts counts{counts_.Files, counts_.Errors, counts_.Warnings, counts_.Notes,
                                 unreadable + unreadable_};
        std::string text;
        AppendPageEnd(text, counts, entries_);
        out_.Write(text);
    }

    int ExitStatus(int) const override { return counts_.Errors > 0 ? kExitErrors : 0; }

private:
    TCheckedOutput& out_;
    bool radiological_;
    TCheckCounts counts_;
    int unreadable_ = 0;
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
    page.Stats = StatsOf(check.Stats);
    page.Pictures = std::move(pictures);
    page.Problem = std::move(whyNoPictures);
    return page;
}

std::unique_ptr<TFileWriter> MakeHtmlWriter(const TCliOptions& options, TCheckedOutput& out) {
    return std::make_unique<THtmlWriter>(out, options.Radiological);
}
