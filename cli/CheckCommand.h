#pragma once
// nimbo-hdr --check: each header and its image file through the rules of HeaderChecks, one line
// per finding in the form of a compiler's diagnostics (or one JSON array), and a count on stderr.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "FileWriter.h"
#include "HeaderChecks.h"
#include "HeaderLoader.h"
#include "HeaderWalk.h"
#include "ImageStream.h"
#include "VoxelStats.h"

std::unique_ptr<FileWriter> MakeCheckWriter(const CliOptions& options, CheckedOutput& out);

// The findings of the rules in the read `read` of the file at `path`, beside the image file
// `image` (LookedFor false where none was looked for), loaded into `loader` as --check loads it:
// --check reports them and --fix repairs them, so that both judge the same header. `complete`
// adds what the read alone does not hold (the voxels' statistics of --data) before the rules run.
TCheckFindings CheckRead(const std::string& path, const THeaderRead& read, const TImageFile& image,
                         TAnalyzeHeaderLoader& loader,
                         const std::function<void(THeaderCheckInput&)>& complete = nullptr);

// What --check (with `data`, --check --data) makes of one file that the walk read: the load that
// was judged, its findings, and with `data` what the read of the voxels gave, which `tap` sees as
// they are read. Voxels that could not be read where no finding of the header says why are also
// left in item.problem, as --check names and counts them.
struct TFileCheck {
    bool Checked = false;   // false for what is not a regular file, which is not checked
    std::string Unchecked;  // why not, for stderr
    TAnalyzeHeaderLoader Loader;
    TCheckFindings Findings;
    std::optional<TVoxelStats> Stats;  // none when the voxels were not all read
    std::string VoxelProblem;          // why not, whether or not a finding says it too
    std::string Unread;                // why voxels of a kind that is not read went unjudged
};
TFileCheck CheckFile(WalkItem& item, bool data, const TVoxelTap& tap = nullptr);

// How many findings there are of each severity, indexed by TCheckSeverity.
std::array<int, 3> FindingCounts(const TCheckFindings& findings);

// The rules as --help lists them: id, severity and what each finds, from the rule table.
std::string CheckRulesHelp();

struct CheckCounts {
    int files = 0;
    int errors = 0;
    int warnings = 0;
    int notes = 0;
    int filesWithProblems = 0;  // with an error or a warning
};

// Adds a checked file with `findings` (counted by severity) to `counts`; `voxelProblem`: voxels
// that could not be read where no finding says why, which count as an error of their own.
void CountCheckedFile(CheckCounts& counts, const std::array<int, 3>& findings, bool voxelProblem);
// Files that could not be opened or read count as files with an error.
void CountUnreadable(CheckCounts& counts, int files);

// "checked 12 files: 2 errors, 1 warning in 2 files; 3 notes"
std::string CheckSummaryText(const CheckCounts& counts);
