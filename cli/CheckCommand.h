#pragma once
// nimbo-hdr --check: each header and its image file through the rules of HeaderChecks, one line
// per finding in the form of a compiler's diagnostics (or one JSON array), and a count on stderr.

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "CheckFile.h"
#include "FileWriter.h"
#include "HeaderWalk.h"

std::unique_ptr<TFileWriter> MakeCheckWriter(const TCliOptions& options, TCheckedOutput& out);

// The check of one file that the walk read (checks/CheckFile.h), with the dataset's rules: the
// item's read is the one that was judged, and voxels that could not be read where no finding
// says why are left in item.Problem, as --check names and counts them.
TFileCheck CheckItem(TWalkItem& item, bool data, const TVoxelTap& tap = nullptr);

// How many findings there are of each severity, indexed by TCheckSeverity.
std::array<int, 3> FindingCounts(const TCheckFindings& findings);

// The rules as --help lists them: id, severity and what each finds, from the rule table.
std::string CheckRulesHelp();

struct TCheckCounts {
    int Files = 0;
    int Errors = 0;
    int Warnings = 0;
    int Notes = 0;
    int FilesWithProblems = 0;  // with an error or a warning
    // Findings below --severity's level, counted above but not shown.
    int Hidden = 0;
    TCheckSeverity ShownFrom = TCheckSeverity::Note;
};

// Whether --severity shows `finding`.
inline bool IsShown(const TCheckFinding& finding, const std::optional<TCheckSeverity>& least) {
    return !least || finding.Severity >= *least;
}

// The findings that --severity shows; `hidden` counts the others.
TCheckFindings ShownFindings(const TCheckFindings& findings,
                             const std::optional<TCheckSeverity>& least, int& hidden);

// A severity's word, in the colour of its kind when `color`: as compilers colour theirs.
void AppendSeverityWord(std::string& out, TCheckSeverity severity, bool color);

// Adds a checked file with `findings` (counted by severity) to `counts`; `voxelProblem`: voxels
// that could not be read where no finding says why, which count as an error of their own.
void CountCheckedFile(TCheckCounts& counts, const std::array<int, 3>& findings, bool voxelProblem);
// Files that could not be opened or read count as files with an error.
void CountUnreadable(TCheckCounts& counts, int files);

// "3 files", "1 file".
std::string Counted(int count, const std::string& noun);

// "checked 12 files: 2 errors, 1 warning in 2 files; 3 notes", and "; 3 not shown (below
// warning)" when some were hidden
std::string CheckSummaryText(const TCheckCounts& counts);
