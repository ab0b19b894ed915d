#include "CliOptions.h"

#include <optional>

#include "CheckCommand.h"

namespace {

bool SetMode(CliOptions& options, OutputMode mode) {
    if (options.mode != OutputMode::Copy && options.mode != mode) {
        options.error = "--table and --json exclude each other";
        return false;
    }
    options.mode = mode;
    return true;
}

// "--fields LIST" or "--fields=LIST"; several lists add up.
bool TakeFieldList(const std::vector<std::string>& arguments, std::size_t& at,
                   std::optional<std::string>& lists) {
    const std::string& argument = arguments[at];
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos && at + 1 == arguments.size()) return false;
    const std::string list =
        equals == std::string::npos ? arguments[++at] : argument.substr(equals + 1);
    lists = lists ? *lists + "," + list : list;
    return true;
}

// Resolves the field lists and checks what only the whole command line can tell; returns the
// usage error, if any.
std::string SettleFieldsAndDiff(CliOptions& options, const std::optional<std::string>& lists) {
    if (options.check && options.mode == OutputMode::Table)
        return "--check and --table exclude each other";
    if (options.check && options.diff) return "--check and --diff exclude each other";
    if (options.check && lists) return "--fields does not apply to --check";
    if (options.diff && options.mode == OutputMode::Table)
        return "--diff and --table exclude each other";
    if (options.diff && !options.recursive && options.files.size() < 2)
        return "--diff needs two or more files";
    if (!lists) return {};
    if (!options.diff && options.mode == OutputMode::Copy)
        return "--fields needs --table, --json or --diff (the default text is the viewer's, always "
               "all 61 fields)";
    TFieldSelection selection = SelectFields(*lists);
    options.fields = std::move(selection.Indexes);
    return selection.Error;
}

// A whole number from 1 to MaxJobs, or 0.
unsigned ParseJobs(const std::string& text) {
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const unsigned jobs = static_cast<unsigned>(std::stoul(text));
    return jobs <= MaxJobs ? jobs : 0;
}

}  // namespace

CliOptions ParseCliOptions(const std::vector<std::string>& arguments) {
    CliOptions options;
    bool onlyFiles = false;
    std::optional<std::string> fieldLists;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        if (onlyFiles || argument == "-" || argument.empty() || argument[0] != '-') {
            options.files.push_back(argument);
        } else if (argument == "-j" || argument == "--jobs" || argument.starts_with("--jobs=")) {
            const bool joined = argument.starts_with("--jobs=");
            if (!joined && at + 1 == arguments.size()) {
                options.error = "option '" + argument + "' needs a number";
                return options;
            }
            const std::string value = joined ? argument.substr(7) : arguments[++at];
            options.jobs = ParseJobs(value);
            if (options.jobs == 0) {
                options.error =
                    "invalid number of jobs '" + value + "' (1 to " + std::to_string(MaxJobs) + ")";
                return options;
            }
        } else if (argument == "--") {
            onlyFiles = true;
        } else if (argument == "--table") {
            if (!SetMode(options, OutputMode::Table)) return options;
        } else if (argument == "--json") {
            if (!SetMode(options, OutputMode::Json)) return options;
        } else if (argument == "--check") {
            options.check = true;
        } else if (argument == "--crlf") {
            options.crlf = true;
        } else if (argument == "-r" || argument == "--recursive") {
            options.recursive = true;
        } else if (argument == "--diff") {
            options.diff = true;
        } else if (argument == "--fields" || argument.starts_with("--fields=")) {
            if (!TakeFieldList(arguments, at, fieldLists)) {
                options.error = "option '--fields' needs a LIST";
                return options;
            }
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
    if (options.error.empty() && !options.help && !options.version)
        options.error = SettleFieldsAndDiff(options, fieldLists);
    return options;
}

std::string UsageText() {
    return R"(Usage: nimbo-hdr [--table | --json] [--fields LIST] [--crlf] [-r] [-j N] FILE...
  or:  nimbo-hdr --diff [--json] [--fields LIST] [--crlf] [-r] [-j N] FILE1 FILE2 [FILE...]
  or:  nimbo-hdr --check [--json] [--crlf] [-r] [-j N] FILE...
Show the 61 fields of Analyze 7.5 image headers (.hdr files), where headers differ, or what
in them makes other programs misread the image.

By default each FILE is printed as the viewer's Copy to Clipboard text: the summary lines, an
empty line, then one tab-separated line per field: row number, name, byte offset, type, value
and note. A FILE of - is standard input. On a terminal, control characters in the values are
shown as ^X instead of being sent to it.

Options:
  --table           one tab-separated table for all files: path, status, layout and the
                    61 field values, one line per file (TAB, CR, LF and backslash in a
                    value are written as \t, \r, \n and \\, a byte of a path that is not
                    UTF-8 as \xHH)
  --json            one JSON array with an object per file (a byte of a path that is not
                    UTF-8 as the lone surrogate \udcHH)
  --diff            compare the files by decoded value, not by bytes: load status, byte
                    order, then each field. Prints the rows that differ, tab-separated and
                    escaped as with --table, after a first line: field, offset and one
                    column per file. Where a value's text hides a difference of bits,
                    singles show their shortest decimals; all NaNs are equal. A file that
                    is not a header is compared on its load status alone. With --json: an
                    array of the rows (name, offset, values)
  --check           check each header, and the .img file beside it, for what makes other
                    programs misread the image: one line per finding, "PATH: SEVERITY:
                    RULE: message", nothing for a file without findings, and a count on
                    stderr; with --json one array, an object per file with its findings
                    (rules below)
  --fields LIST     only these fields, in catalogue order, with --table, --json and --diff
                    (path, status and layout stay): names as in the first line of --table
                    and prefixes ending in *, comma-separated (dim.pixdim[1],hist.*); may be
                    repeated
  --crlf            end lines with CR LF instead of LF
  -r, --recursive   search directory arguments for files ending in .hdr (any case), in
                    sorted order; links to directories are not followed
  -j, --jobs N      read N files at once (1 to 256, default 16): many reads in flight are
                    served faster by disks and network shares; the output is the same for
                    every N
  -h, --help        show this help and exit
      --version     show the version and exit

Exit status: 0 when every file loaded as a header, 1 when any did not (or could not be
read), 2 for a usage error or when output could not be written. With --diff, as diff(1):
0 when the files agree, 1 when some field differs, 2 for a usage error, fewer than two files,
a file that could not be read, or output that could not be written. With --check: 0 when
no file has an error, 1 when any has or could not be read, 2 as before.
)" + CheckRulesHelp();
}
