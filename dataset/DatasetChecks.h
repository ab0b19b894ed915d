#pragma once
// The rules that judge a header by its BIDS dataset: the sidecars that apply to it by the
// inheritance principle, its .bval/.bvec or aslcontext.tsv, and the other runs of its kind.
// They run inside --check, through the engine's hook for rules of what lies around a file, for
// files whose names are BIDS names inside a dataset (a folder at or above them holding a
// dataset_description.json); the rules' ids and severities are rows of one table, as the
// header's own are.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "DatasetFiles.h"
#include "HeaderChecks.h"

struct TDatasetContext;  // an image, its name and what its dataset says of it
class TDatasetFindings;  // where a rule adds its findings

struct TDatasetRule {
    std::string_view Id;
    std::string_view Severity;  // a severity name, or two joined by " or "
    std::string_view Summary;
    void (*Check)(const TDatasetContext& context, TDatasetFindings& findings);
};

// Every dataset rule, in the order in which its findings follow the header's own.
std::span<const TDatasetRule> DatasetCheckRules();

// The values of one kind of run (its name less sub-, ses- and run-) across a dataset, each as
// the text that a finding names, counted.
struct TRunGroup {
    int Files = 0;
    std::map<std::string, int> Sizes;   // dim[1..3]
    std::map<std::string, int> Voxels;  // pixdim[1..3] in mm
    std::map<std::string, int> Times;   // a 4-D image's pixdim[4] in seconds
};
using TDatasetSurvey = std::map<std::string, TRunGroup>;

// A header as a run's repairs will leave it: its bytes (348, or a NIfTI-2 header's 540) in
// their byte order, by the file's device and inode, which every name of it shares.
struct TRepairedHeader {
    TMemoryLayout Layout = TMemoryLayout::None;
    bool Nifti2 = false;
    std::vector<std::uint8_t> Bytes;
};
using TFileIdentity = std::pair<std::uint64_t, std::uint64_t>;
using TRepairedStudy = std::map<TFileIdentity, TRepairedHeader>;

// Whether an image is compared with the other runs of its kind (bids-consistency): --fix plans
// every file's repairs without it first, since what the other runs hold is what it is judging.
enum class TDatasetRuns : std::uint8_t { Compared, NotCompared };

class TDatasetChecks final : public TSurroundingChecks {
public:
    // `repaired`: the headers that this run's repairs change, which the runs of a kind are
    // counted as once repaired.
    explicit TDatasetChecks(TDatasetRuns runs = TDatasetRuns::Compared,
                            TRepairedStudy repaired = {});

    void Check(const THeaderCheckInput& input, TCheckFindings& findings) const override;

    // Whether the rules judge the file at `path` (as the run names it): a .nii or .nii.gz in a
    // dataset's raw data.
    // `remote`: the source of a file that has no local folder (DatasetFiles.h's PlaceOf).
    bool Judges(const std::string& path, TByteSource* remote = nullptr) const;

    // The groups of a dataset's images, found by reading every image header under its root
    // once (but in datasets of their own, in hidden folders, sourcedata/ and derivatives/;
    // links to folders are followed, each folder once).
    const TDatasetSurvey& Survey(const std::string& root, TByteSource* remote = nullptr) const;

    // The read of the image at `path` (as the run names it) that the survey of its dataset made
    // with `extent`, so that its header is opened once: the first such call surveys the
    // dataset, keeping what it reads until the walk takes it. False for a file that the rules
    // do not judge, or that the survey did not read as the walk would (then the caller reads).
    // `source`: the one that reaches the file, which reads its dataset too when the file has no
    // local folder.
    bool TakeRead(const std::string& path, TReadExtent extent, THeaderRead& read,
                  TByteSource* source = nullptr) const;

    // The same for the listing of the folder that a walk reached as `directory`: the entries
    // that the survey's listing found, so that the folder is listed once.
    bool TakeListing(const std::string& directory, TReadExtent extent,
                     std::vector<TWalkEntry>& entries) const;

    // How many threads a survey may run on: the run's budget.
    void UseThreads(unsigned threads) const;

private:
    // Surveys the dataset at `root` once, keeping what it reads at and under the real folder
    // `keptUnder` (empty: everywhere) for the walk.
    void SurveyForWalk(const std::string& root, TReadExtent extent, const std::string& keptUnder,
                       TByteSource* remote) const;
    void JudgeImage(const THeaderCheckInput& input, const TDatasetPlace& place, TByteSource* remote,
                    TCheckFindings& findings) const;
    // Whether the image at `path` was taken from a survey and is now checked.
    bool Untake(const std::string& path) const;

    const TDatasetRuns runs_;
    const TRepairedStudy repaired_;
    mutable TDatasetFiles files_;
    mutable TOnceMap<TDatasetSurvey> surveys_;
    mutable std::atomic<unsigned> threads_{1};
    mutable std::mutex takenMutex_;
    mutable std::set<std::string> taken_;  // taken from a survey, not yet checked
};

// The dataset checks of this run, whose files each are read once however many images share them.
const TDatasetChecks& RunDatasetChecks();
