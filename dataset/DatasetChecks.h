#pragma once
// The rules that judge a header by its BIDS dataset: the sidecars that apply to it by the
// inheritance principle, its .bval/.bvec or aslcontext.tsv, and the other runs of its kind.
// They run inside --check, through the engine's hook for rules of what lies around a file, for
// files whose names are BIDS names inside a dataset (a folder at or above them holding a
// dataset_description.json); the rules' ids and severities are rows of one table, as the
// header's own are.

#include <span>
#include <string_view>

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

class TDatasetChecks final : public TSurroundingChecks {
public:
    void Check(const THeaderCheckInput& input, TCheckFindings& findings) const override;

    // The groups of a dataset's images, found by reading every image header under its root
    // once (but in datasets of their own and in hidden folders).
    const TDatasetSurvey& Survey(const std::string& root) const;

private:
    mutable TDatasetFiles files_;
    mutable TOnceMap<TDatasetSurvey> surveys_;
};

// The dataset checks of this run, whose files each are read once however many images share them.
const TDatasetChecks& RunDatasetChecks();
