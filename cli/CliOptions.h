#pragma once
// The command line of nimbo-hdr: one command, one output format, and the files.

#include <cstdint>
#include <string>
#include <vector>

#include "FieldSelection.h"

// What is made of each file.
enum class Command : std::uint8_t {
    Report,  // its fields
    Check,   // what makes other programs misread it
    Diff,    // where it differs from the others
};

// How it is written: Text is each command's own form (the viewer's copy text for reports, one
// line per finding for --check, the tab-separated rows of --diff).
enum class OutputFormat : std::uint8_t { Text, Table, Json };

// Reads in flight that a local disk, an SSD or a network share serve at once: see the README
// for the measured curve.
inline constexpr unsigned DefaultJobs = 16;
inline constexpr unsigned MaxJobs = 256;

struct CliOptions {
    Command command = Command::Report;
    OutputFormat format = OutputFormat::Text;
    bool crlf = false;
    bool recursive = false;
    bool help = false;
    bool version = false;
    unsigned jobs = DefaultJobs;  // reader threads; 1 reads in the main thread
    std::vector<std::string> files;
    TFieldIndexes fields = AllFieldIndexes();  // what --table, --json and --diff show
    std::string error;                         // a usage error, when not empty
};

// Parses the arguments (without the program name) as getopt_long does: clustered short options
// (-rj4), --name=value, unambiguous abbreviations of long options, "--" ending the options.
CliOptions ParseCliOptions(const std::vector<std::string>& arguments);

std::string UsageText();
