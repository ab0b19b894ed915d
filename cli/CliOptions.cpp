/*
 * Turns the program's command line into a TCliOptions, and holds the command and option tables
 * from which the help is written. ParseCliOptions looks for a command word first, builds from it
 * the set of options that getopt_long may accept, and lets each option's row apply itself through
 * a TParser. Operands are collected after that, assignments are split off for set, and Settle
 * checks combinations and works out the field and statistics columns. The first usage error ends
 * the parse and is left as text in Error, so a caller must look there before using the rest. The
 * tables are checked against each other at compile time, and getopt_long's global state is reset
 * before each pass.
 */
#include "CliOptions.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "HeaderColumns.h"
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

// Indexed by the numeric value of TOutputFormat, so the order must follow the enumerators. Text
// has no option of its own and gets the empty string. That one is not shown in an error, since
// SetFormat complains only about two formats other than Text, and every row of kCommandRows
// accepts Text.
constexpr std::array<std::string_view, 4> kFormatOptions{"", "--table", "--json", "--json-lines"};

// The exit statuses that the commands share, each command saying which of them it means.
#define NIMBO_EXIT_TROUBLE "2 for a usage error or when output could not be written."
// Adjacent string literals join into one, so each of these texts ends with the shared sentence.
// NIMBO_EXIT_TROUBLE is expanded where a row uses the macro, not here, so it must stay defined
// until the whole table has been written; the #undef lines follow the table for that reason.
#define NIMBO_EXIT_LOADED                                                                  \
    "0 when every file loaded as a header, 1 when any did not (each named on stderr with " \
    "why) or could not be read, " NIMBO_EXIT_TROUBLE
// Shared by check and page, the two commands whose exit status follows the findings.
#define NIMBO_EXIT_ERRORS \
    "0 when no file has an error, 1 when any has or could not be read, " NIMBO_EXIT_TROUBLE
// Shared by fix and set, the commands whose rows have Edits set.
#define NIMBO_EXIT_EDITED                                                                 \
    "0 when every file was written (or, with --dry-run, would be), 1 when any could not " \
    "be edited (named on stderr; the others go on), " NIMBO_EXIT_TROUBLE

// In the order that --help lists them. A paragraph of About or Exit is wrapped as it is shown;
// "\n\n" separates paragraphs.
constexpr TCommandRow kCommandRows[] = {
    {.Name = "show",
     .Command = TCommand::Report,
     .Operands = "FILE...",
     .Formats = {true, true, true, true},
     .TakesFields = true,
     .Edits = false,
     .Summary = "print each header's fields (the command when none is named)",
     .About = "Prints each FILE's header for people: an Analyze 7.5 header as the viewer's Copy to "
              "Clipboard text, a NIfTI-1 (pair or single file) or NIfTI-2 header under its own "
              "format's names, as --nifti shows it, followed by its qform and sform with their "
              "orientation letters. The first line says which: \"Mayo Clinic Analyze-format "
              "header info\" or \"NIfTI-1 header info\" (NIfTI-2). Then come the summary lines, an "
              "empty line, and one tab-separated line per field: row number, name, byte offset, "
              "type, value and note. --analyze shows every file as the viewer does, --nifti every "
              "file under NIfTI names. --table and --json keep one set of columns for the whole "
              "run: Analyze names, or NIfTI names with --nifti.\n\n"
              "That text is for people and for pasting: a value is written as it "
              "is, so a TAB or a line break inside a text field looks like the start of another "
              "cell or row. Scripts read --table or --json, which escape every value. On a "
              "terminal, control characters in the values are shown as ^X instead of being sent to "
              "it.",
     .Exit = NIMBO_EXIT_LOADED},
    {.Name = "info",
     .Command = TCommand::Info,
     .Operands = "FILE...",
     .Formats = {true, true, true, true},
     .Summary = "sum up headers: dimensions, voxel size, TR, datatype, transforms",
     .About =
         "Prints a block of lines per FILE, apart from the next by an empty line: its path; "
         "format (and gzip); dimensions; voxel size with its unit; the repetition time "
         "(pixdim[4]) of an image of more than one volume, with its unit; datatype; scaling "
         "(scl_slope and scl_inter, SPM's funused1 and funused2 in an Analyze header; none when "
         "values are read as stored, also for a slope of 1 and an intercept of 0); for a NIfTI "
         "header the sform and qform codes with the orientation letters of a transform that is "
         "set, and the count of its extensions with their ecodes and names in file order (as "
         "extensions lists them); descrip; the image file, the file itself for a "
         "single file, with its size as stored. Numbers are the shortest decimals that read "
         "back as the stored values; a NIfTI-2 double that holds a single exactly is shown as "
         "that single's (2.199999, where --table and --json keep 2.1999990940093994).\n\n"
         "--table writes one line per file under a first line of column names; --json an "
         "array of objects with path, status, format, compressed, dim (the sizes of the "
         "dimensions in use), voxel_size (in millimetres where the unit says so), units "
         "(space, time: the header's units, or null), repetition_time (in seconds, or null "
         "where no time unit is given), datatype (its NIfTI name) and datatype_code, scaling "
         "(slope, intercept, or null), sform and qform (code, orientation: the letters, or null "
         "for a transform that is not set), extensions (their count) and extension_codes (their "
         "ecodes in file order), descrip and image (path and size, or null for standard "
         "input).",
     .Exit = NIMBO_EXIT_LOADED},
    {.Name = "ls",
     .Command = TCommand::Ls,
     .Operands = "FILE...",
     .Formats = {true, true, true, true},
     .Summary = "sum up each header on one aligned line",
     .About =
         "Prints what info prints on one line per FILE, in columns of fixed width: "
         "format, datatype, dimensions, voxel size and unit, repetition time and unit "
         "(- for one volume), the transform that readers use with its letters (sform:LAS, "
         "qform:RAS, or -), the ecodes of its extensions (ext:6,32, or -), then the path. "
         "Voxel sizes and the repetition time are rounded to six significant digits; info "
         "gives them in full, --table and --json exactly. A value wider than its column pushes the "
         "columns after it on its line only as far as it must. --table and --json are "
         "info's.",
     .Exit = NIMBO_EXIT_LOADED},
    {.Name = "diff",
     .Command = TCommand::Diff,
     .Option = "--diff",
     .Operands = "FILE1 FILE2 [FILE...]",
     .Formats = {true, false, true, false},
     .TakesFields = true,
     .Edits = false,
     .Summary = "show the fields in which headers differ",
     .About =
         "Compares the files by decoded value, not by bytes: byte order, then each field. "
         "Prints the rows that differ, tab-separated and escaped as with --table, after a first "
         "line: field, offset and one column per file. Where a value's text hides a difference "
         "of bits, singles show their shortest decimals; all NaNs are equal. A file that is not "
         "a header is named on stderr and left out. With --json: an array of the rows (name, "
         "offset, values).",
     .Exit = "0 when the files agree, 1 when some field differs, 2 for a usage error, fewer "
             "than two headers, a file that could not be read or is not a header, or output "
             "that could not be written."},
    {.Name = "check",
     .Command = TCommand::Check,
     .Option = "--check",
     .Operands = "FILE...",
     .Formats = {true, false, true, true},
     .TakesFields = false,
     .Edits = false,
     .Summary = "find what makes other programs misread an image",
     .About =
         "Checks each header, and the .img file beside it, for what makes other programs "
         "misread the image: one line per finding, \"PATH: SEVERITY: RULE: message\", nothing "
         "for a file without findings, and a count on stderr; with --json one array, an object "
         "per file with its findings. The rules: nimbo-hdr help rules.",
     .Exit = NIMBO_EXIT_ERRORS},
    {.Name = "fix",
     .Command = TCommand::Fix,
     .Option = "--fix",
     .Operands = "FILE...",
     .Formats = {true, false, false, false},
     .TakesFields = false,
     .Edits = true,
     .Summary = "repair what check finds where the right value is beyond doubt",
     .About = "Repairs what check finds where the right value is beyond doubt (the repairs: "
              "nimbo-hdr help rules), never adding a finding; prints one line per changed field, "
              "\"PATH: FIELD: OLD -> NEW\", and the errors and warnings left as \"not fixed\" "
              "(--severity: those at its level and above). On stderr a last line says how many "
              "fields changed in how many files, how many findings are left, and how many of "
              "those were not shown. In a BIDS dataset the repairs of every file of the run are "
              "planned first, and bids-consistency judges each file against the study as "
              "repaired. How a file is rewritten: nimbo-hdr help set.",
     .Exit = NIMBO_EXIT_EDITED},
    {.Name = "set",
     .Command = TCommand::Set,
     .Option = "--set",
     .Operands = "FIELD=VALUE... FILE...",
     .Formats = {true, false, false, false},
     .TakesFields = false,
     .Edits = true,
     .Summary = "write values into fields of headers",
     .About =
         "Writes each VALUE into its FIELD (as --set FIELD=VALUE below) of each FILE, and prints "
         "one line per changed field, \"PATH: FIELD: OLD -> NEW\". The leading operands that "
         "hold '=' are the assignments; a FILE whose name holds '=' is named as ./FILE or after "
         "\"--\".\n\n"
         "set and fix change nothing else: every other byte stays as it was, a file longer than "
         "its header keeps the rest, the image file is never opened for writing. Only a header "
         "whose byte order is known is edited; standard input is refused. A compressed file "
         "(.nii.gz, .hdr.gz) is written anew as one gzip member (level 6) of its whole content, "
         "keeping the gzip name and time. The new file is written beside the old one as "
         ".nimbo-XXXXXXXXXX, with its owner, mode, ACL, extended attributes and holes, synced, "
         "and renamed over it only if the file did not change meanwhile, so FILE is always the "
         "whole old file or the whole new one; editors of one file take turns (flock), and two "
         "names of one file are edited in the order given. A file that another process has "
         "open for writing is refused (where the file system has leases). An interrupt removes "
         "the temporary files in flight. A link is edited at its target; a file with several "
         "hard links is refused. --dry-run refuses what the edit would refuse; a change to "
         "nothing is no change, and no refusal.",
     .Exit = NIMBO_EXIT_EDITED},
    {.Name = "stats",
     .Command = TCommand::Report,
     .Stats = true,
     .Option = "--stats",
     .Operands = "FILE...",
     .Formats = {true, true, true, true},
     .TakesFields = true,
     .Edits = false,
     .Summary = "show the fields and what the voxels hold",
     .About =
         "Shows each FILE as show does, and what its voxels hold (show --stats is the same): "
         "it reads each file's voxels (the .img or .img.gz beside a pair header, or a single "
         "file's own, from vox_offset), scaled as readers scale them (NIfTI-1's scl_slope and "
         "scl_inter when the slope is non-zero and finite; SPM's funused1 in an Analyze header "
         "when it is neither 0 nor NaN; complex, RGB and bit voxels unscaled), and shows the "
         "voxel count; min, max and mean of the finite values; counts of NaN, infinite and "
         "zero values; and raw_min and raw_max of the finite values as stored. Complex voxels "
         "count as their two parts, RGB and RGBA voxels as their channel bytes, bits as 0 and "
         "1 (the first voxel in the lowest bit).\n\n"
         "The default text adds a block after the fields, --table the columns stats.voxels "
         "... stats.raw_max, --json an object \"stats\" (null where the voxels could not all "
         "be read, and a value that no voxel gives); --fields takes the stats.* names. A file "
         "whose voxels cannot all be read is named on stderr.",
     .Exit = "0 when every file loaded as a header with all its voxels read, 1 when any did "
             "not or could not be read, " NIMBO_EXIT_TROUBLE},
    {.Name = "page",
     .Command = TCommand::Html,
     .Option = "--html",
     .Operands = "FILE...",
     .Formats = {true, false, false, false},
     .TakesFields = false,
     .Edits = false,
     .Summary = "write one HTML page of a study: facts, findings and pictures",
     .About =
         "Writes one self-contained HTML page (no script, no external file) for all files: the "
         "counts of findings; the problems (files with errors, with warnings, not read, and "
         "unlike the study: among images of one BIDS suffix, or else of one folder depth and "
         "extension, those whose dim[1..3], voxel size, orientation letters, datatype or "
         "repetition time differ from the value most of them have, as page-unlike); a row per "
         "file, in the order of the run, of its path, a badge of its findings and nine small "
         "pictures (three slices in each plane at 30%, 50% and 70%), which links to its "
         "section: its path, format, dimensions, voxel size, datatype, orientation letters and "
         "repetition time, the findings of check --data, the statistics of stats, and the "
         "middle slice of the first volume in each plane (axial, coronal, sagittal). Pictures "
         "are turned onto the nearest anatomical axes of the sform, else the qform, else the "
         "voxel sizes, drawn in millimetres with the letters of each edge beside them; grey "
         "from the 2nd to the 98th percentile of the slice, RGB as colour, complex as "
         "magnitude, NaN black. With --severity the badges, the problems and the counts are of "
         "the findings shown. --sections gives a section per file without the rows; -o DIR "
         "writes an index and pages of --per-page images instead of one page on standard "
         "output.",
     .Exit = NIMBO_EXIT_ERRORS},
    {.Name = "extensions",
     .Command = TCommand::Extensions,
     .Option = "--extensions",
     .Operands = "FILE...",
     .Formats = {true, true, true, true},
     .TakesFields = false,
     .Edits = false,
     .Summary = "list what lies between each NIfTI header and its voxels",
     .About =
         "Lists what lies between each NIfTI header (NIfTI-1 or NIfTI-2, single file or pair) "
         "and its voxels: the extension flag, then each extension's index, offset, esize and "
         "ecode with its name, and its content: text (ecodes 4, 6 and 32, and any valid UTF-8) "
         "as text, NIfTI-MRS's JSON (ecode 44) indented, any other as a hex dump of its first "
         "64 bytes (--full: all of them); then what is wrong with the area. --table writes one "
         "row per extension (path, index, offset, esize, ecode, name); --json an object per "
         "file with its \"extensions\", each with its \"text\", \"json\" or \"base64\". Reads "
         "no further than vox_offset (a pair header: its file's end), and no more than 64 "
         "MiB.",
     .Exit = NIMBO_EXIT_LOADED},
    {.Name = "help",
     .Command = TCommand::Report,
     .ReadsFiles = false,
     .Operands = "[COMMAND | rules]",
     .Formats = {true, false, false, false},
     .TakesFields = false,
     .Edits = false,
     .Summary = "show this help, a command's, or the rules of check and fix",
     .About = "Shows the help of nimbo-hdr, of one COMMAND (as COMMAND --help does), or the "
              "rules of check and the repairs of fix.",
     .Exit = "0, or 2 for an unknown topic or when output could not be written."},
};

#undef NIMBO_EXIT_EDITED
#undef NIMBO_EXIT_ERRORS
#undef NIMBO_EXIT_LOADED
#undef NIMBO_EXIT_TROUBLE

// Walks the numeric values from 0 to LastCommand, so TCommand's values must be contiguous and
// LastCommand must name the highest. A new command without a row then stops the build instead of
// silently falling back to the first row in RowOf.
constexpr bool EveryCommandHasARow() {
    for (std::size_t command = 0; command <= static_cast<std::size_t>(LastCommand); ++command) {
        bool found = false;
        // The help row carries Command Report but reads no files, so it is not accepted as the row
        // that names Report; show and stats are.
        for (const TCommandRow& row : kCommandRows)
            found = found || (row.Command == static_cast<TCommand>(command) && row.ReadsFiles);
        if (!found) return false;
    }
    return true;
}
static_assert(EveryCommandHasARow(), "every Command is named by a row of kCommandRows");

// The first row of `command`: its own name, and the option that stood for it.
constexpr const TCommandRow& RowOf(TCommand command) {
    // Several rows can share a command: show, stats and help all carry Report. The first that
    // reads files wins, so RowOf(Report) is show, and moving stats above show in the table would
    // change both the checks and the names in messages.
    for (const TCommandRow& row : kCommandRows)
        if (row.Command == command && row.ReadsFiles) return row;
    // Only there to give the function a result on every path: the static_assert above makes sure
    // that each value up to LastCommand is found in the loop.
    return kCommandRows[0];
}

// The words of a row's Commands, one at a time.
template <typename TVisit>
constexpr bool ForEachWord(std::string_view words, TVisit visit) {
    // The visitor returns true to go on and false to stop, and the result says whether all words
    // were visited. An empty list gives true without a visit. For "set fix" the visitor sees
    // "set", four characters are dropped, then it sees "fix" and nothing is left. Two spaces in a
    // row would yield an empty word, which RowsNameCommands refuses at compile time.
    while (!words.empty()) {
        // For the last word find gives npos, and substr(0, npos) is then the whole rest. The
        // removal below needs its own case for this, because npos + 1 would wrap to 0 and the loop
        // would not end.
        const std::size_t space = words.find(' ');
        if (!visit(words.substr(0, space))) return false;
        words.remove_prefix(space == std::string_view::npos ? words.size() : space + 1);
    }
    return true;
}

// Accepts what may stand in an option row's Commands: the wildcard or the exact name of a command
// row. RowsNameCommands uses it so that a misspelt name cannot quietly hide an option from a
// command.
constexpr bool IsCommandWord(std::string_view word) {
    if (word == "*") return true;
    for (const TCommandRow& row : kCommandRows)
        if (row.Name == word) return true;
    return false;
}

// Whether an option row with `commands` is taken by the command `name` ("" for the options alone,
// which take every option).
constexpr bool CommandsTake(std::string_view commands, std::string_view name) {
    // Without a command word the line may choose its command by an option such as --check
    // anywhere, so nothing can be refused yet. Options that do not fit are then caught by Settle,
    // once the command is known.
    if (name.empty()) return true;
    // The wildcard stands for commands that read files, so it must not match help. The two options
    // that help takes name it explicitly, as "* help".
    bool reads = true;
    for (const TCommandRow& row : kCommandRows)
        if (row.Name == name) reads = row.ReadsFiles;
    // The visitor stops at the first match by returning false, hence both negations. For "* help"
    // and the command help, "*" does not match because help reads no files, then "help" does:
    // ForEachWord gives false and the option is taken. An empty list has no match, so options like
    // --diff are refused after a command word.
    return !ForEachWord(
        commands, [&](std::string_view word) { return !(word == name || (word == "*" && reads)); });
}

// A command as the line named it: by its word, or by the option that stands for it.
std::string CalledAs(const TCommandRow& row, const TCliOptions& options) {
    // The error speaks the user's own language: a line that said --check is told about "--check",
    // one that said check about "check". Commands without an option of their own, such as info,
    // are called by their name either way.
    return std::string(options.CommandName.empty() && !row.Option.empty() ? row.Option : row.Name);
}

// The command line as far as it has been read, which each option's step adds to.
class TParser {
public:
    // `nifti`: --nifti stands somewhere on the command line, so --set takes NIfTI names.
    TParser(TCliOptions& options, bool nifti) : Options(options), Nifti(nifti) {}

    // Gives back false so that a step can end with "return Fail(...)". A later call would replace
    // the text, so callers stop at the first failure.
    bool Fail(std::string error) {
        Options.Error = std::move(error);
        return false;
    }

    // Text doubles as "no format chosen yet". Repeating one format is allowed, while --table
    // followed by --json is refused with both names in the order given.
    bool SetFormat(TOutputFormat format) {
        if (Options.Format != TOutputFormat::Text && Options.Format != format)
            return Fail(std::string(kFormatOptions[static_cast<std::size_t>(Options.Format)]) +
                        " and " + std::string(kFormatOptions[static_cast<std::size_t>(format)]) +
                        " exclude each other");
        Options.Format = format;
        return true;
    }

    // Report doubles as "no command chosen yet", as Text does for formats. The same command may be
    // chosen again, which repeated --set options rely on since each of them calls this; --check
    // followed by --fix is refused.
    bool SetCommand(TCommand command) {
        if (Options.Command != TCommand::Report && Options.Command != command)
            return Fail(Called(RowOf(Options.Command)) + " and " + Called(RowOf(command)) +
                        " exclude each other");
        Options.Command = command;
        return true;
    }

    // What only the whole command line can tell; false on a usage error.
    bool Settle() {
        // Runs after all options and operands are in. The checks come first, and their order
        // decides which error is reported when several apply. The derived settings follow and
        // depend on each other: NIfTI fields, then statistics columns, then --fields, which
        // overrides both.
        const TCommandRow& row = RowOf(Options.Command);
        const auto format = static_cast<std::size_t>(Options.Format);
        if (!row.Formats[format])
            return Fail(Called(row) + " and " + std::string(kFormatOptions[format]) +
                        " exclude each other");
        // For the command set, the leading FIELD=VALUE operands have already been taken out of
        // Files at this point, so they can be combined with --files0-from; only real file names
        // are refused.
        if (Options.Files0From && !Options.Files.empty())
            return Fail("extra operand " + QuotedName(Options.Files.front()) +
                        "; file operands cannot be combined with --files0-from");
        if (Options.Files.empty() && !Options.Files0From) return Fail("no FILE given");
        // Standard input is a stream that is used up by the first read, so a second "-" would find
        // nothing. Only the operands are counted here, not names that come from --files0-from.
        if (std::count(Options.Files.begin(), Options.Files.end(), "-") > 1)
            return Fail("standard input ('-') can be read only once");
        // With -r or --files0-from one name can stand for many files, so their number is not known
        // yet and the check is left out. A plain line with one operand can be refused at once.
        if (Options.Command == TCommand::Diff && !Options.Recursive && !Options.Files0From &&
            Options.Files.size() < 2)
            return Fail(Called(row) + " needs two or more files");
        // When both options were given, the message names --dry-run.
        if (!row.Edits && (Options.DryRun || Options.BackupSuffix))
            return Fail(std::string(Options.DryRun ? "--dry-run" : "--backup") +
                        " applies to --set and --fix only");
        // The command stats passes because its row carries Report with the Stats flag set. This
        // catches lines made of options alone, such as --stats with --check; after a command word
        // the option set has already refused --stats wherever it does not belong.
        if (Options.Stats && Options.Command != TCommand::Report)
            return Fail("--stats does not apply to " + Called(row));
        if (Options.Data && Options.Command != TCommand::Check && Options.Command != TCommand::Fix)
            return Fail("--data applies to --check and --fix only");
        // The page number limit is tested through PerPageGiven and not through its value, because
        // a typed number equal to the default could not be told from an absent option. The message
        // names the first one given in the order of the tests, not in the order typed.
        if (Options.Command != TCommand::Html &&
            (Options.Radiological || Options.Sections || Options.OutputDir || PerPageGiven))
            return Fail(std::string(Options.Radiological ? "--radiological"
                                    : Options.Sections   ? "--sections"
                                    : Options.OutputDir  ? "--output-dir"
                                                         : "--per-page") +
                        " applies to --html only");
        // The check before this one has already turned away other commands, so here the command is
        // the HTML page and only the folder can be missing.
        if (PerPageGiven && !Options.OutputDir) return Fail("--per-page needs --output-dir");
        if (Options.Analyze && Options.Nifti)
            return Fail("--analyze and --nifti exclude each other");
        if (Options.Summary &&
            (Options.Command != TCommand::Diff || Options.Format != TOutputFormat::Text))
            return Fail("--summary applies to diff without --json only");
        if (Options.Severity && Options.Command != TCommand::Check &&
            Options.Command != TCommand::Fix && Options.Command != TCommand::Html)
            return Fail("--severity does not apply to " + Called(row));
        // Auto counts as "not given", so --color=auto passes here with whatever command the
        // options chose, while always and never are accepted for check alone.
        if (Options.Color != TColorWhen::Auto && Options.Command != TCommand::Check)
            return Fail("--color does not apply to " + Called(row));
        if (Options.Analyze && Options.Command != TCommand::Report)
            return Fail("--analyze does not apply to " + Called(row));
        if (Options.Full && Options.Command != TCommand::Extensions)
            return Fail("--full applies to " + Called(RowOf(TCommand::Extensions)) + " only");
        if (Options.Command == TCommand::Html && (Options.Crlf || Options.Nifti))
            return Fail(std::string(Options.Crlf ? "--crlf" : "--nifti") +
                        " does not apply to --html");
        // The names follow --nifti, and the selection further down is looked up in this same list,
        // so the indexes in Fields mean positions in the catalogue that --nifti chose. Reading
        // them against the other catalogue would pick the wrong fields.
        const TFieldNames names = ColumnsNamed(Options.Nifti).Names();
        if (Options.Nifti) Options.Fields = AllFieldIndexes(names);
        // Must come after the check that refuses Stats outside Report. For show, --qc implies the
        // statistics; for page it leaves Stats alone, and the page reads Quality for itself.
        if (Options.Quality && Options.Command == TCommand::Report) Options.Stats = true;
        // The default columns: the plain statistics, or with --qc the quality measures too. An
        // explicit --fields replaces them below.
        if (Options.Stats)
            Options.StatsColumns = Options.Quality ? AllStatsColumns() : PlainStatsColumns();
        // Tests whether --fields was given at all, not whether its text is empty: an empty list
        // still goes on to SelectFields. Without the option, the columns chosen above stand.
        if (!FieldLists) return true;
        if (!row.TakesFields) return Fail("--fields does not apply to " + Called(row));
        // The default text prints whole headers, so a selection would have no effect and is
        // refused instead of ignored. diff does take --fields with its text output, which is why
        // Report is tested as well.
        if (Options.Command == TCommand::Report && Options.Format == TOutputFormat::Text)
            return Fail(
                std::string(Options.CommandName.empty()
                                ? "--fields needs --table, --json or --diff ("
                                : "--fields needs --table or --json, or the command diff (") +
                WholeTextFields() + ")");
        // With statistics on, one list of names covers header fields and stats columns, so a
        // single --fields can mix them. QuotedName is passed in so that names quoted in an error
        // are escaped the same way as everywhere else here.
        TFieldSelection selection = SelectFields(
            *FieldLists, QuotedName, Options.Stats ? FieldNamesWithStats(names) : names);
        Options.Fields = std::move(selection.Indexes);
        // The selection came from header names and stats names together, so the two kinds must be
        // separated again; names.size(), the number of header names, marks the border.
        if (Options.Stats) Options.StatsColumns = SplitStatsColumns(Options.Fields, names.size());
        // Fields has been assigned even when the selection failed. That is harmless only because a
        // caller looks at Error first.
        return selection.Error.empty() || Fail(std::move(selection.Error));
    }

    // Refers to the caller's object, which therefore must outlive the parser and is changed as
    // each option is read.
    TCliOptions& Options;
    // Differs from Options.Nifti, which becomes true only when the main loop reaches --nifti. This
    // one is known from the start, found by AsksForNifti, so that a --set standing before --nifti
    // is read under the right names.
    const bool Nifti;
    // Kept as text until Settle, since which names are valid depends on --nifti and the
    // statistics, and those options may still follow.
    std::optional<std::string> FieldLists;  // every --fields so far, joined by commas
    // Lives here and not in TCliOptions because only Settle needs it, to tell a typed --per-page
    // from the default.
    bool PerPageGiven = false;

private:
    std::string Called(const TCommandRow& row) const { return CalledAs(row, Options); }

    // What the default text shows of each file, by the catalogue of what it is shown under.
    std::string WholeTextFields() const {
        const std::string nifti = std::to_string(Nifti1FieldCount) +
                                  " of a NIfTI-1 header and all " +
                                  std::to_string(Nifti2FieldCount) + " of a NIfTI-2 one";
        const std::string analyze = std::to_string(AnalyzeMetaData.size());
        // The three cases follow what the default text would show. --analyze and --nifti cannot
        // both be set here, because Settle has refused that pair before it asks for this text.
        if (Options.Analyze)
            return "the default text is the viewer's, always all " + analyze + " fields";
        if (Options.Nifti) return "the default text shows every field, all " + nifti;
        return "the default text shows every field, all " + analyze + " of an Analyze header, " +
               nifti;
    }
};

// How an option applies its argument (nullptr when it has none) to the command line being read;
// false on a usage error, which it has given to Fail.
using OptionStep = bool (*)(TParser& parser, const char* value);

// One function per flag, made from a pointer to the member, so that a plain switch needs just a
// row in kOptions. It only ever sets the flag: giving the option twice is the same as once, and
// conflicts between flags are left to Settle.
template <bool TCliOptions::*Flag>
bool TakeFlag(TParser& parser, const char*) {
    parser.Options.*Flag = true;
    return true;
}

template <TOutputFormat Format>
bool TakeFormat(TParser& parser, const char*) {
    return parser.SetFormat(Format);
}

// For the options that stand for a whole command and take no argument. --set carries a value and
// so goes through TakeAssignment, which chooses its command itself.
template <TCommand Chosen>
bool TakeCommand(TParser& parser, const char*) {
    return parser.SetCommand(Chosen);
}

// A whole number from 1 to MaxJobs, or 0.
unsigned ParseJobs(std::string_view text) {
    // Checked before the conversion so that std::stoul cannot throw: digits only, which also
    // refuses signs and spaces, and at most three of them. "007" is 7, "000" gives 0 and so counts
    // as invalid, and "0016" is refused for its length. Should MaxJobs ever need four digits, this
    // limit must grow with it.
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    const unsigned jobs = static_cast<unsigned>(std::stoul(std::string(text)));
    return jobs <= MaxJobs ? jobs : 0;
}

bool TakeJobs(TParser& parser, const char* value) {
    parser.Options.Jobs = ParseJobs(value);
    // ParseJobs uses 0 for every kind of bad text, as 0 jobs is no valid request either. The
    // message gives the range instead of the exact cause.
    if (parser.Options.Jobs == 0)
        return parser.Fail("invalid number of jobs " + QuotedName(value) + " (1 to " +
                           std::to_string(MaxJobs) + ")");
    return true;
}

bool TakeOutputDir(TParser& parser, const char* value) {
    // An empty argument can reach this, as with --output-dir= and nothing after it, and is refused
    // here instead of surfacing later as a path problem.
    if (*value == '\0') return parser.Fail("invalid folder '' for --output-dir");
    parser.Options.OutputDir = value;
    return true;
}

bool TakePerPage(TParser& parser, const char* value) {
    constexpr unsigned long kMostPerPage = 100000;
    const std::string_view text(value);
    unsigned long count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // Reading must succeed and end exactly at the end of the text: "12x" stops at the x and is
    // refused, and a number too large for the type comes back as an error. Zero would leave pages
    // without images. The upper limit also keeps the cast to unsigned below from losing anything.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || count == 0 ||
        count > kMostPerPage)
        return parser.Fail("invalid number of images per page " + QuotedName(value) + " (1 to " +
                           std::to_string(kMostPerPage) + ")");
    parser.Options.PerPage = static_cast<unsigned>(count);
    parser.PerPageGiven = true;
    return true;
}

bool TakeFields(TParser& parser, const char* value) {
    // Repeated options add up instead of replacing each other: --fields a --fields b becomes
    // "a,b", which SelectFields then reads as one list.
    parser.FieldLists = parser.FieldLists ? *parser.FieldLists + "," + value : std::string(value);
    return true;
}

bool TakeFiles0From(TParser& parser, const char* value) {
    // Only the name is kept; nothing is opened during parsing. A repeated option replaces the
    // earlier name, unlike --fields.
    parser.Options.Files0From = value;
    return true;
}

// The messages quote what was typed: escaped as QuotedName escapes a name, so that no byte of it
// drives a terminal or starts a line of its own.
bool TakeAssignment(TParser& parser, const char* value) {
    // Comes first so that a --set after, say, --check is reported as two commands that exclude
    // each other, whatever its value looks like. Repeating --set passes, as the command is then
    // the same.
    if (!parser.SetCommand(TCommand::Set)) return false;
    TCliOptions& options = parser.Options;
    // Asks the parser's own flag and not Options.Nifti, which may not be set yet. Since the flag
    // is constant for the whole parse, all assignments of one line land in the same list, in the
    // order they were read.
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

// An argument that must be one of `choices`, as GNU tools word the error.
template <std::size_t N>
std::optional<std::size_t> Choice(TParser& parser, std::string_view option, const char* value,
                                  const std::array<std::string_view, N>& choices) {
    // The index is the result, and the callers cast it to an enum. The array must therefore be in
    // the enum's order; the match is exact, with no abbreviations or other case.
    for (std::size_t i = 0; i < N; ++i)
        if (choices[i] == value) return i;
    std::string named;
    // Joins the names as a sentence would: nothing before the first, " or " before the last,
    // commas between. The three severities become "note, warning or error".
    for (std::size_t i = 0; i < N; ++i)
        named += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(choices[i]);
    parser.Fail("invalid argument " + QuotedName(value) + " for '--" + std::string(option) + "' (" +
                named + ")");
    return std::nullopt;
}

// In the order of TCheckSeverity, from the least.
constexpr std::array<std::string_view, 3> kSeverityChoices{"note", "warning", "error"};

bool TakeSeverity(TParser& parser, const char* value) {
    const std::optional<std::size_t> chosen = Choice(parser, "severity", value, kSeverityChoices);
    // "warning" is at index 1 and becomes the second enumerator. On a bad word Choice has already
    // called Fail, and Severity stays as it was.
    if (chosen) parser.Options.Severity = static_cast<TCheckSeverity>(*chosen);
    return chosen.has_value();
}

// In the order of TColorWhen. Without WHEN, always, as GNU ls takes --color.
constexpr std::array<std::string_view, 3> kColorChoices{"auto", "always", "never"};

bool TakeColor(TParser& parser, const char* value) {
    // getopt_long hands over an optional argument only when it is joined with '='. In "--color
    // never" the word never is thus an operand, and the option counts as given without WHEN.
    const std::optional<std::size_t> chosen =
        Choice(parser, "color", value == nullptr ? "always" : value, kColorChoices);
    if (chosen) parser.Options.Color = static_cast<TColorWhen>(*chosen);
    return chosen.has_value();
}

bool TakeBackup(TParser& parser, const char* value) {
    std::optional<std::string>& suffix = parser.Options.BackupSuffix;
    // GNU cp and mv keep the old file as NAME~ unless told another suffix.
    suffix = value != nullptr ? value : "~";
    // An empty suffix would give the backup the very name of the file, and a '/' would turn the
    // suffix into a path. The bad value is already stored when this is found, but the parse ends
    // here with an error.
    if (suffix->empty() || suffix->find('/') != std::string::npos)
        return parser.Fail("invalid backup suffix " + QuotedName(*suffix) +
                           " (a suffix of the file's name, without '/')");
    return true;
}

// Every option once: what getopt_long is given, how the option is taken, what a missing argument
// is called, and the help lines, in the order that --help lists them.
struct TOptionRow {
    // A C string and not a view, because the pointer goes straight into getopt_long's table, which
    // needs the terminating NUL.
    const char* Name;        // the long name
    // Also the value that getopt_long returns for the row, so no two rows may share a letter.
    char Letter;             // the short name, or '\0'
    int Argument;            // no_argument, required_argument or optional_argument
    // Gets a null pointer when the option came without an argument; only rows with
    // required_argument may use the value without testing it.
    OptionStep Take;         // applies the option to the command line being read
    // Includes the article where one is needed, as it is put unchanged after "needs". Left empty
    // where no argument can be missing.
    std::string_view Needs;  // a required argument, as "option '--fields' needs a LIST" says
    // The four spaces in front of labels without a short name line the long names up with those
    // after "-j, ". Its length decides whether OptionsHelp starts the description on the same
    // line.
    std::string_view Label;  // the option as --help shows it, after two spaces
    std::string_view Help;   // its lines in --help, each ended by a newline
    // The commands that take it, by name, separated by spaces; "*" for every command that reads
    // files. Empty for an option that is a command itself, which only the options alone take.
    std::string_view Commands;
};

// A new option needs only a row here: the getopt_long tables, the ids, the dispatch and the help
// are all derived from it. Ids of options without a letter depend on the row's place, but they are
// computed anew at each build, so rows can be moved freely.
constexpr TOptionRow kOptions[] = {
    {"table", '\0', no_argument, TakeFormat<TOutputFormat::Table>, "", "    --table",
     "one tab-separated table for all files: path, status, layout and the\n"
     "61 field values, one line per file; info's and ls's summary columns;\n"
     "with extensions a line per extension. TAB, CR, LF and backslash in a\n"
     "value are written as \\t, \\r, \\n and \\\\, a byte of a path that is not\n"
     "UTF-8 as \\xHH\n",
     "show stats info ls extensions"},
    {"json", '\0', no_argument, TakeFormat<TOutputFormat::Json>, "", "    --json",
     "one JSON array (a byte of a path that is not UTF-8 as the lone\n"
     "surrogate \\udcHH) with an object per file, in which, as in the rows of\n"
     "--table, the file's format (analyze, nifti1-pair, nifti1-single or\n"
     "nifti2) and whether it was compressed (true or false) follow its path,\n"
     "status and layout; diff's array holds its rows instead\n",
     "show stats info ls diff check extensions"},
    {"json-lines", '\0', no_argument, TakeFormat<TOutputFormat::JsonLines>, "", "    --json-lines",
     "the objects of --json, one per line, with no array around them: parts\n"
     "made apart concatenate into one valid file\n",
     "show stats info ls check extensions"},
    {"diff", '\0', no_argument, TakeCommand<TCommand::Diff>, "", "    --diff",
     "the command diff, as nimbo-hdr help diff describes it\n", ""},
    {"check", '\0', no_argument, TakeCommand<TCommand::Check>, "", "    --check",
     "the command check, as nimbo-hdr help check describes it\n", ""},
    {"html", '\0', no_argument, TakeCommand<TCommand::Html>, "", "    --html",
     "the command page, as nimbo-hdr help page describes it\n", ""},
    {"extensions", '\0', no_argument, TakeCommand<TCommand::Extensions>, "", "    --extensions",
     "the command extensions, as nimbo-hdr help extensions describes it\n", ""},
    {"full", '\0', no_argument, TakeFlag<&TCliOptions::Full>, "", "    --full",
     "dump every byte of a content that is not text\n", "extensions"},
    {"radiological", '\0', no_argument, TakeFlag<&TCliOptions::Radiological>, "",
     "    --radiological",
     "the subject's right on the left of the axial and coronal pictures\n"
     " (the default puts the subject's left on the left)\n",
     "page"},
    {"sections", '\0', no_argument, TakeFlag<&TCliOptions::Sections>, "", "    --sections",
     "with --html: a section per file and a link to each, without the rows\n", "page"},
    {"output-dir", 'o', required_argument, TakeOutputDir, "a DIR", "-o, --output-dir DIR",
     "with --html: write into DIR (made if missing) index.html, with the\n"
     "counts and the problems, and page-1.html, page-2.html, ... of --per-page\n"
     "images each, each picture a PNG file beside them, instead of one page\n"
     "on standard output; files of those names are replaced\n",
     "page"},
    {"per-page", '\0', required_argument, TakePerPage, "a number", "    --per-page N",
     "with --output-dir: N images a page (default 200)\n", "page"},
    {"set", '\0', required_argument, TakeAssignment, "FIELD=VALUE", "    --set FIELD=VALUE",
     "write VALUE into FIELD (a name as --fields takes it, one field) of each\n"
     "FILE, in the header's own byte order: an integer within the field's\n"
     "range, a decimal for a single (nan and inf too; the nearest single is\n"
     "written), UTF-8 text for a char field (characters of Windows-1252,\n"
     "the rest of the field zero-filled); may be repeated. key.sizeof_hdr\n"
     "cannot be set. With --nifti, FIELD is a NIfTI name, and VALUE is read by\n"
     "the field's type in each file's format (NIfTI-2: int64, double); a file\n"
     "whose format lacks the field, or whose type cannot hold the value, is\n"
     "not edited. sizeof_hdr and magic cannot be set\n",
     "set"},
    {"fix", '\0', no_argument, TakeCommand<TCommand::Fix>, "", "    --fix",
     "the command fix, as nimbo-hdr help fix describes it\n", ""},
    {"dry-run", 'n', no_argument, TakeFlag<&TCliOptions::DryRun>, "", "-n, --dry-run",
     "print the changes, write nothing\n", "set fix"},
    {"backup", '\0', optional_argument, TakeBackup, "", "    --backup[=SUFFIX]",
     "keep the old file as FILE~ (or FILE and SUFFIX), as cp and mv do\n", "set fix"},
    {"fields", '\0', required_argument, TakeFields, "a LIST", "    --fields LIST",
     "only these fields, in catalogue order, in --table, --json and diff\n"
     "(path, status and layout stay): names as in the first line of --table\n"
     "and prefixes ending in *, comma-separated (dim.pixdim[1],hist.*); may be\n"
     "repeated\n",
     "show stats diff"},
    {"nifti", '\0', no_argument, TakeFlag<&TCliOptions::Nifti>, "", "    --nifti",
     "show every file under NIfTI names (NIfTI-1's, or NIfTI-2's for a\n"
     "NIfTI-2 header, which is then read) in the default text, --table,\n"
     "--json and diff, followed by the qform and sform as 4x4 matrices with\n"
     "their orientation letters (qform_orientation, sform_orientation,\n"
     "qform[0][0] ... sform[2][3]); --fields then takes these names. diff\n"
     "compares a name among the files whose format has it; set takes a NIfTI\n"
     "name as FIELD\n",
     "show stats diff set"},
    {"analyze", '\0', no_argument, TakeFlag<&TCliOptions::Analyze>, "", "    --analyze",
     "show every file in the default text as the viewer's Copy to Clipboard\n"
     "text, under Analyze 7.5 names, a NIfTI file's too (whose bytes where\n"
     "NIfTI keeps other fields are then read as Analyze's)\n",
     "show stats"},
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
     "stats.voxels ... stats.raw_max (and qc.* with --qc), --json an object\n"
     "\"stats\" (null where the voxels could not all be read, and a value that\n"
     "no voxel gives or a measure that does not apply); --fields takes the\n"
     "stats.* and qc.* names. A file whose voxels cannot all be read is named\n"
     "on stderr\n",
     "show"},
    {"qc", '\0', no_argument, TakeFlag<&TCliOptions::Quality>, "", "    --qc",
     "also the quick quality measures from the voxels alone, as MRIQC words\n"
     "them but with a head mask of the first volume's own (Otsu, largest\n"
     "component, holes filled): qc.efc, qc.fber, qc.snr, and of a 4-D image\n"
     "qc.tsnr, qc.dvars, qc.dvars_std and qc.nonsteady (stats and show --stats;\n"
     "--fields naming a qc.* name takes it too); page adds a 4-D run's summary.\n"
     "They cost more than the statistics: a plain file's voxels are read a\n"
     "second time, by several threads, and compressed voxels in order\n",
     "show stats page"},
    {"data", '\0', no_argument, TakeFlag<&TCliOptions::Data>, "", "    --data",
     "read the voxels too: check --data applies the data rules (data-*, in\n"
     "nimbo-hdr help rules) and inflates a compressed file whole, checking\n"
     "its data's CRC (without it, a .nii.gz's size is its gzip trailer's\n"
     "where that agrees with the header); fix --data also sets glmax and\n"
     "glmin to the data's raw range\n",
     "check fix"},
    {"summary", '\0', no_argument, TakeFlag<&TCliOptions::Summary>, "", "    --summary",
     "one line per field that differs instead of the table: its\n"
     "values, the most common first, each with how many files hold it and the\n"
     "files of the others (\"dim.pixdim[4]: 2 (199 files), 2.5 (1 file:\n"
     "sub-03/func/x.nii.gz)\"; five named, then how many others); on a tie\n"
     "for the most common, the files of every value\n",
     "diff"},
    {"severity", '\0', required_argument, TakeSeverity, "a LEVEL", "    --severity=LEVEL",
     "show the findings of LEVEL and above: error, warning or note (the\n"
     "default); the count on stderr says how many were not shown. The exit\n"
     "status is the same\n",
     "check fix page"},
    {"color", '\0', optional_argument, TakeColor, "", "    --color[=WHEN]",
     "colour the severity words: WHEN is auto (the default: only when\n"
     "standard output is a terminal and NO_COLOR is unset or empty), always\n"
     "(also when WHEN is left out) or never\n",
     "check"},
    {"no-progress", '\0', no_argument, TakeFlag<&TCliOptions::NoProgress>, "", "    --no-progress",
     "no progress line: a run that reads voxels (stats, check --data, page)\n"
     "shows one on standard error while it is a terminal, files and bytes\n"
     "done of the total, erased at the end\n",
     "show stats check page"},
    {"crlf", '\0', no_argument, TakeFlag<&TCliOptions::Crlf>, "", "    --crlf",
     "end lines with CR LF instead of LF\n", "show stats diff check fix set extensions"},
    {"recursive", 'r', no_argument, TakeFlag<&TCliOptions::Recursive>, "", "-r, --recursive",
     "search directory arguments for files ending in .hdr, .hdr.gz, .nii or\n"
     ".nii.gz (any case), in sorted order; links to directories are not\n"
     "followed. An s3:// folder is searched through its listing; an http(s)://\n"
     "one cannot be listed\n",
     "*"},
    {"files0-from", '\0', required_argument, TakeFiles0From, "a FILE", "    --files0-from=FILE",
     "read the names of the files from FILE (- for standard input), each\n"
     "ended by a NUL byte, as find -print0 writes them; no FILE operand\n"
     "then, and no name is taken as an option\n",
     "*"},
    {"jobs", 'j', required_argument, TakeJobs, "a number", "-j, --jobs N",
     "read N files at once (1 to 256, default 16): many reads in flight are\n"
     "served faster by disks and network shares, and of URLs N requests are\n"
     "in flight; the output is the same for every N\n",
     "*"},
    {"no-sign-request", '\0', no_argument, TakeFlag<&TCliOptions::NoSignRequest>, "",
     "    --no-sign-request",
     "send s3:// requests unsigned, as for a public bucket, even where\n"
     "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are set\n",
     "show info ls diff check stats page extensions"},
    {"annex-urls", '\0', no_argument, TakeFlag<&TCliOptions::AnnexUrls>, "", "    --annex-urls",
     "read a git-annex file whose content is not present by byte ranges from\n"
     "the first of its URLs that answers, as the repository's git-annex branch\n"
     "records them (the web remote's, an S3 special remote's public ones)\n",
     "show info ls diff check stats page extensions"},
    {"help", 'h', no_argument, TakeFlag<&TCliOptions::Help>, "", "-h, --help",
     "show this help and exit\n", "* help"},
    {"version", '\0', no_argument, TakeFlag<&TCliOptions::Version>, "", "    --version",
     "show the version and exit\n", "* help"},
};

// What getopt_long returns for a row's option: its letter, or for a long option alone a value
// past every character, by the row's place.
constexpr int kFirstLongOnlyId = 256;

// Letters lie below 256 and the other ids start there, so the two kinds cannot collide. The first
// row, --table, has no letter and gets 256, --json gets 257, while --jobs is 'j'.
constexpr int IdOf(std::size_t row) {
    return kOptions[row].Letter != '\0' ? kOptions[row].Letter
                                        : kFirstLongOnlyId + static_cast<int>(row);
}

constexpr int IdNamed(std::string_view name) {
    for (std::size_t row = 0; row < std::size(kOptions); ++row)
        if (kOptions[row].Name == name) return IdOf(row);
    // 0 can mean "no such row" because IdOf does not return it: a letter other than '\0' is not 0,
    // and the other ids start at 256.
    return 0;
}

constexpr int kNiftiId = IdNamed("nifti");
// AsksForNifti compares against this id. If the row were renamed without this check, the id would
// be 0, no option would match, and --set would quietly read Analyze names.
static_assert(kNiftiId != 0, "--set reads NIfTI names when the row named nifti is given");

// Goes through the words of each row's Commands. The empty lists of command options pass, as
// ForEachWord has nothing to visit in them.
constexpr bool RowsNameCommands() {
    for (const TOptionRow& row : kOptions)
        if (!ForEachWord(row.Commands, IsCommandWord)) return false;
    return true;
}
static_assert(RowsNameCommands(), "an option row names only commands of kCommandRows, or *");

// The options that a command line takes: those of its command, or every one when only options
// name the command.
class TOptionSet {
public:
    // Builds both of getopt_long's tables from the rows the command takes, so a refused option is
    // simply unknown to it. For the command set the short options become ":nrj:h": after the
    // leading ':', j needs an argument, and n, r and h have none.
    explicit TOptionSet(std::string_view command) : command_(command) {
        short_ = ":";
        for (std::size_t row = 0; row < std::size(kOptions); ++row) {
            if (!Takes(kOptions[row])) continue;
            // With a null flag pointer, getopt_long returns the last member itself, here the row's
            // id, instead of storing it somewhere.
            long_.push_back({kOptions[row].Name, kOptions[row].Argument, nullptr, IdOf(row)});
            if (kOptions[row].Letter == '\0') continue;
            short_.push_back(kOptions[row].Letter);
            // One colon marks a required argument and two an optional one, in getopt's notation.
            if (kOptions[row].Argument == required_argument) short_.push_back(':');
            if (kOptions[row].Argument == optional_argument) short_.append("::");
        }
        // getopt_long has no length parameter and stops at an entry of zeros, so this must be
        // added last.
        long_.push_back({nullptr, 0, nullptr, 0});
    }

    bool Takes(const TOptionRow& row) const { return CommandsTake(row.Commands, command_); }
    std::string_view Command() const { return command_; }
    // getopt_long's table; the leading ':' of the short options makes a missing argument come
    // back as ':', apart from an unknown option.
    const option* Long() const { return long_.data(); }
    const char* Short() const { return short_.c_str(); }
    bool HasShort(char letter) const { return short_.find(letter, 1) != std::string::npos; }

private:
    // Only a view: the text must outlive the set. The callers pass a name from the static command
    // table or an empty literal.
    std::string_view command_;
    std::vector<option> long_;
    std::string short_;
};

const TOptionRow* RowWithId(int id) {
    for (std::size_t row = 0; row < std::size(kOptions); ++row)
        if (IdOf(row) == id) return &kOptions[row];
    // Reached for ids that are no option's, such as 0. The main loop uses the result without a
    // test, which holds because there the id came from the tables built out of these same rows.
    return nullptr;
}

// The long options of `set` whose names start with `typed` ("--fi" without the dashes).
std::vector<std::string_view> LongOptionsStartingWith(std::string_view typed,
                                                      const TOptionSet& set) {
    // Follows getopt_long's rule that a long option may be shortened, so the messages can name
    // what the user may have meant. Only options the set takes are offered.
    std::vector<std::string_view> names;
    for (const TOptionRow& row : kOptions)
        if (set.Takes(row) && std::string_view(row.Name).starts_with(typed))
            names.emplace_back(row.Name);
    return names;
}

// An option that the program has but not the command given.
std::string NotOfCommand(std::string_view option, std::string_view command) {
    return "option " + QuotedName(option) + " does not apply to " + std::string(command) +
           " (nimbo-hdr help " + std::string(command) + ")";
}

// getopt_long's complaint about `argument`, in the words of GNU tools.
std::string LongOptionError(std::string_view argument, const TOptionSet& set) {
    // Cuts off the dashes and anything from '=' on: "--fi=x" gives "fi". Without '=' the length is
    // computed from npos and stays far larger than the text, so substr takes all that is left.
    const std::string_view typed = argument.substr(2, argument.find('=') - 2);
    const std::vector<std::string_view> names = LongOptionsStartingWith(typed, set);
    if (names.size() == 1 && argument.find('=') != std::string_view::npos)
        return "option '--" + std::string(names.front()) + "' doesn't allow an argument";
    // Looks again among all options when the command has none that fits. In "check --fields x"
    // nothing of check starts with "fields", but one option of the program does, so the message
    // says that --fields does not apply to check instead of calling it unrecognized. More than one
    // candidate is not guessed at.
    if (names.empty() && !set.Command().empty()) {
        const std::vector<std::string_view> all = LongOptionsStartingWith(typed, TOptionSet(""));
        if (all.size() == 1) return NotOfCommand("--" + std::string(all.front()), set.Command());
    }
    if (names.size() < 2) return "unrecognized option " + QuotedName(argument);
    std::string text = "option " + QuotedName(argument) + " is ambiguous; possibilities:";
    for (const std::string_view name : names) text += " '--" + std::string(name) + "'";
    return text;
}

// getopt_long names an unknown short option by its character; a long option given an argument
// it does not take by its value, which may be a short option's character too.
bool IsUnknownShortOption(int option, const TOptionSet& set) {
    // optopt is 0 after an unknown long option and an id of 256 or more for one without a letter.
    // For --recursive=x it is 'r', which looks like a short option; as the set does have r, the
    // error is known to be about the long form.
    return option > 0 && option < kFirstLongOnlyId && !set.HasShort(static_cast<char>(option));
}

std::string ShortOptionError(char letter, const TOptionSet& set) {
    // The set for the empty command holds every option, so this tells a letter that belongs to
    // another command from one that does not exist. "check -o" is told that -o does not apply to
    // check.
    if (!set.Command().empty() && TOptionSet("").HasShort(letter))
        return NotOfCommand(std::string("-") + letter, set.Command());
    return "invalid option -- " + QuotedName(std::string(1, letter));
}

// The option as it was given: "-j" clustered or alone, else by its long name.
std::string MissingArgumentError(int option, std::string_view given) {
    const TOptionRow* row = RowWithId(option);
    if (row == nullptr) return "option requires an argument";
    // In "-rj" without a number, the word does not start with two dashes, so the option is named
    // '-j'; "--jobs" alone gives '--jobs'. Options without a letter can only have been given by
    // their long name.
    const std::string named = row->Letter != '\0' && !given.starts_with("--")
                                  ? std::string("-") + row->Letter
                                  : "--" + std::string(row->Name);
    return "option '" + named + "' needs " + std::string(row->Needs);
}

// Whether --nifti stands among the options, read by getopt_long as the real pass reads them: so
// that a --set before it already takes NIfTI names.
bool AsksForNifti(std::vector<std::string> words, const TOptionSet& set) {
    // getopt_long reorders the pointers and may not see the caller's vector, so the words are
    // taken by value and the array is built from the copy. The main pass still finds its own words
    // in the order typed.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    // Both passes share getopt's global position. 0 makes glibc start afresh, including its hidden
    // state inside a cluster of short options, which 1 would not do.
    optind = 0;
    opterr = 0;
    bool nifti = false;
    // Errors come back as ':' or '?' and are skipped here, because the main pass will meet and
    // report them. Using getopt_long instead of a search for the word also finds abbreviations and
    // does not mistake an option's argument, as in "--fields --nifti", for the option.
    for (int option;
         (option = getopt_long(argc, argv.data(), set.Short(), set.Long(), nullptr)) != -1;)
        nifti = nifti || option == kNiftiId;
    return nifti;
}

// The command that a word names, else the one it is a slip away from, for "did you mean".
const TCommandRow* NearestCommand(std::string_view word) {
    // Short words get one slip and longer ones two, since with two changes a word of three or four
    // letters could become almost any command.
    const std::size_t mostSlips = word.size() <= 4 ? 1 : 2;
    const TCommandRow* nearest = nullptr;
    // Starts one above what is allowed, so a word too far from every name leaves the pointer null.
    // The strict comparison below keeps the earlier row when two are equally near.
    std::size_t fewest = mostSlips + 1;
    for (const TCommandRow& row : kCommandRows) {
        const std::size_t slips = EditDistance(word, row.Name);
        if (slips < fewest) {
            fewest = slips;
            nearest = &row;
        }
    }
    return nearest;
}

// A first operand that may be a command mistyped rather than a file: a plain word, without the
// '.' or '/' of a file's name.
bool LooksLikeCommand(std::string_view word) {
    return !word.empty() && word.find_first_of("./") == std::string_view::npos &&
           word.front() != '-';
}

// `set`'s leading operands that hold '=' are its assignments, up to the first that does not or
// to "--"; a '/' before the '=' makes a path of it.
std::size_t AssignmentCount(const std::vector<std::string>& operands, std::size_t beforeEnd) {
    // Counting stops at the first operand that is not an assignment, so a later name with '='
    // stays a file. Of "descrip=a/b", "scan.nii" and "x=y" only the first counts, its '/' coming
    // after the '='; "./x=y" has the '/' before it and is a file.
    std::size_t count = 0;
    const auto isAssignment = [](std::string_view operand) {
        const std::size_t equals = operand.find('=');
        return equals != std::string_view::npos &&
               operand.substr(0, equals).find('/') == std::string_view::npos;
    };
    while (count < std::min(operands.size(), beforeEnd) && isAssignment(operands[count])) ++count;
    return count;
}

// The help that a command line asks for: of its command, or of the topic that `help` names.
bool TakeHelpTopic(TParser& parser, const TCommandRow& command) {
    TCliOptions& options = parser.Options;
    if (options.Version && !options.Help) return true;  // COMMAND --version, help --version
    // Read before Help is overwritten on the next line; afterwards "help" and "help --help" could
    // not be told apart.
    const bool askedOfItself = options.Help;            // help --help
    options.Help = true;
    // "check --help" asks about check whatever files follow. "help --help" without a topic
    // describes the command help itself, while "help --help check" goes on to the topic check.
    if (command.ReadsFiles || (askedOfItself && options.Files.empty())) {
        options.HelpTopic = command.Name;
        return true;
    }
    if (options.Files.size() > 1)
        return parser.Fail("help takes one topic, not " + QuotedName(options.Files[1]));
    // Plain "help" leaves HelpTopic unset, which stands for the program's general help.
    if (options.Files.empty()) return true;
    const std::string& topic = options.Files.front();
    // "rules" is a topic without being a command, so it needs its own test beside the command
    // table.
    if (topic == "rules" || CommandNamed(topic) != nullptr) {
        options.HelpTopic = topic;
        return true;
    }
    std::string error = "no help on " + QuotedName(topic) + " (a command, or rules)";
    // The same nearness rule as for a mistyped command, but here it only adds a hint: the topic is
    // refused either way.
    if (const TCommandRow* nearest = NearestCommand(topic))
        error += "; did you mean " + QuotedName(nearest->Name) + "?";
    return parser.Fail(std::move(error));
}

}  // namespace

// A view of the static table, valid for the whole run, in the order in which help lists the
// commands.
std::span<const TCommandRow> CommandRows() {
    return kCommandRows;
}

// An exact match only, null when there is none; slips are the business of NearestCommand.
const TCommandRow* CommandNamed(std::string_view name) {
    for (const TCommandRow& row : kCommandRows)
        if (row.Name == name) return &row;
    return nullptr;
}

namespace {

// The command that the first argument names, or none: then the options alone name it. A word a
// slip away from a command is refused with the nearest, in `options.Error`.
const TCommandRow* CommandOf(const std::vector<std::string>& arguments, TCliOptions& options) {
    // Only the first argument can be a command. After an option, as in "-r check", the word check
    // is an ordinary operand, and the options alone name the command.
    if (arguments.empty() || !LooksLikeCommand(arguments.front())) return nullptr;
    const std::string& word = arguments.front();
    if (const TCommandRow* command = CommandNamed(word)) return command;
    // The guess turns a word like "inf" into an error that suggests info, instead of a report that
    // no such file exists. A file with such a name is still reachable as ./inf. A word far from
    // every command gives null without an error and is later taken as a file.
    if (const TCommandRow* nearest = NearestCommand(word))
        options.Error = "unknown command " + QuotedName(word) + "; did you mean " +
                        QuotedName(nearest->Name) + "? (a FILE of that name: ./" +
                        TableCell(word, TTextTarget::Terminal) + ")";
    return nullptr;
}

// How many of the operands stood before a "--" that ended the options, all of them when none
// did: getopt_long leaves that "--" just before the operands, and `given` holds the words in
// their order before it permuted them.
std::size_t OperandsBeforeEnd(const std::vector<char*>& argv, int first, int argc,
                              const std::vector<char*>& given) {
    // The word just before the first operand. It is "--" only if one ended the options, since
    // getopt_long moves that word in front of the operands.
    const auto end = static_cast<std::size_t>(first) - 1;
    if (first <= 1 || std::string_view(argv[end]) != "--")
        return static_cast<std::size_t>(argc - first);
    // Compares pointers, not text, so two operands that are spelt alike are kept apart. For "set
    // a=1 -- b=2 c.nii" the array ends as "--", a=1, b=2, c.nii; in the typed order only a=1 stood
    // before the "--", so the result is 1 and b=2 is a file.
    const auto endAt = std::find(given.begin(), given.end(), argv[end]);
    std::size_t before = 0;
    for (int at = first; at < argc; ++at)
        if (std::find(given.begin(), endAt, argv[std::size_t(at)]) != endAt) ++before;
    return before;
}

// set's leading operands that are assignments, taken out of the files.
bool TakeOperandAssignments(TParser& parser, std::size_t beforeEnd) {
    std::vector<std::string>& files = parser.Options.Files;
    const std::size_t count = AssignmentCount(files, beforeEnd);
    // Each goes through the same step as --set, with the same messages. Assignments given with
    // --set were applied while the options were read, so they come before these in the list of
    // edits.
    for (std::size_t at = 0; at < count; ++at)
        if (!TakeAssignment(parser, files[at].c_str())) return false;
    files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(count));
    // Tested after the operands were taken, and on both lists, so "set --set FIELD=VALUE FILE" is
    // complete without an assignment among the operands.
    if (parser.Options.Edits.empty() && parser.Options.NiftiEdits.empty())
        return parser.Fail("set needs a FIELD=VALUE");
    return true;
}

}  // namespace

// Does not throw or print on a usage error: Error is filled and the options are returned as far as
// they were read. It changes getopt's global variables, so two parses must not run at the same
// time.
TCliOptions ParseCliOptions(const std::vector<std::string>& arguments) {
    TCliOptions options;
    options.Arguments = arguments;
    const TCommandRow* command = CommandOf(arguments, options);
    if (!options.Error.empty()) return options;
    // getopt_long permutes its vector, so it gets copies.
    std::vector<std::string> words{"nimbo-hdr"};
    // getopt_long skips the first word as the program's name, which is why one was put in. The
    // command word is left out, as it would otherwise come back as an operand.
    words.insert(words.end(), arguments.begin() + (command != nullptr ? 1 : 0), arguments.end());
    std::vector<char*> argv;
    // The pointers go into the strings' own buffers, so words must neither grow nor change from
    // here until the function ends.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The typed order, saved before getopt_long moves the options in front of the operands.
    // OperandsBeforeEnd needs it to tell what stood before a "--".
    const std::vector<char*> given(argv);
    const int argc = static_cast<int>(words.size());

    const TOptionSet set(command != nullptr ? command->Name : "");
    TParser parser(options, AsksForNifti(words, set));
    if (command != nullptr) {
        options.CommandName = command->Name;
        // stats and show share the command Report; this flag from the row is all that sets them
        // apart. It must be set before Settle, which picks the statistics columns by it.
        options.Stats = command->Stats;
        // Report is left alone because it already means "none chosen". help is left out too: its
        // row carries Report only to fill the field.
        if (command->ReadsFiles && command->Command != TCommand::Report &&
            !parser.SetCommand(command->Command))
            return options;
    }
    optind = 0;  // start afresh, also for a second parse in one process
    opterr = 0;  // its complaints are ours to word and escape
    for (;;) {
        const int option = getopt_long(argc, argv.data(), set.Short(), set.Long(), nullptr);
        if (option == -1) break;
        // getopt_long has moved optind past the word it just finished, so this is the word an
        // error about a long option or a missing argument should quote.
        const std::string_view typed = argv[static_cast<std::size_t>(optind) - 1];
        bool taken = true;
        if (option == ':') {
            taken = parser.Fail(MissingArgumentError(optopt, typed));
        } else if (option == '?' && IsUnknownShortOption(optopt, set)) {
            // Tested before the general '?' case, because LongOptionError cuts two leading dashes
            // from the word and is meant for long options only.
            taken = parser.Fail(ShortOptionError(static_cast<char>(optopt), set));
        } else if (option == '?') {
            taken = parser.Fail(LongOptionError(typed, set));
        } else {
            // The row is found without a null test, as values other than ':' and '?' come from the
            // tables built out of kOptions. optarg is null when the option had no argument.
            taken = RowWithId(option)->Take(parser, optarg);
        }
        // The first bad option ends the parse, so Fail's text is not replaced by a later one.
        if (!taken) return options;
    }
    // By now getopt_long has moved the operands to the end of the array, in their typed order, so
    // options and files may be mixed on the line.
    for (int at = optind; at < argc; ++at) options.Files.emplace_back(argv[std::size_t(at)]);
    // Comes before the assignments and Settle, so that "set --help" needs neither a FIELD=VALUE
    // nor a FILE. The operands were at most a help topic and are cleared so that nobody reads them
    // as files; a failure is already in Error.
    if (command != nullptr && (options.Help || !command->ReadsFiles)) {
        TakeHelpTopic(parser, *command);
        options.Files.clear();
        return options;
    }
    // Must run before Settle: the assignments still stand among the files, and would count as a
    // FILE there.
    if (command != nullptr && command->Command == TCommand::Set &&
        !TakeOperandAssignments(parser, OperandsBeforeEnd(argv, optind, argc, given)))
        return options;
    // A line that only asks for help or the version has no files and would fail these checks.
    if (!options.Help && !options.Version) parser.Settle();
    return options;
}

// The command's name for messages written after the parse, in the form the user chose: "--fix" or
// "fix".
std::string CalledName(const TCliOptions& options) {
    return CalledAs(RowOf(options.Command), options);
}

std::string OptionsHelp(std::string_view command) {
    constexpr std::size_t kHelpColumn = 20;
    constexpr std::size_t kWidth = 79;
    std::string text;
    for (const TOptionRow& row : kOptions) {
        // The options that every file-reading command takes are listed once, in the general help.
        // A command's own help shows only what is particular to it, so rows that begin with "*"
        // are left out there.
        const bool shown =
            command.empty() ? row.Commands.starts_with("*")
                            : CommandsTake(row.Commands, command) && !row.Commands.starts_with("*");
        if (!shown) continue;
        std::string line = "  " + std::string(row.Label);
        // A label needs two spaces before the description. "-j, --jobs N" takes 14 columns with
        // its indent and is padded to 20 on the same line; "-o, --output-dir DIR" takes 22, so it
        // stands alone and the text starts on the next line at column 20.
        if (line.size() + 2 > kHelpColumn) line += "\n";
        line.resize(line.ends_with('\n') ? line.size() : kHelpColumn, ' ');
        if (line.ends_with('\n')) line.append(kHelpColumn, ' ');
        std::string words(row.Help);
        // The line breaks in the table only keep the source readable. They become spaces so that
        // Wrapped can break the text anew for the width left beside the labels, 59 columns; the
        // space from the last newline is removed first.
        std::replace(words.begin(), words.end(), '\n', ' ');
        while (words.ends_with(' ')) words.pop_back();
        text += line + Wrapped(words, kHelpColumn, kWidth - kHelpColumn) + "\n";
    }
    return text;
}
