#include "DatasetChecks.h"
#include "PosixSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "BoundedRead.h"
#include "HeaderLoader.h"
#include "MrsFacts.h"
#include "NiftiView.h"
#include "SingleText.h"

// An image's header as the dataset rules read it, through its NIfTI names.
struct TImageFacts {
    std::int64_t Dims = 0;  // dim[0], 1 to 7
    std::array<std::int64_t, 8> Dim{};
    std::array<double, 8> Pixdim{};
    std::int64_t SpaceUnit = 0;  // xyzt_units' spatial code
    std::int64_t TimeUnit = 0;   // xyzt_units' time code
    std::int64_t SliceDim = 0;   // dim_info's slice dimension, 1 to 3; 0 for none given
    THeaderView View;

    // The number of volumes: dim[4] and beyond multiplied, 1 for a 3-D image.
    std::int64_t Volumes() const {
        std::int64_t volumes = 1;
        for (std::int64_t i = 4; i <= Dims; ++i) volumes *= Dim[static_cast<std::size_t>(i)];
        return volumes;
    }
    std::int64_t SizeAlong(std::size_t axis) const {
        return static_cast<std::int64_t>(axis) < Dims ? Dim[axis + 1] : 1;
    }
};

// A merged sidecar key: its value and the sidecar it came from.
struct TMergedKey {
    const TSidecarValue* Value = nullptr;
    std::string Source;  // the sidecar as messages show it
};

// A .bval, .bvec or aslcontext.tsv that applies to the image, and its content.
struct TAppliedFile {
    const TSidecarContent* Content = nullptr;
    std::string Shown;
};

struct TDatasetContext {
    const TImageFacts& Image;
    const TBidsName& Name;
    std::array<TMergedKey, SidecarKeys.size()> Keys{};
    std::vector<std::string> SidecarProblems{};      // "PATH: why"
    std::vector<std::string> InheritanceProblems{};  // files applicable at one level
    TAppliedFile Bval{}, Bvec{}, AslContext{};
    std::string GroupKey{};
    const TRunGroup* Group = nullptr;
    std::string NameError{};  // for a name that starts as an image's but is not one
    // The header as it was read, and its JSON sidecars' real paths, the nearest last: for rules
    // that read what the merged keys do not hold.
    const THeaderCheckInput* Input = nullptr;
    std::vector<std::string> JsonSidecars{};
    // The source of a dataset with no local folder (null: a local one), which reads its files.
    TByteSource* Remote = nullptr;
    // The sidecars' listings and contents that the keys and files above point into, held while
    // the rules run, since a folder that is done lets go of them.
    std::vector<std::shared_ptr<const void>> Held{};

    const TMergedKey& Key(TSidecarKeyId key) const { return Keys[static_cast<std::size_t>(key)]; }
    std::optional<double> Number(TSidecarKeyId key) const {
        const TSidecarValue* value = Key(key).Value;
        if (value == nullptr || value->Wrong) return std::nullopt;
        return value->Number;
    }
    const std::vector<double>* List(TSidecarKeyId key) const {
        const TSidecarValue* value = Key(key).Value;
        return value != nullptr && !value->Wrong ? &value->List : nullptr;
    }
    const std::string* Text(TSidecarKeyId key) const {
        const TSidecarValue* value = Key(key).Value;
        return value != nullptr && !value->Wrong ? &value->Text : nullptr;
    }
};

class TDatasetFindings {
public:
    TDatasetFindings(const TDatasetRule& rule, TCheckFindings& findings)
        : rule_(rule), findings_(findings) {}

    void Add(TCheckSeverity severity, std::string message, std::string_view field = {},
             std::optional<double> number = std::nullopt) {
        findings_.push_back({severity, rule_.Id, field, std::move(message), std::nullopt, number});
    }

private:
    const TDatasetRule& rule_;
    TCheckFindings& findings_;
};

namespace {

using enum TCheckSeverity;
using enum TSidecarKeyId;

// ---- units

struct TUnitScale {
    std::int64_t Code;
    double Factor;  // to seconds, or to millimetres
    std::string_view Name;
};
constexpr std::array<TUnitScale, 3> kTimeUnits{{{8, 1.0, "s"}, {16, 1e-3, "ms"}, {24, 1e-6, "us"}}};
constexpr std::array<TUnitScale, 3> kSpaceUnits{{{1, 1e3, "m"}, {2, 1.0, "mm"}, {3, 1e-3, "um"}}};
constexpr std::int64_t kUnknownUnit = 0;

const TUnitScale* UnitOf(std::span<const TUnitScale> table, std::int64_t code) {
    for (const TUnitScale& unit : table)
        if (unit.Code == code) return &unit;
    return nullptr;
}

// The repetition time of a 4-D image in seconds, an unknown unit taken as seconds; none for a
// time code that is no unit of time (Hz, ppm, rad/s).
std::optional<double> TimeStepSeconds(const TImageFacts& image) {
    if (image.TimeUnit == kUnknownUnit) return image.Pixdim[4];
    const TUnitScale* unit = UnitOf(kTimeUnits, image.TimeUnit);
    if (unit == nullptr) return std::nullopt;
    return image.Pixdim[4] * unit->Factor;
}

double MillimetresPerUnit(const TImageFacts& image) {
    const TUnitScale* unit = UnitOf(kSpaceUnits, image.SpaceUnit);
    return unit == nullptr ? 1.0 : unit->Factor;
}

std::string Number(double value) {
    return DecimalText(value);
}

std::string Seconds(double value) {
    return Number(value) + " s";
}

// "2000 ms (2 s)", "2 s", or "2 (no time unit; taken as s)".
std::string TimeStepText(const TImageFacts& image, double seconds) {
    const std::string stored = DecimalText(static_cast<float>(image.Pixdim[4]));
    if (image.TimeUnit == kUnknownUnit) return stored + " (no time unit; taken as s)";
    const TUnitScale* unit = UnitOf(kTimeUnits, image.TimeUnit);
    if (unit->Factor == 1.0) return stored + " s";
    return stored + " " + std::string(unit->Name) + " (" + Seconds(seconds) + ")";
}

// ---- voxel axes

// "i", "j", "k" with an optional "-": the voxel axis and whether it runs backwards.
struct TAxisDirection {
    std::size_t Axis = 0;
    bool Reversed = false;
};

std::optional<TAxisDirection> ParseAxisDirection(std::string_view text) {
    constexpr std::string_view kAxes = "ijk";
    if (text.empty() || text.size() > 2 || kAxes.find(text[0]) == std::string_view::npos)
        return std::nullopt;
    if (text.size() == 2 && text[1] != '-') return std::nullopt;
    return TAxisDirection{kAxes.find(text[0]), text.size() == 2};
}

std::string AxisDimName(std::size_t axis) {
    return "dim[" + std::to_string(axis + 1) + "]";
}

constexpr std::string_view kAxisChoices = "i, j, k, i-, j-, k-";

// The letter that each dir- label's travel ends at (AP runs from anterior to posterior).
struct TDirLabel {
    std::string_view Label;
    char Toward;
};
constexpr std::array<TDirLabel, 6> kDirLabels{
    {{"AP", 'P'}, {"PA", 'A'}, {"LR", 'R'}, {"RL", 'L'}, {"SI", 'I'}, {"IS", 'S'}}};
constexpr std::array<std::string_view, 3> kOppositeLetters{"LR", "PA", "IS"};

char Opposite(char letter) {
    for (std::string_view pair : kOppositeLetters) {
        if (letter == pair[0]) return pair[1];
        if (letter == pair[1]) return pair[0];
    }
    return letter;
}

constexpr std::array<std::string_view, 6> kLetterWords{"L left",     "R right",    "P posterior",
                                                       "A anterior", "I inferior", "S superior"};

std::string TowardText(char letter) {
    for (std::string_view word : kLetterWords)
        if (word[0] == letter) return std::string(word.substr(2)) + " (" + letter + ")";
    return std::string(1, letter);
}

// ---- suffixes

constexpr std::array<std::string_view, 3> kTimeSeriesSuffixes{"bold", "dwi", "asl"};
constexpr std::array<std::string_view, 5> kOneVolumeSuffixes{"T1w", "T2w", "FLAIR", "PDw",
                                                             "T2starw"};

bool IsOneOf(std::span<const std::string_view> list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The entities that differ between the runs of one kind.
constexpr std::array<std::string_view, 3> kRunEntities{"sub", "ses", "run"};

std::string GroupKeyOf(const TBidsName& name) {
    std::string key;
    for (const TBidsEntity& entity : name.Entities)
        if (!IsOneOf(kRunEntities, entity.Key)) key += entity.Key + "-" + entity.Label + "_";
    return key + name.Suffix;
}

// ---- the rules

void CheckRepetitionTime(const TDatasetContext& c, TDatasetFindings& findings) {
    const std::optional<double> tr = c.Number(RepetitionTime);
    if (c.Image.Dims < 4 || !tr) return;
    const std::optional<double> step = TimeStepSeconds(c.Image);
    if (!step) return;
    constexpr double kTolerance = 1e-3;
    if (std::fabs(*step - *tr) <= kTolerance) return;
    findings.Add(Error,
                 "pixdim[4] is " + TimeStepText(c.Image, *step) + ", but RepetitionTime is " +
                     Seconds(*tr) + " in " + c.Key(RepetitionTime).Source,
                 "dim.pixdim[4]", *tr);
}

void CheckUnits(const TDatasetContext& c, TDatasetFindings& findings) {
    if (c.Image.SpaceUnit == kUnknownUnit)
        findings.Add(Warning,
                     "xyzt_units gives no spatial unit: readers guess the unit of the voxel sizes");
    if (c.Image.Dims >= 4 && c.Image.TimeUnit == kUnknownUnit)
        findings.Add(Warning,
                     "xyzt_units gives no time unit for a 4-D image: readers guess "
                     "whether pixdim[4] = " +
                         DecimalText(static_cast<float>(c.Image.Pixdim[4])) +
                         " is in seconds or milliseconds");
}

// The slice axis that dim_info gives and the one SliceEncodingDirection gives must agree, or
// readers of either misplace the slices in time.
void CheckSliceAxis(const TDatasetContext& c, TDatasetFindings& findings) {
    const std::string* direction = c.Text(SliceEncodingDirection);
    if (direction == nullptr || c.Image.SliceDim == 0) return;
    const auto axis = ParseAxisDirection(*direction);
    if (!axis || static_cast<std::int64_t>(axis->Axis) + 1 == c.Image.SliceDim) return;
    findings.Add(Warning, "SliceEncodingDirection " + *direction + " in " +
                              c.Key(SliceEncodingDirection).Source + " runs along " +
                              AxisDimName(axis->Axis) +
                              ", but dim_info gives the slices along dim[" +
                              std::to_string(c.Image.SliceDim) + "]");
}

void CheckSliceTiming(const TDatasetContext& c, TDatasetFindings& findings) {
    CheckSliceAxis(c, findings);
    const std::vector<double>* timing = c.List(SliceTiming);
    if (timing == nullptr) return;
    const std::string& source = c.Key(SliceTiming).Source;
    const std::string* direction = c.Text(SliceEncodingDirection);
    const std::string given = direction != nullptr ? *direction : "k";
    if (const auto axis = ParseAxisDirection(given); !axis) {
        findings.Add(Warning, "SliceEncodingDirection '" + given + "' in " +
                                  c.Key(SliceEncodingDirection).Source + " is none of " +
                                  std::string(kAxisChoices));
    } else if (const std::int64_t slices = c.Image.SizeAlong(axis->Axis);
               static_cast<std::int64_t>(timing->size()) != slices) {
        findings.Add(Warning, "SliceTiming in " + source + " has " +
                                  std::to_string(timing->size()) + " values, but the image has " +
                                  std::to_string(slices) + " slices along " + given + " (" +
                                  AxisDimName(axis->Axis) + ")");
    }
    const std::optional<double> tr = c.Number(RepetitionTime);
    std::size_t wrong = 0, first = 0;
    for (std::size_t i = 0; i < timing->size(); ++i) {
        const double at = (*timing)[i];
        if (at >= 0 && (!tr || at < *tr)) continue;
        if (wrong++ == 0) first = i;
    }
    if (wrong == 0) return;
    const double at = (*timing)[first];
    std::string message = "SliceTiming[" + std::to_string(first) + "] in " + source + " is " +
                          Seconds(at) +
                          (at < 0 ? ", negative" : ", not below RepetitionTime " + Seconds(*tr));
    if (wrong > 1) message += " (" + std::to_string(wrong) + " values are out of range)";
    findings.Add(Error, std::move(message));
}

// "the .bval X holds 2 b-values, but the image has 3 volumes (dim[4])".
void CheckCount(TDatasetFindings& findings, const std::string& what, std::size_t count,
                std::string_view noun, std::int64_t volumes) {
    if (static_cast<std::int64_t>(count) == volumes) return;
    findings.Add(Error, what + " " + std::to_string(count) + " " + std::string(noun) +
                            ", but the image has " + std::to_string(volumes) + " volumes (dim[4])");
}

constexpr std::size_t kBvecRows = 3;

// A .bvec of one line of 3 per volume (FSL's layout turned), which BIDS wants as 3 rows.
bool IsTransposed(const std::vector<std::size_t>& rows) {
    return rows.size() != kBvecRows && !rows.empty() &&
           std::all_of(rows.begin(), rows.end(), [](std::size_t row) { return row == kBvecRows; });
}

void CheckBval(const TDatasetContext& c, TDatasetFindings& findings, std::int64_t volumes) {
    const TSidecarContent* bval = c.Bval.Content;
    if (bval == nullptr) return;
    const std::vector<std::size_t>& rows = bval->Numbers.RowLengths;
    if (rows.size() > 1)
        findings.Add(Error, "the .bval " + c.Bval.Shown + " has " + std::to_string(rows.size()) +
                                " rows, where BIDS wants one row of a b-value per volume");
    if (!bval->Error.empty()) return;
    std::size_t count = 0;
    for (std::size_t row : rows) count += row;
    CheckCount(findings, "the .bval " + c.Bval.Shown + " holds", count, "b-values", volumes);
}

void CheckBvec(const TDatasetContext& c, TDatasetFindings& findings, std::int64_t volumes) {
    const TSidecarContent* bvec = c.Bvec.Content;
    if (bvec == nullptr) return;
    const std::vector<std::size_t>& rows = bvec->Numbers.RowLengths;
    if (IsTransposed(rows)) {
        findings.Add(Error, "the .bvec " + c.Bvec.Shown +
                                " is transposed: " + std::to_string(rows.size()) +
                                " rows of 3 values, where BIDS wants 3 rows (x, y, z) of a value "
                                "per volume");
        return;
    }
    if (!bvec->Error.empty()) return;
    if (rows.size() != kBvecRows)
        findings.Add(Error, "the .bvec " + c.Bvec.Shown + " has " + std::to_string(rows.size()) +
                                " rows, not 3 (x, y, z)");
    for (std::size_t i = 0; i < rows.size(); ++i)
        CheckCount(findings,
                   "row " + std::to_string(i + 1) + " of the .bvec " + c.Bvec.Shown + " has",
                   rows[i], "columns", volumes);
}

// A list key of one value per volume, where the sidecar gives one.
void CheckListPerVolume(const TDatasetContext& c, TDatasetFindings& findings, TSidecarKeyId key,
                        std::int64_t volumes) {
    const TSidecarValue* value = c.Key(key).Value;
    if (value == nullptr || value->Wrong || !value->Array) return;
    CheckCount(findings,
               std::string(SidecarKeys[static_cast<std::size_t>(key)].Name) + " in " +
                   c.Key(key).Source + " has",
               value->List.size(), "values", volumes);
}

void CheckVolumes(const TDatasetContext& c, TDatasetFindings& findings) {
    const std::int64_t volumes = c.Image.Volumes();
    const std::string& suffix = c.Name.Suffix;
    if (suffix == "dwi") {
        CheckBval(c, findings, volumes);
        CheckBvec(c, findings, volumes);
    }
    if (c.Image.Dims >= 4) CheckListPerVolume(c, findings, VolumeTiming, volumes);
    if (suffix == "asl") CheckListPerVolume(c, findings, PostLabelingDelay, volumes);
    if (suffix == "asl") {
        if (const TSidecarContent* table = c.AslContext.Content;
            table != nullptr && table->Error.empty())
            CheckCount(findings, c.AslContext.Shown + " has", table->Table.Rows, "rows", volumes);
    }
    if (suffix == "pet") {
        for (TSidecarKeyId key : {FrameTimesStart, FrameDuration})
            if (const std::vector<double>* list = c.List(key))
                CheckCount(findings,
                           std::string(SidecarKeys[static_cast<std::size_t>(key)].Name) + " in " +
                               c.Key(key).Source + " has",
                           list->size(), "values", volumes);
    }
}

void CheckDims(const TDatasetContext& c, TDatasetFindings& findings) {
    const std::string& suffix = c.Name.Suffix;
    if (IsOneOf(kTimeSeriesSuffixes, suffix) && c.Image.Dims != 4)
        findings.Add(
            Error,
            "a _" + suffix + " image must be 4-D, but dim[0] is " + std::to_string(c.Image.Dims),
            "dim.dim[0]");
    if (IsOneOf(kOneVolumeSuffixes, suffix) && c.Image.Volumes() != 1)
        findings.Add(Error,
                     "a _" + suffix + " image must hold one volume, but it holds " +
                         std::to_string(c.Image.Volumes()) + " (dim[4] is " +
                         std::to_string(c.Image.Dim[4]) + ")",
                     "dim.dim[4]");
}

void CheckPhaseEncoding(const TDatasetContext& c, TDatasetFindings& findings) {
    const std::string* label = c.Name.Label("dir");
    const std::string* given = c.Text(PhaseEncodingDirection);
    if (label == nullptr || given == nullptr) return;
    const auto dir = std::find_if(kDirLabels.begin(), kDirLabels.end(),
                                  [&](const TDirLabel& row) { return row.Label == *label; });
    if (dir == kDirLabels.end()) return;
    const std::string& source = c.Key(PhaseEncodingDirection).Source;
    const auto axis = ParseAxisDirection(*given);
    if (!axis) {
        findings.Add(Error, "PhaseEncodingDirection '" + *given + "' in " + source +
                                " is none of " + std::string(kAxisChoices));
        return;
    }
    // The transform that readers use: the sform when its code says it is set, else the qform.
    const TNiftiTransforms transforms = TransformsOf(c.Image.View);
    const bool sform = transforms.Sform.Set;
    const TNiftiTransform& used = sform ? transforms.Sform : transforms.Qform;
    if (!used.Set || used.Orientation.size() != 3) return;
    const char letter = used.Orientation[axis->Axis];
    if (letter == '?') return;
    const char toward = axis->Reversed ? Opposite(letter) : letter;
    if (toward == dir->Toward) return;
    findings.Add(Error, "dir-" + *label + " says the phase encoding runs toward " +
                            TowardText(dir->Toward) + ", but PhaseEncodingDirection " + *given +
                            " in " + source + " runs toward " + TowardText(toward) + " in the " +
                            (sform ? "sform" : "qform") + "'s orientation " + used.Orientation);
}

void CheckEchoSpacing(const TDatasetContext& c, TDatasetFindings& findings) {
    const std::optional<double> spacing = c.Number(EffectiveEchoSpacing);
    const std::optional<double> tr = c.Number(RepetitionTime);
    const std::string* given = c.Text(PhaseEncodingDirection);
    if (!spacing || !tr || given == nullptr) return;
    const auto axis = ParseAxisDirection(*given);
    if (!axis) return;
    const std::int64_t size = c.Image.SizeAlong(axis->Axis);
    const double readout = *spacing * static_cast<double>(size);
    if (readout <= *tr) return;
    findings.Add(Warning, "EffectiveEchoSpacing " + Seconds(*spacing) + " in " +
                              c.Key(EffectiveEchoSpacing).Source + " times " +
                              std::to_string(size) + " voxels along " + *given + " (" +
                              AxisDimName(axis->Axis) + ") is " + Seconds(readout) +
                              ", more than RepetitionTime " + Seconds(*tr));
}

// ---- the runs of one kind

// A value rounded so that units compared as values meet: 2500 ms and 2.5 s, 0.002 m and 2 mm,
// whatever the single's last bits.
std::string Rounded(double value, double unit) {
    return DecimalText(std::round(value / unit) * unit);
}

constexpr double kMillimetreStep = 1e-4;
constexpr double kSecondStep = 1e-6;

std::string SizesText(const TImageFacts& image) {
    return std::to_string(image.SizeAlong(0)) + "x" + std::to_string(image.SizeAlong(1)) + "x" +
           std::to_string(image.SizeAlong(2));
}

std::string VoxelsText(const TImageFacts& image) {
    const double scale = MillimetresPerUnit(image);
    std::string text;
    for (std::size_t i = 1; i <= 3; ++i)
        text += (i > 1 ? "x" : "") +
                Rounded(static_cast<std::int64_t>(i) <= image.Dims ? image.Pixdim[i] * scale : 0,
                        kMillimetreStep);
    return text + " mm";
}

std::optional<std::string> TimeText(const TImageFacts& image) {
    if (image.Dims < 4) return std::nullopt;
    const std::optional<double> step = TimeStepSeconds(image);
    if (!step) return std::nullopt;
    return Rounded(*step, kSecondStep) + " s";
}

// The one value more common than any other, and how many files have it.
std::optional<std::pair<std::string, int>> MostCommon(const std::map<std::string, int>& counts) {
    std::optional<std::pair<std::string, int>> best;
    bool tied = false;
    for (const auto& [value, count] : counts) {
        if (best && count == best->second) tied = true;
        if (!best || count > best->second) {
            best = {value, count};
            tied = false;
        }
    }
    if (tied) return std::nullopt;
    return best;
}

void CompareWithGroup(const TDatasetContext& c, TDatasetFindings& findings, const std::string& what,
                      const std::string& own, const std::map<std::string, int>& counts) {
    const auto common = MostCommon(counts);
    if (!common || common->first == own) return;
    int files = 0;
    for (const auto& entry : counts) files += entry.second;
    findings.Add(Warning, what + " is " + own + ", but " + std::to_string(common->second) +
                              " of the " + std::to_string(files) + " files of " + c.GroupKey +
                              " in this dataset have " + common->first);
}

void CheckConsistency(const TDatasetContext& c, TDatasetFindings& findings) {
    constexpr int kGroupSize = 3;
    if (c.Group == nullptr || c.Group->Files < kGroupSize) return;
    CompareWithGroup(c, findings, "dim[1..3]", SizesText(c.Image), c.Group->Sizes);
    CompareWithGroup(c, findings, "the voxel size", VoxelsText(c.Image), c.Group->Voxels);
    if (const auto time = TimeText(c.Image))
        CompareWithGroup(c, findings, "the repetition time (pixdim[4])", *time, c.Group->Times);
}

// Each column of a .bvec is a direction, of unit length, or [0, 0, 0] for a volume without
// diffusion weighting.
void CheckBvecNorms(const TDatasetContext& c, TDatasetFindings& findings) {
    const TSidecarContent* bvec = c.Bvec.Content;
    if (c.Name.Suffix != "dwi" || bvec == nullptr || !bvec->Error.empty()) return;
    const std::vector<std::size_t>& rows = bvec->Numbers.RowLengths;
    if (rows.size() != kBvecRows || rows[0] != rows[1] || rows[0] != rows[2]) return;
    const std::size_t columns = rows[0];
    const std::vector<double>& values = bvec->Numbers.Values;
    constexpr double kTolerance = 1e-2;
    std::size_t wrong = 0, first = 0;
    double firstNorm = 0;
    for (std::size_t column = 0; column < columns; ++column) {
        double squares = 0;
        for (std::size_t row = 0; row < kBvecRows; ++row) {
            const double value = values[row * columns + column];
            squares += value * value;
        }
        const double norm = std::sqrt(squares);
        if (norm == 0 || std::fabs(norm - 1) <= kTolerance) continue;
        if (wrong++ == 0) {
            first = column;
            firstNorm = norm;
        }
    }
    if (wrong == 0) return;
    std::string message = c.Bvec.Shown + ": column " + std::to_string(first + 1) +
                          " has a length of " + Number(firstNorm) +
                          ", neither 1 (a direction) nor 0 (no diffusion weighting)";
    if (wrong > 1) message += " (" + std::to_string(wrong) + " columns are)";
    findings.Add(Error, std::move(message));
}

void CheckSidecars(const TDatasetContext& c, TDatasetFindings& findings) {
    for (const std::string& problem : c.SidecarProblems) findings.Add(Error, problem);
    CheckBvecNorms(c, findings);
}

void CheckInheritance(const TDatasetContext& c, TDatasetFindings& findings) {
    for (const std::string& problem : c.InheritanceProblems) findings.Add(Error, problem);
}

void CheckName(const TDatasetContext& c, TDatasetFindings& findings) {
    if (!c.NameError.empty())
        findings.Add(Warning, "the name starts as a BIDS image's but is none: " + c.NameError +
                                  "; the other dataset rules do not judge it");
}

// ---- NIfTI-MRS

constexpr std::array<std::string_view, 4> kMrsSuffixes{"svs", "mrsi", "unloc", "mrsref"};

// What the header's NIfTI-MRS extension says, when it has one whose JSON parses.
std::optional<TMrsFacts> MrsExtensionFacts(const THeaderCheckInput& input) {
    if (!input.ExtensionArea.Read || input.Layout == TMemoryLayout::None) return std::nullopt;
    const TNiftiExtensionList list = ParseNiftiExtensions(input.ExtensionArea, input.Layout);
    for (const TNiftiExtension& extension : list.Extensions)
        if (extension.Ecode == NiftiMrsCode && extension.Whole)
            return MrsFactsOf(ContentText(extension.Content));
    return std::nullopt;
}

template <typename T>
std::string ListText(const std::vector<T>& list) {
    std::string text;
    for (const T& item : list) {
        text += text.empty() ? "" : ", ";
        if constexpr (std::is_same_v<T, std::string>)
            text += "\"" + item + "\"";
        else
            text += Number(item);
    }
    return list.size() == 1 ? text : "[" + text + "]";
}

// Frequencies agree to a part in a million: what a writer's rounding to decimals leaves.
bool SameFrequencies(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
               return std::fabs(x - y) <= 1e-6 * std::max(std::fabs(x), std::fabs(y));
           });
}

void CheckMrs(const TDatasetContext& c, TDatasetFindings& findings) {
    if (c.Input == nullptr || !IsOneOf(kMrsSuffixes, c.Name.Suffix)) return;
    TMrsFacts sidecar;
    for (const std::string& path : c.JsonSidecars) {
        const TSmallFile file = c.Remote != nullptr ? ReadSmallFile(*c.Remote, LocalLocation(path))
                                                    : ReadSmallFile(path);
        if (file.Error.empty()) MergeMrsFacts(sidecar, MrsFactsOf(file.Bytes));
    }
    if (const auto& size = sidecar.MatrixSize) {
        std::vector<double> dims;
        for (std::size_t axis = 0; axis < 3; ++axis)
            dims.push_back(static_cast<double>(c.Image.SizeAlong(axis)));
        if (*size != dims)
            findings.Add(Error, "MatrixSize is " + ListText(*size) +
                                    " in the sidecar, but dim[1..3] is " + ListText(dims));
    }
    const auto extension = MrsExtensionFacts(*c.Input);
    if (!extension) return;
    if (sidecar.ResonantNucleus && extension->ResonantNucleus &&
        *sidecar.ResonantNucleus != *extension->ResonantNucleus)
        findings.Add(Error, "ResonantNucleus is " + ListText(*sidecar.ResonantNucleus) +
                                " in the sidecar, but " + ListText(*extension->ResonantNucleus) +
                                " in the header's NIfTI-MRS extension");
    if (sidecar.SpectrometerFrequency && extension->SpectrometerFrequency &&
        !SameFrequencies(*sidecar.SpectrometerFrequency, *extension->SpectrometerFrequency))
        findings.Add(Error, "SpectrometerFrequency is " + ListText(*sidecar.SpectrometerFrequency) +
                                " MHz in the sidecar, but " +
                                ListText(*extension->SpectrometerFrequency) +
                                " MHz in the header's NIfTI-MRS extension");
}

constexpr std::array<TDatasetRule, 12> kRules{{
    {"bids-tr", "error",
     "BIDS: a 4-D image's pixdim[4] in seconds (by its time unit) differs from the sidecars' "
     "RepetitionTime by more than 1 ms",
     CheckRepetitionTime},
    {"bids-units", "warning",
     "BIDS: xyzt_units gives no spatial unit, or no time unit for a 4-D image: readers guess",
     CheckUnits},
    {"bids-slice-timing", "warning or error",
     "BIDS: SliceTiming has not one value per slice along SliceEncodingDirection, or that axis "
     "is not dim_info's slice dimension (warning); a SliceTiming value negative or not below "
     "RepetitionTime (error)",
     CheckSliceTiming},
    {"bids-volumes", "error",
     "BIDS: the volumes (dim[4]) differ from the .bval count or .bvec columns (_dwi), the "
     "aslcontext.tsv rows or an array PostLabelingDelay (_asl), FrameTimesStart and "
     "FrameDuration (_pet) or VolumeTiming; a .bval of more than one row, a .bvec not of 3 "
     "rows (one of 3 per volume named as transposed)",
     CheckVolumes},
    {"bids-dims", "error",
     "BIDS: a _bold, _dwi or _asl image is not 4-D, or a _T1w, _T2w, _FLAIR, _PDw or _T2starw "
     "image holds more than one volume",
     CheckDims},
    {"bids-pe-direction", "error",
     "BIDS: the dir- label (AP, PA, LR, RL, SI, IS) and PhaseEncodingDirection, mapped through "
     "the sform (else the qform), run along different axes or opposite ways",
     CheckPhaseEncoding},
    {"bids-echo-spacing", "warning",
     "BIDS: EffectiveEchoSpacing times the size along PhaseEncodingDirection exceeds "
     "RepetitionTime",
     CheckEchoSpacing},
    {"bids-consistency", "warning",
     "BIDS: dim[1..3], the voxel size or the repetition time differs from the most common one "
     "of the dataset's runs of the same name (less sub-, ses-, run-; 3 files or more)",
     CheckConsistency},
    {"bids-sidecar", "error",
     "BIDS: a sidecar (.json, .bval, .bvec, aslcontext.tsv) cannot be read or parsed (NUL bytes "
     "too), is not a JSON object, gives a key of the wrong type or a RepetitionTime or "
     "EffectiveEchoSpacing not above 0; a .bvec column neither of unit length nor 0; an "
     "unparsed sidecar leaves the keys of farther ones unknown",
     CheckSidecars},
    {"bids-inheritance", "error",
     "BIDS: two or more sidecars of one kind apply to an image at one level, and none of them "
     "names exactly the image's entities",
     CheckInheritance},
    {"bids-mrs", "error",
     "BIDS: an MRS image (svs, mrsi, unloc, mrsref) whose sidecar's MatrixSize is not dim[1..3], "
     "or whose sidecar's ResonantNucleus or SpectrometerFrequency differs from its NIfTI-MRS "
     "extension's",
     CheckMrs},
    {"bids-name", "warning",
     "BIDS: a .nii or .nii.gz in a dataset named sub-... that is no BIDS name; not judged further",
     CheckName},
}};

const TDatasetRule& NameRule() {
    return kRules.back();
}

// ---- reading an image

constexpr std::int64_t kMaxDims = 7;
constexpr std::string_view kDescriptionName = "dataset_description.json";

// The facts of a header's bytes (a NIfTI-2 header's 540, else 348) in a known byte order.
std::optional<TImageFacts> ImageFactsOf(TMemoryLayout layout, bool nifti2,
                                        std::span<const std::uint8_t> bytes) {
    if (layout == TMemoryLayout::None) return std::nullopt;
    TImageFacts image;
    image.View.Layout = layout;
    if (nifti2) image.View.Kind = TCatalogueKind::Nifti2;
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.View.Bytes.size()),
                image.View.Bytes.begin());
    using nifti_field::Dim, nifti_field::Pixdim;
    const THeaderView& view = image.View;
    image.Dims = view.Value(Dim[0]).Integer;
    if (image.Dims < 1 || image.Dims > kMaxDims) return std::nullopt;
    for (std::size_t i = 0; i < image.Dim.size(); ++i) {
        image.Dim[i] = view.Value(Dim[i]).Integer;
        image.Pixdim[i] = view.Value(Pixdim[i]).Real();
    }
    const std::int64_t units = view.Value(nifti_field::XyztUnits).Integer;
    image.SpaceUnit = units & NiftiSpaceUnitMask;
    image.TimeUnit = units & NiftiTimeUnitMask;
    constexpr int kSliceShift = 4;
    image.SliceDim = (view.Value(NiftiField("dim_info")).Integer >> kSliceShift) & 3;
    return image;
}

std::optional<TImageFacts> ImageFactsOf(const THeaderCheckInput& input) {
    if (!input.BytesRead) return std::nullopt;
    if (input.Nifti2) return ImageFactsOf(input.Layout, true, input.Nifti2Bytes);
    return ImageFactsOf(input.Layout, false, input.Bytes);
}

// "ds/sub-01/anat" of "ds/sub-01/anat/x.nii", "" of "x.nii", "/" of "/x.nii".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct TAppliedKind {
    std::string_view Suffix;  // empty: the image's own
    std::string_view Extension;
    TAppliedFile TDatasetContext::*Slot;
};
constexpr std::array<TAppliedKind, 3> kAppliedFiles{{
    {"", ".bval", &TDatasetContext::Bval},
    {"", ".bvec", &TDatasetContext::Bvec},
    {"aslcontext", ".tsv", &TDatasetContext::AslContext},
}};

void NoteProblem(TDatasetContext& context, const std::string& shown, const std::string& why) {
    const std::string problem = shown + ": " + why;
    if (std::find(context.SidecarProblems.begin(), context.SidecarProblems.end(), problem) ==
        context.SidecarProblems.end())
        context.SidecarProblems.push_back(problem);
}

// The value of every key of a sidecar that could not be parsed: unknown, so that no rule and no
// repair reads through it to a farther sidecar's value that it may override.
const TSidecarValue kUnknownValue{true, 0, {}, {}};

// "There MUST NOT be multiple metadata files applicable to a data file at one level", unless
// one of them is the image's own, which then wins.
void CheckOneLevel(const TDatasetFiles& files, const std::vector<const TSidecarName*>& applicable,
                   TDatasetContext& context) {
    if (applicable.size() < 2) return;
    const std::size_t own = context.Name.Entities.size();
    if (std::any_of(applicable.begin(), applicable.end(),
                    [&](const TSidecarName* file) { return file->Name.Entities.size() == own; }))
        return;
    std::string names;
    for (std::size_t i = 0; i < applicable.size(); ++i)
        names += (i == 0                       ? ""
                  : i + 1 == applicable.size() ? " and "
                                               : ", ") +
                 files.Shown(applicable[i]->Path);
    context.InheritanceProblems.push_back(
        names + " all apply to this image at one level, and none names exactly its entities");
}

// Merges the JSON sidecars key by key, the nearest level last so that it wins, and takes the
// nearest .bval, .bvec and aslcontext.tsv.
void GatherSidecars(TDatasetFiles& files, const std::vector<std::string>& levels,
                    TDatasetContext& context) {
    for (const std::string& level : levels) {
        const std::shared_ptr<const TFolderSidecars> held = files.SidecarsIn(level, context.Remote);
        context.Held.push_back(held);
        const TFolderSidecars& listed = *held;
        const std::vector<const TSidecarName*> jsons =
            listed.Applicable(context.Name, context.Name.Suffix, ".json");
        CheckOneLevel(files, jsons, context);
        for (const TSidecarName* json : jsons) {
            const std::shared_ptr<const TSidecarContent> content =
                files.Content(*json, context.Remote);
            context.Held.push_back(content);
            const std::string shown = files.Shown(json->Path);
            context.JsonSidecars.push_back(json->Path);
            if (!content->Error.empty()) NoteProblem(context, shown, content->Error);
            for (const std::string& problem : content->Json.Problems)
                NoteProblem(context, shown, problem);
            if (!content->Error.empty() || !content->Json.Usable) {
                for (TMergedKey& key : context.Keys) key = {&kUnknownValue, shown};
                continue;
            }
            for (std::size_t key = 0; key < SidecarKeys.size(); ++key)
                if (const auto& value = content->Json.Values[key])
                    context.Keys[key] = {&*value, shown};
        }
        for (const TAppliedKind& kind : kAppliedFiles) {
            const std::string_view suffix =
                kind.Suffix.empty() ? std::string_view(context.Name.Suffix) : kind.Suffix;
            const std::vector<const TSidecarName*> applicable =
                listed.Applicable(context.Name, suffix, kind.Extension);
            CheckOneLevel(files, applicable, context);
            for (const TSidecarName* file : applicable) {
                const std::shared_ptr<const TSidecarContent> content =
                    files.Content(*file, context.Remote);
                context.Held.push_back(content);
                TAppliedFile& slot = context.*kind.Slot;
                slot = {content.get(), files.Shown(file->Path)};
            }
        }
    }
    for (const TAppliedKind& kind : kAppliedFiles) {
        const TAppliedFile& slot = context.*kind.Slot;
        if (slot.Content != nullptr && !slot.Content->Error.empty())
            NoteProblem(context, slot.Shown, slot.Content->Error);
    }
}

// ---- the survey

void AddToSurvey(TDatasetSurvey& survey, const TBidsName& name, const TImageFacts& image) {
    TRunGroup& group = survey[GroupKeyOf(name)];
    ++group.Files;
    ++group.Sizes[SizesText(image)];
    ++group.Voxels[VoxelsText(image)];
    if (const auto time = TimeText(image)) ++group.Times[*time];
}

// One survey of a dataset: the headers as the run will leave them, the folders already
// surveyed, so that a link back up (or two links to one folder) is followed once, and where
// what it read is kept for the walk (none: nowhere), and of which folders: those at and under
// the real folder `keptUnder` (empty: every one), since a walk of one subject's folder comes by
// none of the others.
class TSurvey {
public:
    TSurvey(const TRepairedStudy& repaired, TDatasetFiles* kept, TReadExtent extent,
            std::string keptUnder = {})
        : repaired_(repaired), kept_(kept), extent_(extent), keptUnder_(std::move(keptUnder)) {}

    bool Keeps(const std::string& realFolder) const {
        return kept_ != nullptr &&
               (keptUnder_.empty() || realFolder == keptUnder_ ||
                realFolder.starts_with(keptUnder_.ends_with('/') ? keptUnder_ : keptUnder_ + "/"));
    }

    // False when the folder open as `folder` was surveyed already.
    bool FirstVisit(int folder) {
        struct stat status {};
        if (::fstat(folder, &status) != 0) return false;
        TVisited& visited = visited_[status.st_ino % kVisitedShards];
        std::lock_guard lock(visited.Mutex);
        return visited.Folders.insert({status.st_dev, status.st_ino}).second;
    }

    void Image(TDatasetSurvey& survey, int folder, const std::string& fileName, bool keep,
               TSurveyedFolders::TFolder& record, std::size_t& kept) const {
        const TBidsNameParse parse = ParseBidsImageName(fileName);
        if (!parse.Name) return;
        if (const TRepairedHeader* repaired = Repaired(folder, fileName)) {
            if (const auto image =
                    ImageFactsOf(repaired->Layout, repaired->Nifti2, repaired->Bytes))
                AddToSurvey(survey, *parse.Name, *image);
            return;
        }
        const THeaderRead read =
            ReadHeader(*LocalSource().Open(InOpenFolder(folder, fileName)), extent_);
        if (keep) {
            record.AddRead(fileName, read);
            ++kept;
        }
        AddReadToSurvey(survey, *parse.Name, fileName, read);
    }

    // The image `fileName`, of the BIDS name `name`, as `read` holds it.
    static void AddReadToSurvey(TDatasetSurvey& survey, const TBidsName& name,
                                const std::string& fileName, const THeaderRead& read) {
        if (read.Kind != TPathKind::Regular) return;
        TAnalyzeHeaderLoader loader;
        loader.LoadFromRead(fileName, read, TAcceptance::NiftiHeaderFirst);
        if (const auto image = ImageFactsOf(HeaderCheckInput(loader, read)))
            AddToSurvey(survey, name, *image);
    }

    TReadExtent Extent() const { return extent_; }

    // Keeps what was read in the real folder at the end of `levels` (the real folders from the
    // root down) for the walk, which is to check each image read there.
    void Keep(const std::vector<std::string>& levels, TSurveyedFolders::TFolder record,
              std::size_t images) const {
        if (!Keeps(levels.back())) return;
        kept_->Expect(levels, images);
        kept_->Surveyed().Put(levels.back(), std::move(record));
    }

private:
    const TRepairedHeader* Repaired(int folder, const std::string& fileName) const {
        if (repaired_.empty()) return nullptr;
        struct stat status {};
        if (::fstatat(folder, fileName.c_str(), &status, 0) != 0) return nullptr;
        const auto found = repaired_.find({status.st_dev, status.st_ino});
        return found == repaired_.end() ? nullptr : &found->second;
    }

    const TRepairedStudy& repaired_;
    TDatasetFiles* kept_;
    const TReadExtent extent_;
    const std::string keptUnder_;
    // Every surveying thread asks at every folder, so the folders seen are spread over locks of
    // their own by inode.
    struct TVisited {
        std::mutex Mutex;
        std::set<std::pair<std::uint64_t, std::uint64_t>> Folders;
    };
    static constexpr std::size_t kVisitedShards = 64;
    std::array<TVisited, kVisitedShards> visited_;
};

// A folder, or a link to one: a subject folder linked from a shared store belongs to the
// dataset that links it.
bool IsFolder(int folder, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return entry.d_type == DT_DIR;
    struct stat status {};
    return ::fstatat(folder, entry.d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

// The real path of the entry `name` of the real folder `folder`: its own path unless it may be
// a link.
std::string RealEntryPath(const std::string& folder, const dirent& entry) {
    std::string path = JoinPath(folder, entry.d_name);
    if (entry.d_type == DT_DIR) return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    path = real;
    std::free(real);
    return path;
}

// A folder's images and subfolders (by their real paths), and what the walk is to take of it;
// its description says when it is a dataset of its own.
struct TFolderListing {
    std::vector<std::string> Images, Folders;
    bool Described = false;
    TSurveyedFolders::TFolder Record;  // the entries that the walk's listing keeps
};

// Hidden entries are left out; at the root, so are the folders that hold no raw data.
TFolderListing ListFolder(DIR* listing, const std::string& realFolder, bool root) {
    TFolderListing found;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (WalkWantsEntry(name, entry->d_type)) found.Record.AddEntry(name, entry->d_type);
        if (MayNameSidecar(name)) found.Record.AddSidecar(name);
        if (name.starts_with('.')) continue;
        if (name == kDescriptionName) found.Described = true;
        if (IsFolder(::dirfd(listing), *entry)) {
            if (!root || (name != "sourcedata" && name != "derivatives"))
                found.Folders.push_back(RealEntryPath(realFolder, *entry));
        } else if (NamesBidsImage(name)) {
            found.Images.push_back(name);
        }
    }
    found.Record.CompleteListing();
    return found;
}

// The images of one listed folder, read into `survey` and kept with its sidecars' names.
void SurveyImages(TSurvey& run, TDatasetSurvey& survey, int folder,
                  const std::vector<std::string>& levels, TFolderListing& found) {
    TSurveyedFolders::TFolder record = std::move(found.Record);
    std::size_t kept = 0;
    const bool keep = run.Keeps(levels.back());
    for (const std::string& name : found.Images)
        run.Image(survey, folder, name, keep, record, kept);
    run.Keep(levels, std::move(record), kept);
}

// Every image at and under the real folder at the end of `levels`, but in datasets of their own.
void SurveyTree(TSurvey& run, TDatasetSurvey& survey, std::vector<std::string>& levels) {
    const std::string& folder = levels.back();
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    if (!run.FirstVisit(::dirfd(listing))) {
        ::closedir(listing);
        return;
    }
    TFolderListing found = ListFolder(listing, folder, false);
    if (!found.Described) SurveyImages(run, survey, ::dirfd(listing), levels, found);
    ::closedir(listing);
    if (found.Described) return;
    for (const std::string& path : found.Folders) {
        levels.push_back(path);
        SurveyTree(run, survey, levels);
        levels.pop_back();
    }
}

void Merge(TDatasetSurvey& into, const TDatasetSurvey& part) {
    for (const auto& [key, group] : part) {
        TRunGroup& whole = into[key];
        whole.Files += group.Files;
        for (const auto& [value, count] : group.Sizes) whole.Sizes[value] += count;
        for (const auto& [value, count] : group.Voxels) whole.Voxels[value] += count;
        for (const auto& [value, count] : group.Times) whole.Times[value] += count;
    }
}

// The root's subfolders (a subject each) are surveyed on the run's threads, each into a survey
// of its part, since every reader of the run waits for the survey: counts add up the same in any
// order, and a folder reached twice is counted once whichever thread gets it.
TDatasetSurvey SurveyDataset(const std::string& root, TSurvey& run, unsigned budget) {
    DIR* listing = ::opendir(root.c_str());
    if (listing == nullptr) return {};
    run.FirstVisit(::dirfd(listing));
    TFolderListing top = ListFolder(listing, root, true);
    std::vector<TDatasetSurvey> parts(1);
    SurveyImages(run, parts[0], ::dirfd(listing), {root}, top);
    ::closedir(listing);
    constexpr std::size_t kFoldersPerThread = 16;
    const std::size_t threads =
        std::min<std::size_t>(std::max(budget, 1U), top.Folders.size() / kFoldersPerThread + 1);
    parts.resize(threads);
    const auto survey = [&](std::size_t part) {
        for (std::size_t i = part; i < top.Folders.size(); i += threads) {
            std::vector<std::string> levels{root, top.Folders[i]};
            SurveyTree(run, parts[part], levels);
        }
    };
    std::vector<std::thread> running;
    std::size_t started = 1;
    try {
        for (; started < threads; ++started) running.emplace_back(survey, started);
    } catch (const std::system_error&) {
        // No thread to be had: the parts not started are surveyed here.
    }
    survey(0);
    for (std::thread& thread : running) thread.join();
    for (std::size_t part = started; part < threads; ++part) survey(part);
    TDatasetSurvey whole;
    for (const TDatasetSurvey& part : parts) Merge(whole, part);
    return whole;
}

// ---- the survey of a remote dataset

// The folder part of a name in a tree's listing: "sub-01/anat" of "sub-01/anat/x.nii", "" at its
// top.
std::string ListedFolderOf(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash));
}

// Whether what lies in the listed folder `folder` (from the root) is left out, as a walk of local
// folders leaves it: a hidden folder on the way, or a folder of the root that holds no raw data.
bool LeftOut(std::string_view folder) {
    if (folder.empty()) return false;
    const std::string_view top = folder.substr(0, folder.find('/'));
    if (top == "sourcedata" || top == "derivatives") return true;
    for (std::size_t at = 0; at != std::string_view::npos;) {
        if (folder.substr(at).starts_with('.')) return true;
        at = folder.find('/', at);
        if (at != std::string_view::npos) ++at;
    }
    return false;
}

// Whether `folder` is `below` or lies under it.
bool AtOrUnder(std::string_view folder, std::string_view below) {
    return folder == below || (folder.size() > below.size() && folder.starts_with(below) &&
                               folder[below.size()] == '/');
}

// One listed folder of a remote dataset: its path from the root, what the walk is to take of it
// and its images' names.
struct TRemoteFolder {
    std::string Listed;
    std::vector<std::string> Levels;  // the folders from the root down to it
    TSurveyedFolders::TFolder Record;
    std::vector<std::string> Images;
    std::vector<std::string> Reads;  // each image's read, packed, when kept
};

// The folders of a remote dataset's listing that the survey goes through, in the listing's order,
// each folder after the folders above it: a folder that holds only folders has a record too,
// since the sidecars of every level are looked for.
std::vector<TRemoteFolder> RemoteFolders(const std::string& root, const ::TFolderListing& tree) {
    std::vector<std::string> ownDatasets;  // folders below the root with a description
    for (const TListedEntry& entry : tree.Entries)
        if (NameOf(entry.Name) == kDescriptionName && entry.Name.find('/') != std::string::npos)
            ownDatasets.push_back(ListedFolderOf(entry.Name));
    std::vector<TRemoteFolder> folders;
    std::map<std::string, std::size_t, std::less<>> places;
    const auto folderAt = [&](const auto& self, const std::string& listed) -> std::size_t {
        if (const auto found = places.find(listed); found != places.end()) return found->second;
        TRemoteFolder folder;
        folder.Listed = listed;
        if (listed.empty()) {
            folder.Levels.push_back(root);
        } else {
            folder.Levels = folders[self(self, ListedFolderOf(listed))].Levels;
            folder.Levels.push_back(JoinPath(root, listed));
        }
        places.emplace(listed, folders.size());
        folders.push_back(std::move(folder));
        return folders.size() - 1;
    };
    folderAt(folderAt, "");
    for (const TListedEntry& entry : tree.Entries) {
        const std::string listed = ListedFolderOf(entry.Name);
        if (LeftOut(listed) ||
            std::any_of(ownDatasets.begin(), ownDatasets.end(),
                        [&](const std::string& own) { return AtOrUnder(listed, own); }))
            continue;
        TRemoteFolder& folder = folders[folderAt(folderAt, listed)];
        const std::string name = NameOf(entry.Name);
        if (MayNameSidecar(name)) folder.Record.AddSidecar(name);
        if (!name.starts_with('.') && NamesBidsImage(name) && ParseBidsImageName(name).Name)
            folder.Images.push_back(name);
    }
    return folders;
}

// A dataset that `remote` reaches, from one listing of its whole tree: its images' headers are
// opened all at once, as many in flight as the source keeps going, and each is read once.
TDatasetSurvey SurveyRemoteDataset(const std::string& root, TSurvey& run, TByteSource& remote,
                                   TDatasetFiles& files) {
    const std::shared_ptr<const std::optional<::TFolderListing>> tree =
        files.RemoteTree(root, remote);
    if (!tree->has_value()) return {};
    std::vector<TRemoteFolder> folders = RemoteFolders(root, **tree);
    std::vector<TLocation> locations;
    std::vector<std::pair<std::size_t, std::size_t>> images;  // folder, image
    for (std::size_t f = 0; f < folders.size(); ++f) {
        TRemoteFolder& folder = folders[f];
        if (run.Keeps(folder.Levels.back())) folder.Reads.resize(folder.Images.size());
        for (std::size_t i = 0; i < folder.Images.size(); ++i) {
            locations.push_back(LocalLocation(JoinPath(folder.Levels.back(), folder.Images[i])));
            images.emplace_back(f, i);
        }
    }
    TDatasetSurvey survey;
    std::mutex surveyMutex;
    remote.OpenEach(locations, [&](std::size_t index, std::unique_ptr<TSourceFile> file) {
        const THeaderRead read = ReadHeader(*file, run.Extent());
        const auto [f, i] = images[index];
        TRemoteFolder& folder = folders[f];
        const TBidsNameParse parse = ParseBidsImageName(folder.Images[i]);
        std::lock_guard lock(surveyMutex);
        if (!folder.Reads.empty()) folder.Reads[i] = PackedRead(read);
        if (parse.Name) TSurvey::AddReadToSurvey(survey, *parse.Name, folder.Images[i], read);
    });
    for (TRemoteFolder& folder : folders) {
        for (std::size_t i = 0; i < folder.Reads.size(); ++i)
            folder.Record.AddPackedRead(folder.Images[i], folder.Reads[i]);
        run.Keep(folder.Levels, std::move(folder.Record), folder.Reads.size());
    }
    return survey;
}

// The rules that compare an image with the other runs of its kind.
bool ComparesRuns(const TDatasetRule& rule) {
    return rule.Check == CheckConsistency;
}

}  // namespace

std::span<const TDatasetRule> DatasetCheckRules() {
    return kRules;
}

TDatasetChecks::TDatasetChecks(TDatasetRuns runs, TRepairedStudy repaired)
    : runs_(runs), repaired_(std::move(repaired)) {}

namespace {

// The source of a file that has no local folder, which reads its dataset; null for a local
// file, whose dataset is read on this machine.
TByteSource* RemoteOf(const std::string& path, TByteSource* source) {
    return source != nullptr && IsUrlReach(path) ? source : nullptr;
}

TDatasetSurvey SurveyOf(const std::string& root, TSurvey& run, unsigned budget, TByteSource* remote,
                        TDatasetFiles& files) {
    return remote != nullptr ? SurveyRemoteDataset(root, run, *remote, files)
                             : SurveyDataset(root, run, budget);
}

}  // namespace

const TDatasetSurvey& TDatasetChecks::Survey(const std::string& root, TByteSource* remote) const {
    return *surveys_.Get(root, [&] {
        TSurvey run(repaired_, nullptr, TReadExtent::Header);
        return SurveyOf(root, run, threads_, remote, files_);
    });
}

void TDatasetChecks::UseThreads(unsigned threads) const {
    threads_ = std::max(threads, 1U);
}

void TDatasetChecks::SurveyForWalk(const std::string& root, TReadExtent extent,
                                   const std::string& keptUnder, TByteSource* remote) const {
    surveys_.Get(root, [&] {
        TSurvey run(repaired_, &files_, extent, keptUnder);
        return SurveyOf(root, run, threads_, remote, files_);
    });
}

bool TDatasetChecks::TakeListing(const std::string& directory, TReadExtent extent,
                                 std::vector<TWalkEntry>& entries) const {
    if (runs_ != TDatasetRuns::Compared) return false;
    const std::shared_ptr<const TDatasetPlace> place = files_.PlaceOf(directory);
    if (place->Root.empty() || !place->Raw) return false;
    // A walk that starts below the root keeps what lies under its start.
    SurveyForWalk(place->Root, extent, place->Levels.size() > 1 ? place->Levels.back() : "",
                  nullptr);
    return files_.Surveyed().TakeListing(place->Levels.back(), entries);
}

bool TDatasetChecks::TakeRead(const std::string& path, TReadExtent extent, THeaderRead& read,
                              TByteSource* source) const {
    TByteSource* remote = RemoteOf(path, source);
    if (runs_ != TDatasetRuns::Compared || !Judges(path, remote)) return false;
    const std::shared_ptr<const TDatasetPlace> place = files_.PlaceOf(FolderOf(path), remote);
    SurveyForWalk(place->Root, extent, {}, remote);
    std::optional<THeaderRead> taken =
        files_.Surveyed().TakeRead(place->Levels.back(), NameOf(path));
    if (!taken) return false;
    read = *taken;
    std::lock_guard lock(takenMutex_);
    taken_.insert(path);
    return true;
}

bool TDatasetChecks::Judges(const std::string& path, TByteSource* remote) const {
    if (!NamesBidsImage(NameOf(path))) return false;
    const std::shared_ptr<const TDatasetPlace> place = files_.PlaceOf(FolderOf(path), remote);
    return !place->Root.empty() && place->Raw;
}

bool TDatasetChecks::Untake(const std::string& path) const {
    std::lock_guard lock(takenMutex_);
    return taken_.erase(path) > 0;
}

void TDatasetChecks::Check(const THeaderCheckInput& input, TCheckFindings& findings) const {
    TByteSource* remote = RemoteOf(input.Path, input.Source);
    if (!Judges(input.Path, remote)) return;
    const std::string folder = FolderOf(input.Path);
    const std::shared_ptr<const TDatasetPlace> place = files_.PlaceOf(folder, remote);
    JudgeImage(input, *place, remote, findings);
    // The survey counted it among the images still to come in its folders.
    if (Untake(input.Path)) files_.Checked(folder, *place);
}

void TDatasetChecks::JudgeImage(const THeaderCheckInput& input, const TDatasetPlace& place,
                                TByteSource* remote, TCheckFindings& findings) const {
    const std::string name = NameOf(input.Path);
    const std::optional<TImageFacts> image = ImageFactsOf(input);
    const TBidsNameParse parse = ParseBidsImageName(name);
    if (!parse.Name) {
        if (!name.starts_with("sub-")) return;
        static const TBidsName kNone;
        static const TImageFacts kNoImage;
        TDatasetContext context{image ? *image : kNoImage, kNone};
        context.NameError = parse.Error;
        TDatasetFindings ruleFindings(NameRule(), findings);
        NameRule().Check(context, ruleFindings);
        return;
    }
    if (!image) return;
    TDatasetContext context{*image, *parse.Name};
    context.Input = &input;
    context.Remote = remote;
    GatherSidecars(files_, place.Levels, context);
    context.GroupKey = GroupKeyOf(*parse.Name);
    const bool compare = runs_ == TDatasetRuns::Compared;
    if (compare) {
        const TDatasetSurvey& survey = Survey(place.Root, remote);
        if (const auto group = survey.find(context.GroupKey); group != survey.end())
            context.Group = &group->second;
    }
    for (const TDatasetRule& rule : kRules) {
        if (!compare && ComparesRuns(rule)) continue;
        TDatasetFindings ruleFindings(rule, findings);
        rule.Check(context, ruleFindings);
    }
}

const TDatasetChecks& RunDatasetChecks() {
    static const TDatasetChecks checks;
    return checks;
}
