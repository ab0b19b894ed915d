#pragma once
// nimbo-hdr --check: each header and its image file through the rules of HeaderChecks, one line
// per finding in the form of a compiler's diagnostics (or one JSON array), and a count on stderr.

#include <functional>
#include <memory>
#include <string>

#include "FileWriter.h"
#include "HeaderChecks.h"
#include "NimboAnalyzeHeader_Class.h"

std::unique_ptr<FileWriter> MakeCheckWriter(const CliOptions& options, CheckedOutput& out);

// The findings of the rules in the read `read` of the file at `path`, beside the image file
// `image` (LookedFor false where none was looked for), loaded into `loader` as --check loads it:
// --check reports them and --fix repairs them, so that both judge the same header. `complete`
// adds what the read alone does not hold (the voxels' statistics of --data) before the rules run.
TCheckFindings CheckRead(const std::string& path, const THeaderRead& read, const TImageFile& image,
                         TAnalyzeHeaderLoader& loader,
                         const std::function<void(THeaderCheckInput&)>& complete = nullptr);

// The rules as --help lists them: id, severity and what each finds, from the rule table.
std::string CheckRulesHelp();

struct CheckCounts {
    int files = 0;
    int errors = 0;
    int warnings = 0;
    int notes = 0;
    int filesWithProblems = 0;  // with an error or a warning
};

// "checked 12 files: 2 errors, 1 warning in 2 files; 3 notes"
std::string CheckSummaryText(const CheckCounts& counts);
