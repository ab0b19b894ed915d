#include "CliOptions.h"

namespace {

bool SetMode(CliOptions& options, OutputMode mode) {
    if (options.mode != OutputMode::Copy && options.mode != mode) {
        options.error = "--table and --json exclude each other";
        return false;
    }
    options.mode = mode;
    return true;
}

}  // namespace

CliOptions ParseCliOptions(const std::vector<std::string>& arguments) {
    CliOptions options;
    bool onlyFiles = false;
    for (const std::string& argument : arguments) {
        if (onlyFiles || argument == "-" || argument.empty() || argument[0] != '-') {
            options.files.push_back(argument);
        } else if (argument == "--") {
            onlyFiles = true;
        } else if (argument == "--table") {
            if (!SetMode(options, OutputMode::Table)) return options;
        } else if (argument == "--json") {
            if (!SetMode(options, OutputMode::Json)) return options;
        } else if (argument == "--crlf") {
            options.crlf = true;
        } else if (argument == "-r" || argument == "--recursive") {
            options.recursive = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else {
            options.error = "unrecognized option '" + argument + "'";
            return options;
        }
    }
    if (options.files.empty() && !options.help && !options.version) options.error = "no FILE given";
    return options;
}

std::string UsageText() {
    return R"(Usage: nimbo-hdr [--table | --json] [--crlf] [-r] FILE...
Show the 61 fields of Analyze 7.5 image headers (.hdr files).

By default each FILE is printed as the viewer's Copy to Clipboard text: the summary lines, an
empty line, then one tab-separated line per field: row number, name, byte offset, type, value
and note.

Options:
  --table           one tab-separated table for all files: path, status, layout and the
                    61 field values, one line per file (TAB, CR, LF and backslash in a
                    value are written as \t, \r, \n and \\)
  --json            one JSON array with an object per file
  --crlf            end lines with CR LF instead of LF
  -r, --recursive   search directory arguments for files ending in .hdr (any case), in
                    sorted order
  -h, --help        show this help and exit
      --version     show the version and exit

Exit status: 0 when every file loaded as a header, 1 when any did not (or could not be
read), 2 for a usage error.
)";
}
