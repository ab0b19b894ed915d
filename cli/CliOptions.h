#pragma once
// The command line of nimbo-hdr.

#include <string>
#include <vector>

#include "FieldSelection.h"

enum class OutputMode { Copy, Table, Json };

// Reads in flight that a local disk, an SSD or a network share serve at once: see the README
// for the measured curve.
inline constexpr unsigned DefaultJobs = 16;
inline constexpr unsigned MaxJobs = 256;

struct CliOptions {
    OutputMode mode = OutputMode::Copy;
    bool check = false;  // findings instead of field values
    bool crlf = false;
    bool recursive = false;
    bool help = false;
    bool version = false;
    unsigned jobs = DefaultJobs;  // reader threads; 1 reads in the main thread
    std::vector<std::string> files;
    bool diff = false;
    TFieldIndexes fields = AllFieldIndexes();  // what --table, --json and --diff show
    std::string error;                         // a usage error, when not empty
};

CliOptions ParseCliOptions(const std::vector<std::string>& arguments);

std::string UsageText();
