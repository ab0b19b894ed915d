#include "CliOptions.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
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
    return "'" + TableCell(name, TTextTarget::Terminal) + "'";
}

// What each command takes: its option, the formats it writes, whether --fields applies and
// whether it edits files (and so takes --dry-run and --backup).
struct TCommandRow {
    TCommand Command;
    std::string_view Option;
    std::array<bool, 4> Formats;  // indexed by OutputFormat
    bool TakesFields;
    bool Edits;
};

constexpr std::array<TCommandRow, 6> kCommands{{
    {TCommand::Report, "", {true, true, true, true}, true, false},
    {TCommand::Check, "--check", {true, false, true, true}, false, false},
    {TCommand::Diff, "--diff", {true, false, true, false}, true, false},
    {TCommand::Set, "--set", {true, false, false, false}, false, true},
    {TCommand::Fix, "--fix", {true, false, false, false}, false, true},
    {TCommand::Html, "--html", {true, false, false, false}, false, false},
}};

constexpr bool RowsFollowCommands() {
    for (std::size_t row = 0; row < kCommands.size(); ++row)
        if (kCommands[row].Command != static_cast<TCommand>(row)) return false;
    return true;
}
static_assert(RowsFollowCommands(), "row i of kCommands is Command i, as RowOf reads it");
static_assert(kCommands.size() == static_cast<std::size_t>(LastCommand) + 1,
              "kCommands has a row for every Command");

constexpr std::array<std::string_view, 4> kFormatOptions{"", "--table", "--json", "--json-lines"};

const TCommandRow& RowOf(TCommand command) {
    return kCommands[static_cast<std::size_t>(command)];
}

// The command line as far as it has been read, which each option's step adds to.
class TParser {
public:
    // `nifti`: --nifti stands somewhere on the command line, so --set takes NIfTI names.
    TParser(TCliOptions& options, bool nifti) : Options(options), Nifti(nifti) {}

    bool Fail(std::string error) {
        Options.Error = std::move(error);
        return false;
    }

    bool SetFormat(TOutputFormat format) {
        if (Options.Format != TOutputFormat::Text && Options.Format != format)
            return Fail(std::string(kFormatOptions[static_cast<std::size_t>(Options.Format)]) +
                        " and " + std::string(kFormatOptions[static_cast<std::size_t>(format)]) +
                        " exclude each other");
        Options.Format = format;
        return true;
    }

    bool SetCommand(TCommand command) {
        if (Options.Command != TCommand::Report && Options.Command != command)
            return Fail(std::string(RowOf(Options.Command).Option) + " and " +
                        std::string(RowOf(command).Option) + " exclude each other");
        Options.Command = command;
        return true;
    }

    // What only the whole command line can tell; false on a usage error.
    bool Settle() {
        const TCommandRow& row = RowOf(Options.Command);
        const auto format = static_cast<std::size_t>(Options.Format);
        if (!row.Formats[format])
            return Fail(std::string(row.Option) + " and " + std::string(kFormatOptions[format]) +
                        " exclude each other");
        if (Options.Files0From && !Options.Files.empty())
            return Fail("extra operand " + QuotedName(Options.Files.front()) +
                        "; file operands cannot be combined with --files0-from");
        if (Options.Files.empty() && !Options.Files0From) return Fail("no FILE given");
        if (std::count(Options.Files.begin(), Options.Files.end(), "-") > 1)
            return Fail("standard input ('-') can be read only once");
        if (Options.Command == TCommand::Diff && !Options.Recursive && !Options.Files0From &&
            Options.Files.size() < 2)
            return Fail("--diff needs two or more files");
        if (!row.Edits && (Options.DryRun || Options.BackupSuffix))
            return Fail(std::string(Options.DryRun ? "--dry-run" : "--backup") +
                        " applies to --set and --fix only");
        if (Options.Stats && Options.Command != TCommand::Report)
            return Fail("--stats does not apply to " + std::string(row.Option));
        if (Options.Data && Options.Command != TCommand::Check && Options.Command != TCommand::Fix)
            return Fail("--data applies to --check and --fix only");
        if (Options.Command != TCommand::Html &&
            (Options.Radiological || Options.Sections || Options.OutputDir || PerPageGiven))
            return Fail(std::string(Options.Radiological ? "--radiological"
                                    : Options.Sections   ? "--sections"
                                    : Options.OutputDir  ? "--output-dir"
                                                         : "--per-page") +
                        " applies to --html only");
        if (PerPageGiven && !Options.OutputDir) return Fail("--per-page needs --output-dir");
        if (Options.Command == TCommand::Html && (Options.Crlf || Options.Nifti))
            return Fail(std::string(Options.Crlf ? "--crlf" : "--nifti") +
                        " does not apply to --html");
        const TFieldNames names = Options.Nifti ? NiftiColumnNames() : AnalyzeFieldNames();
        if (Options.Nifti) Options.Fields = AllFieldIndexes(names);
        if (Options.Stats) Options.StatsColumns = AllStatsColumns();
        if (!FieldLists) return true;
        if (!row.TakesFields) return Fail("--fields does not apply to " + std::string(row.Option));
        if (Options.Command == TCommand::Report && Options.Format == TOutputFormat::Text)
            return Fail("--fields needs --table, --json or --diff (" + WholeTextFields() + ")");
        TFieldSelection selection = SelectFields(
            *FieldLists, QuotedName, Options.Stats ? FieldNamesWithStats(names) : names);
        Options.Fields = std::move(selection.Indexes);
        if (Options.Stats) Options.StatsColumns = SplitStatsColumns(Options.Fields, names.size());
        return selection.Error.empty() || Fail(std::move(selection.Error));
    }

    TCliOptions& Options;
    const bool Nifti;
    std::optional<std::string> FieldLists;  // every --fields so far, joined by commas
    bool PerPageGiven = false;

private:
    // What the default text shows of each file, by the catalogue of what it is shown under.
    std::string WholeTextFields() const {
        if (!Options.Nifti)
            return "the default text is the viewer's, always all " +
                   std::to_string(AnalyzeMetaData.size()) + " fields";
        return "the default text shows every field, all " + std::to_string(Nifti1FieldCount) +
               " of a NIfTI-1 header and all " + std::to_string(Nifti2FieldCount) +
               " of a NIfTI-2 one";
    }
};

// How an option applies its argument (nullptr when it has none) to the command line being read;
// false on a usage error, which it has given to Fail.
using OptionStep = bool (*)(TParser& parser, const char* value);

template <bool TCliOptions::*Flag>
bool TakeFlag(TParser& parser, const char*) {
    parser.Options.*Flag = true;
    return true;
}

template <TOutputFormat Format>
bool TakeFormat(TParser& parser, const char*) {
    return parser.SetFormat(Format);
}

template <TCommand Chosen>
bool TakeCommand(TParser& parser, const char*) {
    return parser.SetCommand(Chosen);
}

// A whole number from 1 to MaxJobs, or 0.
unsigned ParseJobs(std::string_view text) {
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    const unsigned jobs = static_cast<unsigned>(std::stoul(std::string(text)));
    return jobs <= MaxJobs ? jobs : 0;
}

bool TakeJobs(TParser& parser, const char* value) {
    parser.Options.Jobs = ParseJobs(value);
    if (parser.Options.Jobs == 0)
        return parser.Fail("invalid number of jobs " + QuotedName(value) + " (1 to " +
                           std::to_string(MaxJobs) + ")");
    return true;
}

bool TakeOutputDir(TParser& parser, const char* value) {
    if (*value == '\0') return parser.Fail("invalid folder '' for --output-dir");
    parser.Options.OutputDir = value;
    return true;
}

bool TakePerPage(TParser& parser, const char* value) {
    constexpr unsigned long kMostPerPage = 100000;
    const std::string_view text(value);
    unsigned long count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || count == 0 ||
        count > kMostPerPage)
        return parser.Fail("invalid number of images per page " + QuotedName(value) + " (1 to " +
                           std::to_string(kMostPerPage) + ")");
    parser.Options.PerPage = static_cast<unsigned>(count);
    parser.PerPageGiven = true;
    return true;
}

bool TakeFields(TParser& parser, const char* value) {
    parser.FieldLists = parser.FieldLists ? *parser.FieldLists + "," + value : std::string(value);
    return true;
}

bool TakeFiles0From(TParser& parser, const char* value) {
    parser.Options.Files0From = value;
    return true;
}

// The messages quote what was typed: escaped as QuotedName escapes a name, so that no byte of it
// drives a terminal or starts a line of its own.
bool TakeAssignment(TParser& parser, const char* value) {
    if (!parser.SetCommand(TCommand::Set)) return false;
    TCliOptions& options = parser.Options;
    if (parser.Nifti) {
        TNiftiAssignmentParse parse = ParseNiftiAssignment(value);
        if (!parse.Assignment) return parser.Fail(TableCell(parse.Error, TTextTarget::Terminal));
        options.NiftiEdits.push_back(std::move(*parse.Assignment));
        return true;
    }
    TEditParse parse = ParseAssignment(value);
    if (!parse.Edit) return parser.Fail(TableCell(parse.Error, TTextTarget::Terminal));
    options.Edits.push_back(std::move(*parse.Edit));
    return true;
}

bool TakeBackup(TParser& parser, const char* value) {
    std::optional<std::string>& suffix = parser.Options.BackupSuffix;
    // GNU cp and mv keep the old file as NAME~ unless told another suffix.
    suffix = value != nullptr ? value : "~";
    if (suffix->empty() || suffix->find('/') != std::string::npos)
        return parser.Fail("invalid backup suffix " + QuotedName(*suffix) +
                           " (a suffix of the file's name, without '/')");
    return true;
}

// Every option once: what getopt_long is given, how the option is taken, what a missing argument
// is called, and the help lines, in the order that --help lists them.
struct TOptionRow {
    const char* Name;        // the long name
    char Letter;             // the short name, or '\0'
    int Argument;            // no_argument, required_argument or optional_argument
    OptionStep Take;         // applies the option to the command line being read
    std::string_view Needs;  // a required argument, as "option '--fields' needs a LIST" says
    std::string_view Label;  // the option as --help shows it, after two spaces
    std::string_view Help;   // its lines in --help, each ended by a newline
};

constexpr TOptionRow kOptions[] = {
    {"table", '\0', no_argument, TakeFormat<TOutputFormat::Table>, "", "--table",
     "one tab-separated table for all files: path, status, layout and the\n"
     "61 field values, one line per file (TAB, CR, LF and backslash in a\n"
     "value are written as \\t, \\r, \\n and \\\\, a byte of a path that is not\n"
     "UTF-8 as \\xHH)\n"},
    {"json", '\0', no_argument, TakeFormat<TOutputFormat::Json>, "", "--json",
     "one JSON array with an object per file (a byte of a path that is not\n"
     "UTF-8 as the lone surrogate \\udcHH). Here and with --table the file's\n"
     "format (analyze, nifti1-pair, nifti1-single or nifti2) and whether it\n"
     "was compressed (true or false) follow its path, status and layout\n"},
    {"json-lines", '\0', no_argument, TakeFormat<TOutputFormat::JsonLines>, "", "    --json-lines",
     "the objects of --json (and of --check --json), one per line, with no\n"
     "array around them: parts made apart concatenate into one valid file\n"},
    {"diff", '\0', no_argument, TakeCommand<TCommand::Diff>, "", "--diff",
     "compare the files by decoded value, not by bytes: byte order, then\n"
     "each field. Prints the rows that differ, tab-separated and escaped as\n"
     "with --table, after a first line: field, offset and one column per\n"
     "file. Where a value's text hides a difference of bits, singles show\n"
     "their shortest decimals; all NaNs are equal. A file that is not a\n"
     "header is named on stderr and left out. With --json: an array of the\n"
     "rows (name, offset, values)\n"},
    {"check", '\0', no_argument, TakeCommand<TCommand::Check>, "", "--check",
     "check each header, and the .img file beside it, for what makes other\n"
     "programs misread the image: one line per finding, \"PATH: SEVERITY:\n"
     "RULE: message\", nothing for a file without findings, and a count on\n"
     "stderr; with --json one array, an object per file with its findings\n"
     "(rules below)\n"},
    {"html", '\0', no_argument, TakeCommand<TCommand::Html>, "", "--html",
     "write one self-contained HTML page (no script, no external file) for all\n"
     "files: the counts of findings; the problems (files with errors, with\n"
     "warnings, not read, and unlike the study: among images of one BIDS\n"
     "suffix, or else of one folder depth and extension, those whose\n"
     "dim[1..3], voxel size, orientation letters, datatype or repetition time\n"
     "differ from the value most of them have, as page-unlike); a row per\n"
     "file, in the order of the run, of its path, a badge of its findings and\n"
     "nine small pictures (three slices in each plane at 30%, 50% and 70%),\n"
     "which links to its section: its path, format, dimensions, voxel size,\n"
     "datatype, orientation letters and repetition time, the findings of\n"
     "--check --data, the statistics of --stats, and the middle slice of the\n"
     "first volume in each plane (axial, coronal, sagittal). Pictures are\n"
     "turned onto the nearest anatomical axes of the sform, else the qform,\n"
     "else the voxel sizes, drawn in millimetres with the letters of each\n"
     "edge beside them; grey from the 2nd to the 98th percentile of the\n"
     "slice, RGB as colour, complex as magnitude, NaN black.\n"
     "Exit status as --check's\n"},
    {"radiological", '\0', no_argument, TakeFlag<&TCliOptions::Radiological>, "",
     "    --radiological",
     "with --html: the subject's right on the left of the axial and coronal\n"
     "pictures (the default puts the subject's left on the left)\n"},
    {"sections", '\0', no_argument, TakeFlag<&TCliOptions::Sections>, "", "    --sections",
     "with --html: a section per file and a link to each, without the rows\n"},
    {"output-dir", 'o', required_argument, TakeOutputDir, "a DIR", "-o, --output-dir DIR",
     "with --html: write into DIR (made if missing) index.html, with the\n"
     "counts and the problems, and page-1.html, page-2.html, ... of --per-page\n"
     "images each, each picture a PNG file beside them, instead of one page\n"
     "on standard output; files of those names are replaced\n"},
    {"per-page", '\0', required_argument, TakePerPage, "a number", "    --per-page N",
     "with --output-dir: N images a page (default 200)\n"},
    {"set", '\0', required_argument, TakeAssignment, "FIELD=VALUE", "--set FIELD=VALUE",
     "write VALUE into FIELD (a name as --fields takes it, one field) of each\n"
     "FILE, in the header's own byte order: an integer within the field's\n"
     "range, a decimal for a single (nan and inf too; the nearest single is\n"
     "written), UTF-8 text for a char field (characters of Windows-1252,\n"
     "the rest of the field zero-filled); may be repeated. key.sizeof_hdr\n"
     "cannot be set. With --nifti, FIELD is a NIfTI name, and VALUE is read by\n"
     "the field's type in each file's format (NIfTI-2: int64, double); a file\n"
     "whose format lacks the field, or whose type cannot hold the value, is\n"
     "not edited. sizeof_hdr and magic cannot be set\n"},
    {"fix", '\0', no_argument, TakeCommand<TCommand::Fix>, "", "--fix",
     "repair what --check finds where the right value is beyond doubt (the\n"
     "repairs are listed below), never adding a finding; prints the errors\n"
     "and warnings left as \"not fixed\", and on stderr a last line: fields\n"
     "changed, files changed, findings left. In a BIDS dataset the repairs\n"
     "of every file of the run are planned first, and bids-consistency\n"
     "judges each file against the study as repaired\n"},
    {"dry-run", 'n', no_argument, TakeFlag<&TCliOptions::DryRun>, "", "-n, --dry-run",
     "with --set and --fix: print the changes, write nothing\n"},
    {"backup", '\0', optional_argument, TakeBackup, "", "    --backup[=SUFFIX]",
     "with --set and --fix: keep the old file as FILE~ (or FILE and\n"
     "SUFFIX), as cp and mv do\n"},
    {"fields", '\0', required_argument, TakeFields, "a LIST", "--fields LIST",
     "only these fields, in catalogue order, with --table, --json and --diff\n"
     "(path, status and layout stay): names as in the first line of --table\n"
     "and prefixes ending in *, comma-separated (dim.pixdim[1],hist.*); may be\n"
     "repeated\n"},
    {"nifti", '\0', no_argument, TakeFlag<&TCliOptions::Nifti>, "", "    --nifti",
     "show every file under NIfTI names (NIfTI-1's, or NIfTI-2's for a\n"
     "NIfTI-2 header, which is then read) in the default text, --table,\n"
     "--json and --diff, followed by the qform and sform as 4x4 matrices with\n"
     "their orientation letters (qform_orientation, sform_orientation,\n"
     "qform[0][0] ... sform[2][3]); --fields then takes these names. --diff\n"
     "compares a name among the files whose format has it\n"},
    {"stats", '\0', no_argument, TakeFlag<&TCliOptions::Stats>, "", "    --stats",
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
    {"data", '\0', no_argument, TakeFlag<&TCliOptions::Data>, "", "    --data",
     "with --check: read the voxels too and apply the data rules below; with\n"
     "--fix: also set glmax and glmin to the data's raw range\n"},
    {"crlf", '\0', no_argument, TakeFlag<&TCliOptions::Crlf>, "", "--crlf",
     "end lines with CR LF instead of LF\n"},
    {"recursive", 'r', no_argument, TakeFlag<&TCliOptions::Recursive>, "", "-r, --recursive",
     "search directory arguments for files ending in .hdr, .hdr.gz, .nii or\n"
     ".nii.gz (any case), in sorted order; links to directories are not\n"
     "followed\n"},
    {"files0-from", '\0', required_argument, TakeFiles0From, "a FILE", "    --files0-from=FILE",
     "read the names of the files from FILE (- for standard input), each\n"
     "ended by a NUL byte, as find -print0 writes them; no FILE operand\n"
     "then, and no name is taken as an option\n"},
    {"jobs", 'j', required_argument, TakeJobs, "a number", "-j, --jobs N",
     "read N files at once (1 to 256, default 16): many reads in flight are\n"
     "served faster by disks and network shares; the output is the same for\n"
     "every N\n"},
    {"help", 'h', no_argument, TakeFlag<&TCliOptions::Help>, "", "-h, --help",
     "show this help and exit\n"},
    {"version", '\0', no_argument, TakeFlag<&TCliOptions::Version>, "", "    --version",
     "show the version and exit\n"},
};

// What getopt_long returns for a row's option: its letter, or for a long option alone a value
// past every character, by the row's place.
constexpr int kFirstLongOnlyId = 256;

constexpr int IdOf(std::size_t row) {
    return kOptions[row].Letter != '\0' ? kOptions[row].Letter
                                        : kFirstLongOnlyId + static_cast<int>(row);
}

constexpr int IdNamed(std::string_view name) {
    for (std::size_t row = 0; row < std::size(kOptions); ++row)
        if (kOptions[row].Name == name) return IdOf(row);
    return 0;
}

constexpr int kNiftiId = IdNamed("nifti");
static_assert(kNiftiId != 0, "--set reads NIfTI names when the row named nifti is given");

// getopt_long's table, made from the rows once.
const std::vector<option>& LongOptions() {
    static const std::vector<option> options = [] {
        std::vector<option> made;
        for (std::size_t row = 0; row < std::size(kOptions); ++row)
            made.push_back({kOptions[row].Name, kOptions[row].Argument, nullptr, IdOf(row)});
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
        for (const TOptionRow& row : kOptions) {
            if (row.Letter == '\0') continue;
            made.push_back(row.Letter);
            if (row.Argument == required_argument) made.push_back(':');
            if (row.Argument == optional_argument) made.append("::");
        }
        return made;
    }();
    return letters;
}

const TOptionRow* RowWithId(int id) {
    for (std::size_t row = 0; row < std::size(kOptions); ++row)
        if (IdOf(row) == id) return &kOptions[row];
    return nullptr;
}

// The long options whose names start with `typed` ("--fi" without the dashes).
std::vector<std::string_view> LongOptionsStartingWith(std::string_view typed) {
    std::vector<std::string_view> names;
    for (const TOptionRow& row : kOptions)
        if (std::string_view(row.Name).starts_with(typed)) names.emplace_back(row.Name);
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
    return option > 0 && option < kFirstLongOnlyId &&
           ShortOptions().find(static_cast<char>(option), 1) == std::string::npos;
}

// The option as it was given: "-j" clustered or alone, else by its long name.
std::string MissingArgumentError(int option, std::string_view given) {
    const TOptionRow* row = RowWithId(option);
    if (row == nullptr) return "option requires an argument";
    const std::string named = row->Letter != '\0' && !given.starts_with("--")
                                  ? std::string("-") + row->Letter
                                  : "--" + std::string(row->Name);
    return "option '" + named + "' needs " + std::string(row->Needs);
}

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
        nifti = nifti || option == kNiftiId;
    return nifti;
}

}  // namespace

TCliOptions ParseCliOptions(const std::vector<std::string>& arguments) {
    TCliOptions options;
    options.Arguments = arguments;
    // getopt_long permutes its vector, so it gets copies.
    std::vector<std::string> words{"nimbo-hdr"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    TParser parser(options, AsksForNifti(words));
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
            taken = RowWithId(option)->Take(parser, optarg);
        }
        if (!taken) return options;
    }
    for (int at = optind; at < argc; ++at) options.Files.emplace_back(argv[std::size_t(at)]);
    if (!options.Help && !options.Version) parser.Settle();
    return options;
}

std::string OptionsHelp() {
    constexpr std::size_t kHelpColumn = 20;
    std::string text;
    for (const TOptionRow& row : kOptions) {
        std::string line = "  " + std::string(row.Label);
        if (line.size() + 2 > kHelpColumn) line += "\n";
        line.resize(line.ends_with('\n') ? line.size() : kHelpColumn, ' ');
        for (std::string_view rest = row.Help; !rest.empty();) {
            const std::size_t end = rest.find('\n') + 1;
            if (line.ends_with('\n')) line.append(kHelpColumn, ' ');
            line.append(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        text += line;
    }
    return text;
}
