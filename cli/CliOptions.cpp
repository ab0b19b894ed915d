#include "CliOptions.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "CheckCommand.h"
#include "EditCommand.h"
#include "NiftiView.h"
#include "StatsCommand.h"
#include "TextEscapes.h"

namespace {

// A name the user typed, as a usage error shows it: quoted, and escaped as a terminal shows a
// table cell whether or not stderr is one, so that no byte of it can drive a terminal and a
// control character is seen rather than hidden.
std::string QuotedName(std::string_view name) {
    return "'" + TableCell(name, TextTarget::Terminal) + "'";
}

// What each command takes: its option, the formats it writes, whether --fields applies and
// whether it edits files (and so takes --dry-run and --backup).
struct CommandRow {
    Command command;
    std::string_view option;
    std::array<bool, 4> formats;  // indexed by OutputFormat
    bool takesFields;
    bool edits;
};

constexpr std::array<CommandRow, 5> kCommands{{
    {Command::Report, "", {true, true, true, true}, true, false},
    {Command::Check, "--check", {true, false, true, true}, false, false},
    {Command::Diff, "--diff", {true, false, true, false}, true, false},
    {Command::Set, "--set", {true, false, false, false}, false, true},
    {Command::Fix, "--fix", {true, false, false, false}, false, true},
}};

constexpr std::array<std::string_view, 4> kFormatOptions{"", "--table", "--json", "--json-lines"};

const CommandRow& RowOf(Command command) {
    return kCommands[static_cast<std::size_t>(command)];
}

// Values of the long options that have no short form.
enum LongOption : int {
    kTable = 256,
    kJson,
    kCheck,
    kDiff,
    kCrlf,
    kFields,
    kVersion,
    kSet,
    kFix,
    kBackup,
    kJsonLines,
    kFiles0From,
    kNifti,
    kStats,
    kData,
};

constexpr option kLongOptions[] = {
    {"table", no_argument, nullptr, kTable},
    {"json", no_argument, nullptr, kJson},
    {"check", no_argument, nullptr, kCheck},
    {"diff", no_argument, nullptr, kDiff},
    {"crlf", no_argument, nullptr, kCrlf},
    {"fields", required_argument, nullptr, kFields},
    {"recursive", no_argument, nullptr, 'r'},
    {"jobs", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"set", required_argument, nullptr, kSet},
    {"fix", no_argument, nullptr, kFix},
    {"dry-run", no_argument, nullptr, 'n'},
    {"backup", optional_argument, nullptr, kBackup},
    {"json-lines", no_argument, nullptr, kJsonLines},
    {"files0-from", required_argument, nullptr, kFiles0From},
    {"nifti", no_argument, nullptr, kNifti},
    {"stats", no_argument, nullptr, kStats},
    {"data", no_argument, nullptr, kData},
    {nullptr, 0, nullptr, 0},
};

// The leading ':' makes a missing argument come back as ':', apart from an unknown option.
constexpr char kShortOptions[] = ":rj:hn";

// A whole number from 1 to MaxJobs, or 0.
unsigned ParseJobs(std::string_view text) {
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    const unsigned jobs = static_cast<unsigned>(std::stoul(std::string(text)));
    return jobs <= MaxJobs ? jobs : 0;
}

// The long options whose names start with `typed` ("--fi" without the dashes).
std::vector<std::string_view> LongOptionsStartingWith(std::string_view typed) {
    std::vector<std::string_view> names;
    for (const option& o : kLongOptions)
        if (o.name != nullptr && std::string_view(o.name).starts_with(typed))
            names.emplace_back(o.name);
    return names;
}

// getopt_long's complaint about `argument`, in the words of GNU tools.
std::string LongOptionError(std::string_view argument) {
    const std::string_view typed = argument.substr(2, argument.find('=') - 2);
    const std::vector<std::string_view> names = LongOptionsStartingWith(typed);
    if (names.size() == 1 && argument.find('=') != std::string_view::npos)
        return "option '--" + std::string(names.front()) + "' doesn't allow an argument";
    if (names.size() < 2) return "unrecognized option " + QuotedName(argument);
    std::string text = "option " + QuotedName(argument) + " is ambiguous; possibilities:";
    for (const std::string_view name : names) text += " '--" + std::string(name) + "'";
    return text;
}

// getopt_long names an unknown short option by its character; a long option given an argument
// it does not take by its value, which may be a short option's character too.
bool IsUnknownShortOption(int option) {
    return option > 0 && option < 256 &&
           std::string_view(kShortOptions).find(static_cast<char>(option)) ==
               std::string_view::npos;
}

std::string MissingArgumentError(int option, std::string_view given) {
    if (option == kFields) return "option '--fields' needs a LIST";
    if (option == kSet) return "option '--set' needs FIELD=VALUE";
    if (option == kFiles0From) return "option '--files0-from' needs a FILE";
    return "option '" + std::string(given.starts_with("--") ? "--jobs" : "-j") + "' needs a number";
}

class Parser {
public:
    // `nifti`: --nifti stands somewhere on the command line, so --set takes NIfTI names.
    Parser(CliOptions& options, bool nifti) : options_(options), nifti_(nifti) {}

    // Takes one option that getopt_long returned; false on a usage error.
    bool Take(int option, const char* value) {
        switch (option) {
            case kTable:
                return SetFormat(OutputFormat::Table);
            case kJson:
                return SetFormat(OutputFormat::Json);
            case kJsonLines:
                return SetFormat(OutputFormat::JsonLines);
            case kFiles0From:
                options_.files0From = value;
                return true;
            case kCheck:
                return SetCommand(Command::Check);
            case kDiff:
                return SetCommand(Command::Diff);
            case kCrlf:
                options_.crlf = true;
                return true;
            case kNifti:
                options_.nifti = true;
                return true;
            case kStats:
                options_.stats = true;
                return true;
            case kData:
                options_.data = true;
                return true;
            case kFields:
                fieldLists_ = fieldLists_ ? *fieldLists_ + "," + value : std::string(value);
                return true;
            case 'r':
                options_.recursive = true;
                return true;
            case 'j':
                options_.jobs = ParseJobs(value);
                if (options_.jobs == 0)
                    return Fail("invalid number of jobs " + QuotedName(value) + " (1 to " +
                                std::to_string(MaxJobs) + ")");
                return true;
            case 'h':
                options_.help = true;
                return true;
            case kVersion:
                options_.version = true;
                return true;
            case kSet: {
                if (!SetCommand(Command::Set)) return false;
                if (nifti_) return TakeNiftiAssignment(value);
                TEditParse parse = ParseAssignment(value);
                // The message quotes what was typed: escaped as QuotedName escapes a name, so
                // that no byte of it drives a terminal or starts a line of its own.
                if (!parse.Edit) return Fail(TableCell(parse.Error, TextTarget::Terminal));
                options_.edits.push_back(std::move(*parse.Edit));
                return true;
            }
            case kFix:
                return SetCommand(Command::Fix);
            case 'n':
                options_.dryRun = true;
                return true;
            case kBackup:
                // GNU cp and mv keep the old file as NAME~ unless told another suffix.
                options_.backupSuffix = value != nullptr ? value : "~";
                if (options_.backupSuffix->empty() ||
                    options_.backupSuffix->find('/') != std::string::npos)
                    return Fail("invalid backup suffix " + QuotedName(*options_.backupSuffix) +
                                " (a suffix of the file's name, without '/')");
                return true;
        }
        return false;
    }

    bool Fail(std::string error) {
        options_.error = std::move(error);
        return false;
    }

    // What only the whole command line can tell; false on a usage error.
    bool Settle() {
        const CommandRow& row = RowOf(options_.command);
        const auto format = static_cast<std::size_t>(options_.format);
        if (!row.formats[format])
            return Fail(std::string(row.option) + " and " + std::string(kFormatOptions[format]) +
                        " exclude each other");
        if (options_.files0From && !options_.files.empty())
            return Fail("extra operand " + QuotedName(options_.files.front()) +
                        "; file operands cannot be combined with --files0-from");
        if (options_.files.empty() && !options_.files0From) return Fail("no FILE given");
        if (std::count(options_.files.begin(), options_.files.end(), "-") > 1)
            return Fail("standard input ('-') can be read only once");
        if (options_.command == Command::Diff && !options_.recursive && !options_.files0From &&
            options_.files.size() < 2)
            return Fail("--diff needs two or more files");
        if (!row.edits && (options_.dryRun || options_.backupSuffix))
            return Fail(std::string(options_.dryRun ? "--dry-run" : "--backup") +
                        " applies to --set and --fix only");
        if (options_.stats && options_.command != Command::Report)
            return Fail("--stats does not apply to " + std::string(row.option));
        if (options_.data && options_.command != Command::Check && options_.command != Command::Fix)
            return Fail("--data applies to --check and --fix only");
        const TFieldNames names = options_.nifti ? NiftiColumnNames() : AnalyzeFieldNames();
        if (options_.nifti) options_.fields = AllFieldIndexes(names);
        if (options_.stats) options_.statsColumns = AllStatsColumns();
        if (!fieldLists_) return true;
        if (!row.takesFields) return Fail("--fields does not apply to " + std::string(row.option));
        if (options_.command == Command::Report && options_.format == OutputFormat::Text)
            return Fail(
                "--fields needs --table, --json or --diff (the default text is the viewer's, "
                "always all 61 fields)");
        TFieldSelection selection = SelectFields(
            *fieldLists_, QuotedName, options_.stats ? FieldNamesWithStats(names) : names);
        options_.fields = std::move(selection.Indexes);
        if (options_.stats)
            options_.statsColumns = SplitStatsColumns(options_.fields, names.size());
        return selection.Error.empty() || Fail(std::move(selection.Error));
    }

private:
    bool SetFormat(OutputFormat format) {
        if (options_.format != OutputFormat::Text && options_.format != format)
            return Fail(std::string(kFormatOptions[static_cast<std::size_t>(options_.format)]) +
                        " and " + std::string(kFormatOptions[static_cast<std::size_t>(format)]) +
                        " exclude each other");
        options_.format = format;
        return true;
    }

    bool SetCommand(Command command) {
        if (options_.command != Command::Report && options_.command != command)
            return Fail(std::string(RowOf(options_.command).option) + " and " +
                        std::string(RowOf(command).option) + " exclude each other");
        options_.command = command;
        return true;
    }

    bool TakeNiftiAssignment(std::string_view value) {
        TNiftiAssignmentParse parse = ParseNiftiAssignment(value);
        if (!parse.Assignment) return Fail(TableCell(parse.Error, TextTarget::Terminal));
        options_.niftiEdits.push_back(std::move(*parse.Assignment));
        return true;
    }

    CliOptions& options_;
    const bool nifti_;
    std::optional<std::string> fieldLists_;
};

// Whether --nifti stands among the options, read by getopt_long as the real pass reads them: so
// that a --set before it already takes NIfTI names.
bool AsksForNifti(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    optind = 0;
    opterr = 0;
    bool nifti = false;
    for (int option;
         (option = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr)) != -1;)
        nifti = nifti || option == kNifti;
    return nifti;
}

}  // namespace

CliOptions ParseCliOptions(const std::vector<std::string>& arguments) {
    CliOptions options;
    // getopt_long permutes its vector, so it gets copies.
    std::vector<std::string> words{"nimbo-hdr"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    Parser parser(options, AsksForNifti(words));
    optind = 0;  // start afresh, also for a second parse in one process
    opterr = 0;  // its complaints are ours to word and escape
    for (;;) {
        const int option = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
        if (option == -1) break;
        const std::string_view given = argv[static_cast<std::size_t>(optind) - 1];
        bool taken = true;
        if (option == ':') {
            taken = parser.Fail(MissingArgumentError(optopt, given));
        } else if (option == '?' && IsUnknownShortOption(optopt)) {
            taken = parser.Fail("invalid option -- " + QuotedName(std::string(1, char(optopt))));
        } else if (option == '?') {
            taken = parser.Fail(LongOptionError(given));
        } else {
            taken = parser.Take(option, optarg);
        }
        if (!taken) return options;
    }
    for (int at = optind; at < argc; ++at) options.files.emplace_back(argv[std::size_t(at)]);
    if (!options.help && !options.version) parser.Settle();
    return options;
}

std::string UsageText() {
    return R"(Usage: nimbo-hdr [--table | --json | --json-lines] [--stats] [--fields LIST] [--crlf] [-r] [-j N] FILE...
  or:  nimbo-hdr --diff [--json] [--fields LIST] [--crlf] [-r] [-j N] FILE1 FILE2 [FILE...]
  or:  nimbo-hdr --check [--data] [--json | --json-lines] [--crlf] [-r] [-j N] FILE...
  or:  nimbo-hdr --set FIELD=VALUE [--set FIELD=VALUE]... [--nifti] [-n] [--backup[=SUFFIX]] FILE...
  or:  nimbo-hdr --fix [--data] [-n] [--backup[=SUFFIX]] [-r] [-j N] FILE...
  or:  nimbo-hdr [OPTION]... --files0-from=F
Show the 61 fields of Analyze 7.5 image headers (.hdr files), where headers differ, or what
in them makes other programs misread the image; change or repair fields in place. A NIfTI-1
file (.nii, or a pair header of 352 bytes or more) is read by its first 348 bytes, and a
gzip-compressed file (.hdr.gz, .nii.gz, or any file that starts as gzip data) as what it
holds; a NIfTI-2 header is named and not read.

By default each FILE is printed as the viewer's Copy to Clipboard text: the summary lines, an
empty line, then one tab-separated line per field: row number, name, byte offset, type, value
and note. That text is for people and for pasting: a value is written as it is, so a TAB or a
line break inside a text field looks like the start of another cell or row. Scripts read
--table or --json, which escape every value. A FILE of - is standard input, which may be
named once. On a terminal, control characters in the values are shown as ^X instead of being
sent to it.

Options:
  --table           one tab-separated table for all files: path, status, layout and the
                    61 field values, one line per file (TAB, CR, LF and backslash in a
                    value are written as \t, \r, \n and \\, a byte of a path that is not
                    UTF-8 as \xHH)
  --json            one JSON array with an object per file (a byte of a path that is not
                    UTF-8 as the lone surrogate \udcHH). Here and with --table the file's
                    format (analyze, nifti1-pair, nifti1-single or nifti2) and whether it
                    was compressed (true or false) follow its path, status and layout
      --json-lines  the objects of --json (and of --check --json), one per line, with no
                    array around them: parts made apart concatenate into one valid file
  --diff            compare the files by decoded value, not by bytes: byte order, then
                    each field. Prints the rows that differ, tab-separated and escaped as
                    with --table, after a first line: field, offset and one column per
                    file. Where a value's text hides a difference of bits, singles show
                    their shortest decimals; all NaNs are equal. A file that is not a
                    header is named on stderr and left out. With --json: an array of the
                    rows (name, offset, values)
  --check           check each header, and the .img file beside it, for what makes other
                    programs misread the image: one line per finding, "PATH: SEVERITY:
                    RULE: message", nothing for a file without findings, and a count on
                    stderr; with --json one array, an object per file with its findings
                    (rules below)
  --set FIELD=VALUE
                    write VALUE into FIELD (a name as --fields takes it, one field) of each
                    FILE, in the header's own byte order: an integer within the field's
                    range, a decimal for a single (nan and inf too; the nearest single is
                    written), UTF-8 text for a char field (characters of Windows-1252,
                    the rest of the field zero-filled); may be repeated. key.sizeof_hdr
                    cannot be set. With --nifti, FIELD is a NIfTI name, and VALUE is read by
                    the field's type in each file's format (NIfTI-2: int64, double); a file
                    whose format lacks the field, or whose type cannot hold the value, is
                    not edited. sizeof_hdr and magic cannot be set
  --fix             repair what --check finds where the right value is beyond doubt (the
                    repairs are listed below); prints the findings left as "not fixed"
  -n, --dry-run     with --set and --fix: print the changes, write nothing
      --backup[=SUFFIX]
                    with --set and --fix: keep the old file as FILE~ (or FILE and
                    SUFFIX), as cp and mv do
  --fields LIST     only these fields, in catalogue order, with --table, --json and --diff
                    (path, status and layout stay): names as in the first line of --table
                    and prefixes ending in *, comma-separated (dim.pixdim[1],hist.*); may be
                    repeated
      --nifti       show every file under NIfTI names (NIfTI-1's, or NIfTI-2's for a
                    NIfTI-2 header, which is then read) in the default text, --table,
                    --json and --diff, followed by the qform and sform as 4x4 matrices with
                    their orientation letters (qform_orientation, sform_orientation,
                    qform[0][0] ... sform[2][3]); --fields then takes these names. --diff
                    compares a name among the files whose format has it
      --stats       read each file's voxels (the .img or .img.gz beside a pair header, or
                    a single file's own, from vox_offset) and show what they hold, scaled
                    as readers scale them (NIfTI-1's scl_slope and scl_inter when the slope
                    is non-zero and finite; SPM's funused1 in an Analyze header when it is
                    neither 0 nor NaN; complex, RGB and bit voxels unscaled): the voxel
                    count; min, max and mean of the finite values; counts of NaN, infinite
                    and zero values; and raw_min and raw_max of the finite values as stored.
                    Complex voxels count as their two parts, RGB and RGBA voxels as their
                    channel bytes, bits as 0 and 1 (the first voxel in the lowest bit).
                    The default text adds a block after the fields, --table the columns
                    stats.voxels ... stats.raw_max, --json an object "stats" (null where
                    the voxels could not all be read, and a value that no voxel gives);
                    --fields takes the stats.* names. A file whose voxels cannot all be
                    read is named on stderr
      --data        with --check: read the voxels too and apply the data rules below; with
                    --fix: also set glmax and glmin to the data's raw range
  --crlf            end lines with CR LF instead of LF
  -r, --recursive   search directory arguments for files ending in .hdr, .hdr.gz, .nii or
                    .nii.gz (any case), in sorted order; links to directories are not
                    followed
      --files0-from=FILE
                    read the names of the files from FILE (- for standard input), each
                    ended by a NUL byte, as find -print0 writes them; no FILE operand
                    then, and no name is taken as an option
  -j, --jobs N      read N files at once (1 to 256, default 16): many reads in flight are
                    served faster by disks and network shares; the output is the same for
                    every N
  -h, --help        show this help and exit
      --version     show the version and exit

Short options may be clustered (-rj4) and long ones abbreviated (--tab); "--" ends the
options, so that a FILE may begin with "-".

--set and --fix print one line per changed field, "PATH: FIELD: OLD -> NEW", and change
nothing else: every other byte stays as it was, a file longer than its header keeps the rest,
the image file is never opened for writing. Only a header whose byte order is known is
edited; standard input and compressed files are refused. The new file is written beside the
old one as .nimbo-XXXXXXXXXX, with its owner, mode, ACL, extended attributes and holes,
synced, and renamed over it only if the file did not change meanwhile, so FILE is always the
whole old file or the whole new one; editors of one file take turns (flock), and two names of
one file are edited in the order given. An interrupt removes the temporary files in flight. A
link is edited at its target; a file with several hard links is refused. --dry-run refuses
what the edit would refuse; a change to nothing is no change, and no refusal.

Exit status: 0 when every file loaded as a header, 1 when any did not (or could not be
read), 2 for a usage error or when output could not be written. With --diff, as diff(1):
0 when the files agree, 1 when some field differs, 2 for a usage error, fewer than two
headers, a file that could not be read or is not a header, or output that could not be
written. With --check: 0 when no file has an error, 1 when any has or could not be read, 2
as before. With --set and --fix: 0 when every file was written (or, with --dry-run, would
be), 1 when any could not be edited (named on stderr; the others go on), 2 as before.
)" + CheckRulesHelp() +
           FixRepairsHelp();
}
