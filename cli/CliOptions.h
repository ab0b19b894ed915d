#pragma once
// The command line of nimbo-hdr: one command, one output format, and the files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FieldSelection.h"
#include "HeaderEdit.h"

// What is made of each file.
enum class TCommand : std::uint8_t {
    Report,  // its fields
    Check,   // what makes other programs misread it
    Diff,    // where it differs from the others
    Set,     // change fields of its header in place
    Fix,     // repair what --check finds and knows the right value of
    Html,    // one page: its header's facts, --check --data's findings, statistics, pictures
};
// The last of Command, a new command's place: the command table in CliOptions.cpp has a row for
// each up to it, which the compiler checks.
inline constexpr TCommand LastCommand = TCommand::Html;

// How it is written: Text is each command's own form (the viewer's copy text for reports, one
// line per finding for --check, the tab-separated rows of --diff); JsonLines the objects of
// Json, one per line, with no array around them.
enum class TOutputFormat : std::uint8_t { Text, Table, Json, JsonLines };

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
    bool Stats = false;         // what the voxels hold, after each file's fields
    bool Data = false;          // --check and --fix read the voxels too
    bool Radiological = false;  // --html: the subject's right on the left of axial and coronal
    bool Sections = false;      // --html: a section per file, without the rows
    std::optional<std::string> OutputDir;  // --html: an index and pages in this folder
    unsigned PerPage = 200;                // --html -o: images per page
    bool Help = false;
    bool Version = false;
    unsigned Jobs = DefaultJobs;  // reader threads; 1 reads in the main thread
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

// --help's section of options, made from the one table of options.
std::string OptionsHelp();
