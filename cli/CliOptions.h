#pragma once
// The command line of nimbo-hdr.

#include <string>
#include <vector>

enum class OutputMode { Copy, Table, Json };

struct CliOptions {
    OutputMode mode = OutputMode::Copy;
    bool check = false;  // findings instead of field values
    bool crlf = false;
    bool recursive = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> files;
    std::string error;  // a usage error, when not empty
};

CliOptions ParseCliOptions(const std::vector<std::string>& arguments);

std::string UsageText();
