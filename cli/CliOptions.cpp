#include "CliOptions.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "NiftiView.h"
#include "StatsColumns.h"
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

constexpr std::array<CommandRow, 6> kCommands{{
    {Command::Report, "", {true, true, true, true}, true, false},
    {Command::Check, "--check", {true, false, true, true}, false, false},
    {Command::Diff, "--diff", {true, false, true, false}, true, false},
    {Command::Set, "--set", {true, false, false, false}, false, true},
    {Command::Fix, "--fix", {true, false, false, false}, false, true},
    {Command::Html, "--html", {true, false, false, false}, false, false},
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
    kHtml,
    kRadiological,
};

// Every option once: what getopt_long is given, what a missing argument is called, and the help
// lines, in the order that --help lists them.
struct OptionRow {
    const char* name;        // the long name
    char letter;             // the short name, or '\0'
    int argument;            // no_argument, required_argument or optional_argument
    int id;                  // what getopt_long returns for it: the letter or a LongOption
    std::string_view needs;  // a required argument, as "option '--fields' needs a LIST" says
    std::string_view label;  // the option as --help shows it, after two spaces
    std::string_view help;   // its lines in --help, each ended by a newline
};

constexpr OptionRow kOptions[] = {
    {"table", '\0', no_argument, kTable, "", "--table",
     "one tab-separated table for all files: path, status, layout and the\n"
     "61 field values, one line per file (TAB, CR, LF and backslash in a\n"
     "value are written as \\t, \\r, \\n and \\\\, a byte of a path that is not\n"
     "UTF-8 as \\xHH)\n"},
    {"json", '\0', no_argument, kJson, "", "--json",
     "one JSON array with an object per file (a byte of a path that is not\n"
     "UTF-8 as the lone surrogate \\udcHH). Here and with --table the file's\n"
     "format (analyze, nifti1-pair, nifti1-single or nifti2) and whether it\n"
     "was compressed (true or false) follow its path, status and layout\n"},
    {"json-lines", '\0', no_argument, kJsonLines, "", "    --json-lines",
     "the objects of --json (and of --check --json), one per line, with no\n"
     "array around them: parts made apart concatenate into one valid file\n"},
    {"diff", '\0', no_argument, kDiff, "", "--diff",
     "compare the files by decoded value, not by bytes: byte order, then\n"
     "each field. Prints the rows that differ, tab-separated and escaped as\n"
     "with --table, after a first line: field, offset and one column per\n"
     "file. Where a value's text hides a difference of bits, singles show\n"
     "their shortest decimals; all NaNs are equal. A file that is not a\n"
     "header is named on stderr and left out. With --json: an array of the\n"
     "rows (name, offset, values)\n"},
    {"check", '\0', no_argument, kCheck, "", "--check",
     "check each header, and the .img file beside it, for what makes other\n"
     "programs misread the image: one line per finding, \"PATH: SEVERITY:\n"
     "RULE: message\", nothing for a file without findings, and a count on\n"
     "stderr; with --json one array, an object per file with its findings\n"
     "(rules below)\n"},
    {"html", '\0', no_argument, kHtml, "", "--html",
     "write one self-contained HTML page (no script, no external file) for all\n"
     "files, in the order of the run: the counts of findings and a link to\n"
     "each file, then for each its path, format, dimensions, voxel size,\n"
     "datatype, orientation letters and repetition time, the findings of\n"
     "--check --data, the statistics of --stats, and the middle slice of the\n"
     "first volume in each plane (axial, coronal, sagittal), turned onto the\n"
     "nearest anatomical axes of the sform, else the qform, else the voxel\n"
     "sizes, the letters of each edge beside it; grey from the 2nd to the 98th\n"
     "percentile of the slice, RGB as colour, complex as magnitude, NaN black.\n"
     "Exit status as --check's\n"},
    {"radiological", '\0', no_argument, kRadiological, "", "    --radiological",
     "with --html: the subject's right on the left of the axial and coronal\n"
     "pictures (the default puts the subject's left on the left)\n"},
    {"set", '\0', required_argument, kSet, "FIELD=VALUE", "--set FIELD=VALUE",
     "write VALUE into FIELD (a name as --fields takes it, one field) of each\n"
     "FILE, in the header's own byte order: an integer within the field's\n"
     "range, a decimal for a single (nan and inf too; the nearest single is\n"
     "written), UTF-8 text for a char field (characters of Windows-1252,\n"
     "the rest of the field zero-filled); may be repeated. key.sizeof_hdr\n"
     "cannot be set. With --nifti, FIELD is a NIfTI name, and VALUE is read by\n"
     "the field's type in each file's format (NIfTI-2: int64, double); a file\n"
     "whose format lacks the field, or whose type cannot hold the value, is\n"
     "not edited. sizeof_hdr and magic cannot be set\n"},
    {"fix", '\0', no_argument, kFix, "", "--fix",
     "repair what --check finds where the right value is beyond doubt (the\n"
     "repairs are listed below), never adding a finding; prints the findings\n"
     "left as \"not fixed\"\n"},
    {"dry-run", 'n', no_argument, 'n', "", "-n, --dry-run",
     "with --set and --fix: print the changes, write nothing\n"},
    {"backup", '\0', optional_argument, kBackup, "", "    --backup[=SUFFIX]",
     "with --set and --fix: keep the old file as FILE~ (or FILE and\n"
     "SUFFIX), as cp and mv do\n"},
    {"fields", '\0', required_argument, kFields, "a LIST", "--fields LIST",
     "only these fields, in catalogue order, with --table, --json and --diff\n"
     "(path, status and layout stay): names as in the first line of --table\n"
     "and prefixes ending in *, comma-separated (dim.pixdim[1],hist.*); may be\n"
     "repeated\n"},
    {"nifti", '\0', no_argument, kNifti, "", "    --nifti",
     "show every file under NIfTI names (NIfTI-1's, or NIfTI-2's for a\n"
     "NIfTI-2 header, which is then read) in the default text, --table,\n"
     "--json and --diff, followed by the qform and sform as 4x4 matrices with\n"
     "their orientation letters (qform_orientation, sform_orientation,\n"
     "qform[0][0] ... sform[2][3]); --fields then takes these names. --diff\n"
     "compares a name among the files whose format has it\n"},
    {"stats", '\0', no_argument, kStats, "", "    --stats",
     "read each file's voxels (the .img or .img.gz beside a pair header, or\n"
     "a single file's own, from vox_offset) and show what they hold, scaled\n"
     "as readers scale them (NIfTI-1's scl_slope and scl_inter when the slope\n"
     "is non-zero and finite; SPM's funused1 in an Analyze header when it is\n"
     "neither 0 nor NaN; complex, RGB and bit voxels unscaled): the voxel\n"
     "count; min, max and mean of the finite values; counts of NaN, infinite\n"
     "and zero values; and raw_min and raw_max of the finite values as stored.\n"
     "Complex voxels count as their two parts, RGB and RGBA voxels as their\n"
     "channel bytes, bits as 0 and 1 (the first voxel in the lowest bit).\n"
     "The default text adds a block after the fields, --table the columns\n"
     "stats.voxels ... stats.raw_max, --json an object \"stats\" (null where\n"
     "the voxels could not all be read, and a value that no voxel gives);\n"
     "--fields takes the stats.* names. A file whose voxels cannot all be\n"
     "read is named on stderr\n"},
    {"data", '\0', no_argument, kData, "", "    --data",
     "with --check: read the voxels too and apply the data rules below; with\n"
     "--fix: also set glmax and glmin to the data's raw range\n"},
    {"crlf", '\0', no_argument, kCrlf, "", "--crlf", "end lines with CR LF instead of LF\n"},
    {"recursive", 'r', no_argument, 'r', "", "-r, --recursive",
     "search directory arguments for files ending in .hdr, .hdr.gz, .nii or\n"
     ".nii.gz (any case), in sorted order; links to directories are not\n"
     "followed\n"},
    {"files0-from", '\0', required_argument, kFiles0From, "a FILE", "    --files0-from=FILE",
     "read the names of the files from FILE (- for standard input), each\n"
     "ended by a NUL byte, as find -print0 writes them; no FILE operand\n"
     "then, and no name is taken as an option\n"},
    {"jobs", 'j', required_argument, 'j', "a number", "-j, --jobs N",
     "read N files at once (1 to 256, default 16): many reads in flight are\n"
     "served faster by disks and network shares; the output is the same for\n"
     "every N\n"},
    {"help", 'h', no_argument, 'h', "", "-h, --help", "show this help and exit\n"},
    {"version", '\0', no_argument, kVersion, "", "    --version", "show the version and exit\n"},
};

// getopt_long's table, made from the rows once.
const std::vector<option>& LongOptions() {
    static const std::vector<option> options = [] {
        std::vector<option> made;
        for (const OptionRow& row : kOptions)
            made.push_back({row.name, row.argument, nullptr, row.id});
        made.push_back({nullptr, 0, nullptr, 0});
        return made;
    }();
    return options;
}

// The short options for getopt_long; the leading ':' makes a missing argument come back as ':',
// apart from an unknown option.
const std::string& ShortOptions() {
    static const std::string letters = [] {
        std::string made = ":";
        for (const OptionRow& row : kOptions) {
            if (row.letter == '\0') continue;
            made.push_back(row.letter);
            if (row.argument == required_argument) made.push_back(':');
            if (row.argument == optional_argument) made.append("::");
        }
        return made;
    }();
    return letters;
}

const OptionRow* RowWithId(int id) {
    for (const OptionRow& row : kOptions)
        if (row.id == id) return &row;
    return nullptr;
}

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
    for (const OptionRow& row : kOptions)
        if (std::string_view(row.name).starts_with(typed)) names.emplace_back(row.name);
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
           ShortOptions().find(static_cast<char>(option), 1) == std::string::npos;
}

// The option as it was given: "-j" clustered or alone, else by its long name.
std::string MissingArgumentError(int option, std::string_view given) {
    const OptionRow* row = RowWithId(option);
    if (row == nullptr) return "option requires an argument";
    const std::string named = row->letter != '\0' && !given.starts_with("--")
                                  ? std::string("-") + row->letter
                                  : "--" + std::string(row->name);
    return "option '" + named + "' needs " + std::string(row->needs);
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
            case kHtml:
                return SetCommand(Command::Html);
            case kRadiological:
                options_.radiological = true;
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
        if (options_.radiological && options_.command != Command::Html)
            return Fail("--radiological applies to --html only");
        if (options_.command == Command::Html && (options_.crlf || options_.nifti))
            return Fail(std::string(options_.crlf ? "--crlf" : "--nifti") +
                        " does not apply to --html");
        const TFieldNames names = options_.nifti ? NiftiColumnNames() : AnalyzeFieldNames();
        if (options_.nifti) options_.fields = AllFieldIndexes(names);
        if (options_.stats) options_.statsColumns = AllStatsColumns();
        if (!fieldLists_) return true;
        if (!row.takesFields) return Fail("--fields does not apply to " + std::string(row.option));
        if (options_.command == Command::Report && options_.format == OutputFormat::Text)
            return Fail("--fields needs --table, --json or --diff (" + WholeTextFields() + ")");
        TFieldSelection selection = SelectFields(
            *fieldLists_, QuotedName, options_.stats ? FieldNamesWithStats(names) : names);
        options_.fields = std::move(selection.Indexes);
        if (options_.stats)
            options_.statsColumns = SplitStatsColumns(options_.fields, names.size());
        return selection.Error.empty() || Fail(std::move(selection.Error));
    }

private:
    // What the default text shows of each file, by the catalogue of what it is shown under.
    std::string WholeTextFields() const {
        if (!options_.nifti)
            return "the default text is the viewer's, always all " +
                   std::to_string(AnalyzeMetaData.size()) + " fields";
        return "the default text shows every field, all " + std::to_string(Nifti1FieldCount) +
               " of a NIfTI-1 header and all " + std::to_string(Nifti2FieldCount) +
               " of a NIfTI-2 one";
    }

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
    for (int option; (option = getopt_long(argc, argv.data(), ShortOptions().c_str(),
                                           LongOptions().data(), nullptr)) != -1;)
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
        const int option =
            getopt_long(argc, argv.data(), ShortOptions().c_str(), LongOptions().data(), nullptr);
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

std::string OptionsHelp() {
    constexpr std::size_t kHelpColumn = 20;
    std::string text;
    for (const OptionRow& row : kOptions) {
        std::string line = "  " + std::string(row.label);
        if (line.size() + 2 > kHelpColumn) line += "\n";
        line.resize(line.ends_with('\n') ? line.size() : kHelpColumn, ' ');
        for (std::string_view rest = row.help; !rest.empty();) {
            const std::size_t end = rest.find('\n') + 1;
            if (line.ends_with('\n')) line.append(kHelpColumn, ' ');
            line.append(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        text += line;
    }
    return text;
}
