#pragma once
// The command line of nimbo-hdr: one command, one output format, and the files.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FieldSelection.h"
#include "HeaderChecks.h"
#include "HeaderEdit.h"

// What is made of each file.
enum class TCommand : std::uint8_t {
    Report,      // its fields
    Check,       // what makes other programs misread it
    Diff,        // where it differs from the others
    Set,         // change fields of its header in place
    Fix,         // repair what --check finds and knows the right value of
    Html,        // one page: its header's facts, --check --data's findings, statistics, pictures
    Info,        // what a person looks for first in it, a block of lines
    Ls,          // the same on one line
    Extensions,  // what lies between its header and its voxels
};
// The last of Command, a new command's place: the command table in CliOptions.cpp has a row for
// each, which the compiler checks.
inline constexpr TCommand LastCommand = TCommand::Extensions;

// How it is written: Text is each command's own form (the viewer's copy text for reports, one
// line per finding for --check, the tab-separated rows of --diff); JsonLines the objects of
// Json, one per line, with no array around them.
enum class TOutputFormat : std::uint8_t { Text, Table, Json, JsonLines };

// When the severity words of findings are coloured: auto, only when standard output is a
// terminal and NO_COLOR is unset or empty.
enum class TColorWhen : std::uint8_t { Auto, Always, Never };

// Reads in flight that a local disk, an SSD or a network share serve at once: see the README
// for the measured curve.
inline constexpr unsigned DefaultJobs = 16;
inline constexpr unsigned MaxJobs = 256;

struct TCliOptions {
    TCommand Command = TCommand::Report;
    TOutputFormat Format = TOutputFormat::Text;
    bool Crlf = false;
    bool Recursive = false;
    bool Nifti = false;         // NIfTI names for every file, and the transforms
    bool Analyze = false;       // the viewer's text for every file, a NIfTI one's too
    bool Stats = false;         // what the voxels hold, after each file's fields
    bool Data = false;          // --check and --fix read the voxels too
    bool Quality = false;       // --qc: the quality measures with the statistics, a run's summary
    bool Radiological = false;  // --html: the subject's right on the left of axial and coronal
    bool Sections = false;      // page: a section per file, without the rows
    std::optional<std::string> OutputDir;  // page: an index and pages in this folder
    unsigned PerPage = 200;                // page -o: images per page
    // check, fix and page show the findings of this severity and above.
    std::optional<TCheckSeverity> Severity;
    TColorWhen Color = TColorWhen::Auto;
    bool NoProgress = false;  // no progress line on a terminal's standard error
    bool Summary = false;     // diff: each differing field's values with their counts
    bool Full = false;        // extensions: every byte of a hex dump
    bool Help = false;
    // What the help is of: empty for the program's, else a command's name or "rules".
    std::string HelpTopic;
    // The command word the line began with ("check"), empty when only options name the command.
    std::string CommandName;
    bool Version = false;
    unsigned Jobs = DefaultJobs;  // reader threads; 1 reads in the main thread
    bool NoSignRequest = false;   // s3:// requests anonymous whatever the environment holds
    bool AnnexUrls = false;       // absent annexed content read from its key's URLs
    std::vector<std::string> Files;
    std::optional<std::string> Files0From;  // a file of NUL-separated names, "-" standard input
    // What --table, --json and --diff show: indexes into the Analyze catalogue, or with --nifti
    // into NiftiColumnNames().
    TFieldIndexes Fields = AllFieldIndexes();
    // With --stats, the statistics shown: indexes into StatsTable.
    std::vector<std::int32_t> StatsColumns;
    THeaderEdits Edits;                        // --set, in the order given
    std::vector<TNiftiAssignment> NiftiEdits;  // --set with --nifti, parsed per file
    bool DryRun = false;                       // --set and --fix say what they would change
    std::optional<std::string> BackupSuffix;   // keep the old file as its name plus this
    std::string Error;                         // a usage error, when not empty
    std::vector<std::string> Arguments;        // as given, without the program's name
};

// Parses the arguments (without the program name) as getopt_long does: clustered short options
// (-rj4), --name=value, unambiguous abbreviations of long options, "--" ending the options.
TCliOptions ParseCliOptions(const std::vector<std::string>& arguments);

// A command as the command line names it: one row of the command table, the single source of
// the dispatch, the help, the manual page and the completion.
struct TCommandRow {
    std::string_view Name = {};  // the word that starts the command line ("check")
    TCommand Command = TCommand::Report;
    bool Stats = false;              // implies --stats
    bool ReadsFiles = true;          // false for help alone
    std::string_view Option = {};    // the option that stood for it before there were commands
    std::string_view Operands = {};  // what follows its options in its usage
    std::array<bool, 4> Formats{};   // the output formats it writes, by TOutputFormat
    bool TakesFields = false;        // --fields chooses what it shows
    bool Edits = false;              // it edits files, and so takes --dry-run and --backup
    std::string_view Summary = {};   // its line in --help
    std::string_view About = {};     // what its help says before its options
    std::string_view Exit = {};      // its exit statuses
};
std::span<const TCommandRow> CommandRows();
// The row named `name`, or none.
const TCommandRow* CommandNamed(std::string_view name);
// The command of `options` as its line named it, for messages: by its word ("diff"), or by the
// option that stood for it ("--diff").
std::string CalledName(const TCliOptions& options);

// The help of the options that `command` takes (its name; "" for those that every command
// takes), wrapped within 80 columns, from the one table of options.
std::string OptionsHelp(std::string_view command);
