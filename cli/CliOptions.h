#pragma once
// The command line of nimbo-hdr.

#include <string>
#include <vector>

#include "FieldSelection.h"

enum class OutputMode { Copy, Table, Json };

struct CliOptions {
    OutputMode mode = OutputMode::Copy;
    bool crlf = false;
    bool recursive = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> files;
    bool diff = false;
    TFieldIndexes fields = AllFieldIndexes();  // what --table, --json and --diff show
    std::string error;                         // a usage error, when not empty
};

CliOptions ParseCliOptions(const std::vector<std::string>& arguments);

std::string UsageText();
