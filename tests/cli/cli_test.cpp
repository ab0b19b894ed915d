/*
 * Tests for the command-line side of a tool that reads Analyze and NIfTI headers: what its options
 * parse to, and the exact text its reports, summaries and diffs give. Much of it is tables of
 * cases run through one loop, where SCOPED_TRACE or a label names the row that failed. The report
 * tests write a header image to a scratch folder, load it, and run a real writer into a temporary
 * file that is read back as one string. Expected output is spelled out byte by byte, so a
 * deliberate change of wording or layout has to be made here as well. The diff tests work on
 * headers built in memory and share one fixture.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>

#include "CheckCommand.h"
#include "CliOptions.h"
#include "DiffCommand.h"
#include "HeaderChecks.h"
#include "HeaderFixture.h"
#include "HelpText.h"
#include "JsonEmitter.h"
#include "NiftiView.h"
#include "ReportWriters.h"
#include "StatsColumns.h"
#include "WriterBasics.h"

namespace {

using fixture::HeaderImage;
using fixture::Order;

// One command line and what it should parse to. A row with a non-empty Error is a refusal, and its
// other members are then not compared.
struct OptionsCase {
    std::vector<std::string> arguments;
    TOutputFormat Format;
    bool Crlf;
    bool Recursive;
    std::vector<std::string> Files;
    // The whole message, matched exactly; empty means the arguments must be accepted.
    std::string Error;
};

// Checks the defaults as well as the flags: a lone file name gives Text with Crlf and Recursive
// off. The row with "--" before "--table" shows that what follows the double dash is a file name
// even when it looks like an option.
TEST(CliOptions, ParsesFlagsFilesAndErrors) {
    const OptionsCase cases[] = {
        {{"a.hdr"}, TOutputFormat::Text, false, false, {"a.hdr"}, ""},
        {{"--table", "--crlf", "a", "b"}, TOutputFormat::Table, true, false, {"a", "b"}, ""},
        {{"-r", "--json", "dir"}, TOutputFormat::Json, false, true, {"dir"}, ""},
        {{"--", "--table"}, TOutputFormat::Text, false, false, {"--table"}, ""},
        {{"--table", "--json", "a"},
         TOutputFormat::Table,
         false,
         false,
         {},
         "--table and --json exclude each other"},
        {{"--bogus", "a"}, TOutputFormat::Text, false, false, {}, "unrecognized option '--bogus'"},
        {{}, TOutputFormat::Text, false, false, {}, "no FILE given"},
    };
    for (const OptionsCase& c : cases) {
        const TCliOptions options = ParseCliOptions(c.arguments);
        // Stays in force until the end of this pass through the loop, so a failure below prints
        // the arguments that caused it.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(options.Error, c.Error);
        // After a refusal the other fields are left unchecked, so nothing may be built on what
        // they hold at that point.
        if (!c.Error.empty()) continue;
        EXPECT_EQ(options.Format, c.Format);
        EXPECT_EQ(options.Crlf, c.Crlf);
        EXPECT_EQ(options.Recursive, c.Recursive);
        EXPECT_EQ(options.Files, c.Files);
    }
    // Asking for help lifts the demand for a FILE, which an empty command line does not escape:
    // that one gets "no FILE given".
    EXPECT_TRUE(ParseCliOptions({"--help"}).Error.empty());
    // Here 0 is the mark for a refusal, not a number of jobs. The accepted range is 1 to 256 with
    // both ends tried: 256 passes, while 0, 257, "x" and a -j with nothing after it must all give
    // an error.
    const std::pair<std::vector<std::string>, unsigned> jobs[] = {
        {{"a"}, DefaultJobs},       {{"-j", "1", "a"}, 1}, {{"--jobs", "64", "a"}, 64},
        {{"--jobs=256", "a"}, 256}, {{"-j", "0", "a"}, 0}, {{"-j", "257", "a"}, 0},
        {{"-j", "x", "a"}, 0},      {{"a", "-j"}, 0}};
    for (const auto& [arguments, expected] : jobs) {
        const TCliOptions options = ParseCliOptions(arguments);
        SCOPED_TRACE(testing::PrintToString(arguments));
        // One comparison covers both directions: an expected 0 demands an error, and another
        // number demands none. The message is printed when the two disagree.
        EXPECT_EQ(options.Error.empty(), expected != 0) << options.Error;
        if (expected != 0) {
            EXPECT_EQ(options.Jobs, expected);
        }
    }
    // Checks the flag and not the Error; EachOptionSetsItsOwnField covers the rest of what
    // --version leaves behind.
    EXPECT_TRUE(ParseCliOptions({"--version"}).Version);
}

// One command line that may start with a command word. The defaults let a row stop at the last
// member it cares about, so {"check", "-r", "d"} gives just the command and its files.
struct CommandCase {
    std::vector<std::string> arguments;
    TCommand Command = TCommand::Report;
    std::vector<std::string> Files;
    std::string Error = {};
    bool Stats = false;
    // How many assignments were taken, not what they say: two for "dim.bitpix=8 hist.orient=1",
    // and none for a command that edits nothing.
    std::size_t Edits = 0;
    std::string HelpTopic = {};
};

// The first word names the command; its options are its rows' alone, the others refused by name.
TEST(CliOptions, Commands) {
    // The rows cover what decides whether a word is a command. "show -- check" and "./check" both
    // make check a file, "chek" is refused as a likely slip, and "scan01" is near to no command
    // and passes as a file. A refused option is named in full even when it was shortened, as
    // "--tab" is reported as '--table'.
    const CommandCase cases[] = {
        {{"check", "-r", "d"}, TCommand::Check, {"d"}},
        {{"stats", "a"}, TCommand::Report, {"a"}, "", true},
        {{"page", "a"}, TCommand::Html, {"a"}},
        {{"info", "--json", "a"}, TCommand::Info, {"a"}},
        {{"ls", "a", "b"}, TCommand::Ls, {"a", "b"}},
        {{"extensions", "--full", "--json", "a"}, TCommand::Extensions, {"a"}},
        {{"extensions", "--fields", "dim.*", "a"},
         TCommand::Extensions,
         {},
         "option '--fields' does not apply to extensions (nimbo-hdr help extensions)"},
        {{"check", "--full", "a"},
         TCommand::Check,
         {},
         "option '--full' does not apply to check (nimbo-hdr help check)"},
        {{"extension", "a"},
         TCommand::Report,
         {},
         "unknown command 'extension'; did you mean 'extensions'? (a FILE of that name: "
         "./extension)"},
        {{"show", "--", "check"}, TCommand::Report, {"check"}},
        {{"./check"}, TCommand::Report, {"./check"}},
        // A word a slip away from a command is one mistyped; any other word is a FILE.
        {{"chek", "a"},
         TCommand::Report,
         {},
         "unknown command 'chek'; did you mean 'check'? (a FILE of that name: ./chek)"},
        {{"scan01"}, TCommand::Report, {"scan01"}},
        {{"check", "--table", "a"},
         TCommand::Check,
         {},
         "option '--table' does not apply to check (nimbo-hdr help check)"},
        {{"check", "--tab", "a"},
         TCommand::Check,
         {},
         "option '--table' does not apply to check (nimbo-hdr help check)"},
        {{"info", "-n", "a"},
         TCommand::Info,
         {},
         "option '-n' does not apply to info (nimbo-hdr help info)"},
        // set's leading operands that hold '=' are its assignments, up to "--" or a path.
        {{"set", "dim.bitpix=8", "hist.orient=1", "a"}, TCommand::Set, {"a"}, "", false, 2},
        {{"set", "-n", "dim.bitpix=8", "--", "x=y.hdr"}, TCommand::Set, {"x=y.hdr"}, "", false, 1},
        {{"set", "dim.bitpix=8", "./x=y.hdr"}, TCommand::Set, {"./x=y.hdr"}, "", false, 1},
        {{"set", "--set", "dim.bitpix=8", "a"}, TCommand::Set, {"a"}, "", false, 1},
        {{"set", "a"}, TCommand::Set, {}, "set needs a FIELD=VALUE"},
        {{"set", "dim.bitpx=8", "a"},
         TCommand::Set,
         {},
         "unknown field 'dim.bitpx'; did you mean 'dim.bitpix'?"},
        {{"help"}, TCommand::Report, {}, "", false, 0, ""},
        {{"help", "fix"}, TCommand::Report, {}, "", false, 0, "fix"},
        {{"help", "rules"}, TCommand::Report, {}, "", false, 0, "rules"},
        {{"help", "--help"}, TCommand::Report, {}, "", false, 0, "help"},
        {{"diff", "-h"}, TCommand::Diff, {}, "", false, 0, "diff"},
        {{"help", "fx"},
         TCommand::Report,
         {},
         "no help on 'fx' (a command, or rules); did you mean 'fix'?"},
    };
    for (const CommandCase& c : cases) {
        const TCliOptions options = ParseCliOptions(c.arguments);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(options.Error, c.Error);
        // A refusal is judged by its text; the command, files and counts are compared for accepted
        // lines.
        if (!c.Error.empty()) continue;
        EXPECT_EQ(options.Command, c.Command);
        EXPECT_EQ(options.Files, c.Files);
        EXPECT_EQ(options.Stats, c.Stats);
        // Edits is compared by size, so this shows where the assignments end and the files begin.
        // With "--", "x=y.hdr" is a file although it holds '=', which leaves one edit.
        EXPECT_EQ(options.Edits.size(), c.Edits);
        EXPECT_EQ(options.HelpTopic, c.HelpTopic);
    }
}

// Options as getopt_long takes them, and its complaints in GNU's words with the names escaped.
TEST(CliOptions, GetoptConventions) {
    // Its defaults describe the plain result, one file "a" with the default jobs and no recursion,
    // so a row spells out just what its options change.
    struct Case {
        std::vector<std::string> arguments;
        std::string Error;
        unsigned Jobs = DefaultJobs;
        bool Recursive = false;
        std::vector<std::string> Files = {"a"};
    };
    // Short options may be joined and may carry their value, so "-rj4" is -r with -j 4. Options
    // may also follow files. A long name may be cut as far as it stays unique: "--tab" is enough,
    // while "--c" fits three options and is refused with the list of them. Control bytes in a bad
    // argument come back in caret form, ESC as ^[ and BEL as ^G, so the complaint can't drive the
    // terminal.
    const Case cases[] = {
        {{"-j4", "a"}, "", 4},
        {{"-rj4", "a"}, "", 4, true},
        {{"a", "-rj", "8"}, "", 8, true},
        {{"--jobs=2", "--recur", "a"}, "", 2, true},
        {{"--tab", "a"}, ""},
        {{"--", "-j4", "a"}, "", DefaultJobs, false, {"-j4", "a"}},
        {{"--c", "a"}, "option '--c' is ambiguous; possibilities: '--check' '--color' '--crlf'"},
        {{"--help=x", "a"}, "option '--help' doesn't allow an argument"},
        {{"-x", "a"}, "invalid option -- 'x'"},
        {{"-rx", "a"}, "invalid option -- 'x'"},
        {{"--jobs"}, "option '--jobs' needs a number"},
        {{"a", "-j"}, "option '-j' needs a number"},
        {{"-j", "\x1b[2J", "a"}, "invalid number of jobs '^[[2J' (1 to 256)"},
        {{"--\x1b]0;X\x07", "a"}, "unrecognized option '--^[]0;X^G'"},
        {{"--table", "--fields", "dim.\x1b]0;X\x07", "a"}, "unknown field 'dim.^[]0;X^G'"},
        {{"--table", "--fields", "dim.bit\x01pix", "a"},
         "unknown field 'dim.bit^Apix'; did you mean 'dim.bitpix'?"},
        {{"-", "a", "-"}, "standard input ('-') can be read only once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const TCliOptions options = ParseCliOptions(c.arguments);
        EXPECT_EQ(options.Error, c.Error);
        // The defaults of Case do not describe a refused line, so the comparisons below have to be
        // skipped for it.
        if (!c.Error.empty()) continue;
        EXPECT_EQ(options.Jobs, c.Jobs);
        EXPECT_EQ(options.Recursive, c.Recursive);
        EXPECT_EQ(options.Files, c.Files);
    }
}

// Covers --check in its option form. Table output is refused with it, while JSON, CRLF and
// recursion are kept.
TEST(CliOptions, CheckTakesJsonCrlfAndRecursionButNotTable) {
    const TCliOptions options = ParseCliOptions({"-r", "--check", "--json", "--crlf", "d"});
    EXPECT_EQ(options.Error, "");
    EXPECT_TRUE(options.Command == TCommand::Check && options.Recursive && options.Crlf);
    EXPECT_EQ(options.Format, TOutputFormat::Json);
    // The message puts --check first although --table was typed first, so its wording does not
    // follow the order of the arguments.
    EXPECT_EQ(ParseCliOptions({"--table", "--check", "a"}).Error,
              "--check and --table exclude each other");
    EXPECT_EQ(ParseCliOptions({"--check"}).Error, "no FILE given");
    // Behind "--" the word is a file name, so the command stays at its default, Report.
    EXPECT_EQ(ParseCliOptions({"--", "--check"}).Command, TCommand::Report);
}

// What an option may set, one "name=value" a line, so that a step that sets another option's field
// shows as the line that differs.
std::string Described(const TCliOptions& options) {
    // Enums are written as their numbers and edits as counts, which is enough to compare two
    // option sets. An option's field has to be written here for EachOptionSetsItsOwnField to
    // notice it changing. "(none)" keeps an optional that was never set apart from one set to an
    // empty string.
    std::ostringstream text;
    text << "command=" << int(options.Command) << "\nformat=" << int(options.Format)
         << "\ncrlf=" << options.Crlf << "\nrecursive=" << options.Recursive
         << "\nnifti=" << options.Nifti << "\nstats=" << options.Stats << "\ndata=" << options.Data
         << "\nradiological=" << options.Radiological << "\nsections=" << options.Sections
         << "\noutputDir=" << options.OutputDir.value_or("(none)")
         << "\nperPage=" << options.PerPage << "\nhelp=" << options.Help
         << "\nversion=" << options.Version << "\ndryRun=" << options.DryRun
         << "\njobs=" << options.Jobs << "\nfiles=" << testing::PrintToString(options.Files)
         << "\nfiles0From=" << options.Files0From.value_or("(none)")
         << "\nbackupSuffix=" << options.BackupSuffix.value_or("(none)")
         << "\nedits=" << options.Edits.size() << "\nniftiEdits=" << options.NiftiEdits.size()
         << "\nerror=" << options.Error << "\n";
    return text.str();
}

// Each option's row applies it to its own field and to no other, whichever name it is given by.
TEST(CliOptions, EachOptionSetsItsOwnField) {
    using Change = void (*)(TCliOptions&);
    // Pairs a command line with the change it should make to default options that already hold the
    // file "a". The lambdas capture nothing, which is what lets them convert to the plain function
    // pointer Change.
    const std::pair<std::vector<std::string>, Change> cases[] = {
        {{"--table", "a"}, [](TCliOptions& o) { o.Format = TOutputFormat::Table; }},
        {{"--json", "a"}, [](TCliOptions& o) { o.Format = TOutputFormat::Json; }},
        {{"--json-lines", "a"}, [](TCliOptions& o) { o.Format = TOutputFormat::JsonLines; }},
        {{"--diff", "a"},
         [](TCliOptions& o) {
             // The command stays recorded although the single file makes the line an error, so
             // both fields differ from the defaults.
             o.Command = TCommand::Diff;
             o.Error = "--diff needs two or more files";
         }},
        {{"--check", "a"}, [](TCliOptions& o) { o.Command = TCommand::Check; }},
        {{"--set", "dim.dim[1]=3", "a"},
         [](TCliOptions& o) {
             o.Command = TCommand::Set;
             // An empty edit will do, since Described writes only how many there are.
             o.Edits.resize(1);
         }},
        // --nifti after --set still makes it take a NIfTI name.
        {{"--set", "qform_code=1", "--nifti", "a"},
         [](TCliOptions& o) {
             o.Command = TCommand::Set;
             o.Nifti = true;
             // The edit lands in NiftiEdits and Edits stays empty, although --nifti comes after
             // --set. The name can therefore be settled only once the later options are known.
             o.NiftiEdits.resize(1);
         }},
        {{"--fix", "a"}, [](TCliOptions& o) { o.Command = TCommand::Fix; }},
        {{"--html", "a"}, [](TCliOptions& o) { o.Command = TCommand::Html; }},
        {{"--html", "--radiological", "a"},
         [](TCliOptions& o) {
             o.Command = TCommand::Html;
             o.Radiological = true;
         }},
        {{"--html", "--sections", "a"},
         [](TCliOptions& o) {
             o.Command = TCommand::Html;
             o.Sections = true;
         }},
        {{"--html", "-o", "out", "a"},
         [](TCliOptions& o) {
             o.Command = TCommand::Html;
             o.OutputDir = "out";
         }},
        {{"--html", "--output-dir=out", "--per-page", "7", "a"},
         [](TCliOptions& o) {
             o.Command = TCommand::Html;
             o.OutputDir = "out";
             // Both ways of giving a value appear in this row: joined by '=' for the folder, and
             // as the next word for the number.
             o.PerPage = 7;
         }},
        {{"--fix", "-n", "a"},
         [](TCliOptions& o) {
             o.Command = TCommand::Fix;
             o.DryRun = true;
         }},
        {{"--fix", "--dry", "a"},
         [](TCliOptions& o) {
             o.Command = TCommand::Fix;
             o.DryRun = true;
         }},
        {{"--fix", "--backup", "a"},
         [](TCliOptions& o) {
             o.Command = TCommand::Fix;
             // A bare --backup gives the suffix "~" and leaves the next word alone, so "a" is
             // still the file. Another suffix has to be joined with '=', as the next row does.
             o.BackupSuffix = "~";
         }},
        {{"--fix", "--backup=.old", "a"},
         [](TCliOptions& o) {
             o.Command = TCommand::Fix;
             o.BackupSuffix = ".old";
         }},
        {{"--nifti", "a"}, [](TCliOptions& o) { o.Nifti = true; }},
        {{"--stats", "a"}, [](TCliOptions& o) { o.Stats = true; }},
        {{"--check", "--data", "a"},
         [](TCliOptions& o) {
             o.Command = TCommand::Check;
             o.Data = true;
         }},
        {{"--crlf", "a"}, [](TCliOptions& o) { o.Crlf = true; }},
        {{"-r", "a"}, [](TCliOptions& o) { o.Recursive = true; }},
        {{"--recursive", "a"}, [](TCliOptions& o) { o.Recursive = true; }},
        {{"--files0-from=list"},
         [](TCliOptions& o) {
             // The names come from the list, so an empty Files is no error here, and the "a" that
             // the loop puts in has to be taken out.
             o.Files.clear();
             o.Files0From = "list";
         }},
        {{"-j3", "a"}, [](TCliOptions& o) { o.Jobs = 3; }},
        {{"--jo=5", "a"}, [](TCliOptions& o) { o.Jobs = 5; }},
        {{"-h"},
         [](TCliOptions& o) {
             o.Help = true;
             // No file was named, so the loop's "a" is removed; Error stays empty because help
             // needs no FILE.
             o.Files.clear();
         }},
        {{"--help"},
         [](TCliOptions& o) {
             o.Help = true;
             o.Files.clear();
         }},
        {{"--version"},
         [](TCliOptions& o) {
             o.Version = true;
             o.Files.clear();
         }},
    };
    for (const auto& [arguments, change] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        TCliOptions expected;
        // Most rows name the one file "a", so it is set before the change runs; a row without a
        // file clears it again. Setting it afterwards would undo that.
        expected.Files = {"a"};
        change(expected);
        // Comparing the two texts, not single fields, is what catches an option that also touches
        // a field it should leave alone.
        EXPECT_EQ(Described(ParseCliOptions(arguments)), Described(expected));
    }
}

TEST(CheckSummary, CountsInSingularAndPlural) {
    // The counts stand in the order files, errors, warnings, notes, files with findings. So {5, 0,
    // 2, 3, 1} reads as 5 files, 0 errors, 2 warnings in 1 file, then 3 notes. The "in N files"
    // part is dropped when that last count is 0, even if there is a note, and the notes are
    // dropped when there are none. One takes the singular, zero the plural.
    const std::pair<TCheckCounts, std::string> cases[] = {
        {{12, 2, 1, 0, 2}, "checked 12 files: 2 errors, 1 warning in 2 files"},
        {{1, 1, 0, 0, 1}, "checked 1 file: 1 error, 0 warnings in 1 file"},
        {{3, 0, 0, 0, 0}, "checked 3 files: 0 errors, 0 warnings"},
        {{2, 0, 0, 1, 0}, "checked 2 files: 0 errors, 0 warnings; 1 note"},
        {{5, 0, 2, 3, 1}, "checked 5 files: 0 errors, 2 warnings in 1 file; 3 notes"},
        {{0, 0, 0, 0, 0}, "checked 0 files: 0 errors, 0 warnings"},
    };
    for (const auto& [counts, text] : cases) EXPECT_EQ(CheckSummaryText(counts), text);
}

TEST(CheckHelp, ListsEveryRuleOnceWithItsSeverity) {
    const std::string help = CheckRulesHelp();
    // The first character of the rule list is left out of the search, so the "rules" topic must
    // hold the list from its second character on.
    ASSERT_NE(HelpText("rules").find(help.substr(1)), std::string::npos);
    for (const TCheckRule& rule : HeaderCheckRules()) {
        // The newline and indent before the id and the space after it make this match a whole
        // entry. Without them an id that begins another id, or one mentioned in a sentence, could
        // be found instead.
        const std::string line = "\n  " + std::string(rule.Id) + " ";
        ASSERT_NE(help.find(line), std::string::npos) << rule.Id;
        // The first and the last match being at the same place proves that there is just one.
        EXPECT_EQ(help.find(line), help.rfind(line)) << rule.Id;
        // The search starts at the rule's own entry, so a severity printed for an earlier rule
        // can't satisfy it.
        EXPECT_NE(help.find(std::string(rule.Severity) + ": ", help.find(line)), std::string::npos);
    }
}

// One command line with the fields it should select. Left out, Fields is the whole catalogue,
// which is what a line without --fields must give.
struct FieldsAndDiffCase {
    std::vector<std::string> arguments;
    std::string Error;
    TCommand Command = TCommand::Report;
    TFieldIndexes Fields = AllFieldIndexes();
};

TEST(CliOptions, FieldsAndDiff) {
    // The chosen indexes come out in catalogue order, whatever order the names were given in and
    // however many --fields there were: dim.dim[2], dim.dim[1] and key.sizeof_hdr give {0, 8, 9}.
    // A pattern such as dim.pixdim* takes the eight elements, 21 to 28. A lone file is refused for
    // --diff, but not with -r, where the number of files is not known yet.
    const FieldsAndDiffCase cases[] = {
        {{"--diff", "a", "b"}, "", TCommand::Diff},
        {{"--diff", "-r", "study"}, "", TCommand::Diff},  // two or more files may come from -r
        {{"--diff", "--json", "--fields", "hist.orient", "a", "b"}, "", TCommand::Diff, {41}},
        {{"--table", "--fields", "dim.dim[2],dim.dim[1]", "--fields=key.sizeof_hdr", "a"},
         "",
         TCommand::Report,
         {0, 8, 9}},
        {{"--json", "--fields=dim.pixdim*", "a"},
         "",
         TCommand::Report,
         {21, 22, 23, 24, 25, 26, 27, 28}},
        {{"--", "--fields", "a"}, ""},  // a file named --fields
        {{"--diff", "a"}, "--diff needs two or more files"},
        {{"--diff", "--table", "a", "b"}, "--diff and --table exclude each other"},
        {{"--fields", "hist.orient", "a"},
         "--fields needs --table, --json or --diff (the default text shows every field, all 61 of "
         "an Analyze header, 66 of a NIfTI-1 header and all 60 of a NIfTI-2 one)"},
        // Under --nifti the default text shows the fields of each file's own catalogue.
        {{"--nifti", "--fields", "qform_code", "a"},
         "--fields needs --table, --json or --diff (the default text shows every field, all 66 "
         "of a NIfTI-1 header and all 60 of a NIfTI-2 one)"},
        {{"a", "--table", "--fields"}, "option '--fields' needs a LIST"},
        {{"--table", "--fields", "dim.pixdm[1]", "a"},
         "unknown field 'dim.pixdm[1]'; did you mean 'dim.pixdim[1]'?"},
        {{"--diff", "--help"}, "", TCommand::Diff},
        {{"--check", "--diff", "a", "b"}, "--check and --diff exclude each other"},
        {{"--check", "--fields", "hist.orient", "a"}, "--fields does not apply to --check"},
    };
    for (const FieldsAndDiffCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const TCliOptions options = ParseCliOptions(c.arguments);
        EXPECT_EQ(options.Error, c.Error);
        if (!c.Error.empty()) continue;
        EXPECT_EQ(options.Command, c.Command);
        // Compares the whole list, so a missing, doubled or misplaced index fails.
        EXPECT_EQ(options.Fields, c.Fields);
    }
}

// Covers which options go with --html. A complaint uses the long name, so a bad -o is reported as
// --output-dir.
TEST(CliOptions, Html) {
    // An empty message marks an accepted line. The images per page run from 1 to 100000: the upper
    // bound passes, while 0, 100001 and "5x", a number with something after it, are refused.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--html", "-r", "-j", "4", "--radiological", "study"}, ""},
        {{"--radiological", "a"}, "--radiological applies to --html only"},
        {{"--check", "--radiological", "a"}, "--radiological applies to --html only"},
        {{"--html", "--check", "a"}, "--html and --check exclude each other"},
        {{"--html", "--json", "a"}, "--html and --json exclude each other"},
        {{"--html", "--crlf", "a"}, "--crlf does not apply to --html"},
        {{"--html", "--stats", "a"}, "--stats does not apply to --html"},
        {{"--html", "--fields", "hist.*", "a"}, "--fields does not apply to --html"},
        {{"--html", "--radiological", "--sections", "-o", "out", "--per-page", "100000", "a"}, ""},
        {{"--check", "--sections", "a"}, "--sections applies to --html only"},
        {{"--check", "-o", "out", "a"}, "--output-dir applies to --html only"},
        {{"--html", "--per-page", "3", "a"}, "--per-page needs --output-dir"},
        {{"--html", "-o", "", "a"}, "invalid folder '' for --output-dir"},
        {{"--html", "-o", "out", "--per-page", "0", "a"},
         "invalid number of images per page '0' (1 to 100000)"},
        {{"--html", "-o", "out", "--per-page", "100001", "a"},
         "invalid number of images per page '100001' (1 to 100000)"},
        {{"--html", "-o", "out", "--per-page", "5x", "a"},
         "invalid number of images per page '5x' (1 to 100000)"},
    };
    for (const auto& [arguments, error] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const TCliOptions options = ParseCliOptions(arguments);
        EXPECT_EQ(options.Error, error);
        if (error.empty()) {
            // Radiological can be demanded of every accepted row because both of them pass
            // --radiological; a new accepted row without it would fail here.
            EXPECT_TRUE(options.Command == TCommand::Html && options.Radiological);
        }
    }
}

// Covers --extensions and the options that belong to it or clash with it.
TEST(CliOptions, Extensions) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--extensions", "--full", "--json-lines", "-r", "study"}, ""},
        {{"--full", "a"}, "--full applies to --extensions only"},
        {{"--check", "--full", "a"}, "--full applies to --extensions only"},
        {{"--extensions", "--check", "a"}, "--extensions and --check exclude each other"},
        {{"--extensions", "--fields", "hist.*", "a"}, "--fields does not apply to --extensions"},
        {{"--extensions", "--stats", "a"}, "--stats does not apply to --extensions"},
        {{"--extensions", "--dry-run", "a"}, "--dry-run applies to --set and --fix only"},
    };
    for (const auto& [arguments, error] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const TCliOptions options = ParseCliOptions(arguments);
        EXPECT_EQ(options.Error, error);
        if (error.empty()) {
            // There is one accepted row, and this expects exactly what it passes: --extensions,
            // --full and --json-lines. Another accepted row would need the same three.
            EXPECT_TRUE(options.Command == TCommand::Extensions && options.Full &&
                        options.Format == TOutputFormat::JsonLines);
        }
    }
}

// A cell must not hold a tab or a line end, or a row would break apart, and the backslash is
// doubled so that the escapes can be read back. In the path case the byte E9 stands before C3,
// which can't continue it, so it alone becomes \xE9, while C3 A9 is valid UTF-8 and stays.
TEST(TableCell, EscapesWhatWouldBreakTheLine) {
    EXPECT_EQ(TableCell("a\tb\r\nc\\d"), "a\\tb\\r\\nc\\\\d");
    // Leading spaces are kept: a cell is escaped, not trimmed.
    EXPECT_EQ(TableCell("   1.50000"), "   1.50000");
    // A path that is not UTF-8 keeps its bytes in a form that reads back.
    EXPECT_EQ(TableCell("caf\xE9\xC3\xA9.hdr"), "caf\\xE9\xC3\xA9.hdr");
}

TEST(TerminalText, ControlsAreShownNotObeyed) {
    const std::pair<std::string, std::string> cases[] = {
        {"\x1B]2;owned\x07", "^[]2;owned^G"},
        {"a\tb\x7F", "a^Ib^?"},
        {"\xC2\x9B"
         "31m",
         "M-^[31m"},  // U+009B, the one-byte CSI
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        // The bidirectional controls, at their ends, and their neighbours, which are shown.
        {"sub-01_T1w_\xE2\x80\xAEzg.iin.nii", "sub-01_T1w_\\u202Ezg.iin.nii"},
        {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "\\u202A\\u2066\\u2069"},
        {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        {"cut \xE2\x80", "cut \xE2\x80"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(Visible(text, TTextTarget::Terminal), shown);
        // The same text bound for a pipe must pass unchanged, so scripts get the real bytes.
        EXPECT_EQ(Visible(text, TTextTarget::Pipe), text);
    }
    // Both escapes apply in one cell: the tab takes the table's \t and not ^I, and ESC takes the
    // caret form.
    EXPECT_EQ(TableCell("\x1B[2J\t", TTextTarget::Terminal), "^[[2J\\t");
}

TEST(JsonText, StringsAreValidJson) {
    EXPECT_EQ(JsonString("plain"), "\"plain\"");
    // The input holds a backslash followed by the letter t and then a real tab. They must come out
    // as \\t and \t, which a reader can tell apart.
    EXPECT_EQ(JsonString("q\"b\\t\tn\n\x01"), "\"q\\\"b\\\\t\\tn\\n\\u0001\"");
    EXPECT_EQ(JsonString("caf\xC3\xA9 \xE2\x82\xAC"), "\"caf\xC3\xA9 \xE2\x82\xAC\"");
    // Bytes that are not UTF-8 (a Latin-1 path, a stray continuation, an overlong form) become
    // lone surrogates that give the bytes back.
    EXPECT_EQ(JsonString("caf\xE9"), "\"caf\\udce9\"");
    EXPECT_EQ(JsonString("\x80x\xC0\xAF"), "\"\\udc80x\\udcc0\\udcaf\"");
}

// The layouts the writers build on: the emitter owns every comma, colon and space, so a
// writer that skips one of them or doubles it shows here first.
TEST(JsonEmitter, PutsTheSeparatorsAndLinesWhereAsked) {
    // A label for the failure message, the calls to make, and the text they must leave. In the
    // first row the outer object is never closed, so its expected text rightly ends without the
    // last brace.
    const struct {
        const char* label;
        std::function<void(TJsonEmitter&)> emit;
        std::string made;
    } cases[] = {
        {"empty containers",
         [](TJsonEmitter& j) { j.Object().Key("a").Array().Close().Key("b").Object().Close(); },
         "{\"a\": [], \"b\": {}"},
        {"inline elements",
         [](TJsonEmitter& j) { j.Array().Integer(-3).Null().Bool(true).String("x").Close(); },
         "[-3, null, true, \"x\"]"},
        {"lined array, empty",
         [](TJsonEmitter& j) { j.Object().Key("f").LinedArray(4).Close().Close(); }, "{\"f\": []}"},
        {"lined array closed on its line even when empty",
         [](TJsonEmitter& j) { j.Object().Key("f").LinedArray(4, true).Close().Close(); },
         "{\"f\": [\r\n  ]}"},
        {"lined array of objects",
         [](TJsonEmitter& j) {
             // The 4 is the indent of the elements; the closing bracket goes two columns back. The
             // comma and line break between the two objects come from the emitter, not from these
             // calls.
             j.LinedArray(4).Object().Key("i").Integer(0).Close();
             j.Object().Key("i").Integer(1).Close().Close();
         },
         "[\r\n    {\"i\": 0},\r\n    {\"i\": 1}\r\n  ]"},
        {"a member on a line of its own",
         [](TJsonEmitter& j) {
             // Break(3) puts the next member under the first one, since two spaces and the brace
             // take up three columns. A missing integer and an empty string both come out as null
             // here.
             j.Indent(2).Object().Key("a").Integer(1).Break(3).Key("b").OptionalInteger({});
             j.Key("c").StringOrNull("").Close();
         },
         "  {\"a\": 1,\r\n   \"b\": null, \"c\": null}"},
        {"path bytes that are not UTF-8 as lone surrogates, in keys too",
         [](TJsonEmitter& j) { j.Object().Key("caf\xE9").String("\x80x").Close(); },
         "{\"caf\\udce9\": \"\\udc80x\"}"},
        {"numbers as the shortest decimals",
         [](TJsonEmitter& j) { j.Array().Double(0.1).Double(-0.0).Double(1.0 / 0.0).Close(); },
         "[0.1, -0.0, null]"},
    };
    for (const auto& c : cases) {
        std::string text;
        // The emitter appends to text and uses the line end given here. With CRLF, a line break
        // written as a fixed "\n" would show up as a mismatch.
        TJsonEmitter json(text, "\r\n");
        c.emit(json);
        EXPECT_EQ(text, c.made) << c.label;
    }
    // Members added later to an object left open: a comma first, then the closing brace.
    std::string text = "{\"a\": 1";
    // The emitter is told that the object already has a member, which is why Key starts with a
    // comma and Close writes the brace of an object this emitter did not open.
    TJsonEmitter::InOpenObject(text, "\n").Key("stats").Null().Close();
    EXPECT_EQ(text, "{\"a\": 1, \"stats\": null}");
}

// Takes the field by its catalogue index and gives the text a JSON report would show for its
// value, so the tests can check one number without a whole report.
std::string Number(const TAnalyzeHeaderLoader& loader, std::int32_t index) {
    return JsonNumber(loader.GetFieldValue(index));
}

// What a writer sends to a file descriptor, read back.
class CapturedOutput {
public:
    // The temporary file is opened first and its descriptor handed to the output, so writes go
    // straight to the descriptor and the stream is used just for reading back.
    CapturedOutput() : file_(std::tmpfile()), out_(fileno(file_)) {}
    ~CapturedOutput() { std::fclose(file_); }
    TCheckedOutput& Out() { return out_; }
    // Flushes first, because text still held by the output would be missing from the file. Stream
    // and descriptor share one file position, so the rewind is needed to read from the start and
    // not from where the writes ended.
    std::string Text() {
        out_.Flush();
        std::string text;
        std::rewind(file_);
        // c is an int so that a 0xFF byte in the output is not mistaken for EOF.
        for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }

private:
    // Has to be declared before out_: members are initialized in this order, and out_ is built
    // from this file's descriptor.
    std::FILE* file_;
    TCheckedOutput out_;
};

// The parameter is the byte order the header image is written in, so each test of this suite runs
// for little and for big endian with the same expected values.
class ReportTest : public testing::TestWithParam<Order> {
protected:
    // The file name is fixed, so a second call in the same test replaces the first image on disk.
    // Written reads the file again through the loader's FilePath, so load and report one image
    // before making the next.
    TAnalyzeHeaderLoader Load(const HeaderImage& image) {
        TAnalyzeHeaderLoader loader;
        loader.LoadFromFile(dir.Write("h.hdr", image));
        return loader;
    }
    // The writer's output for the files, each read as the walk reads it.
    static std::string Written(const TCliOptions& options, const std::vector<std::string>& files) {
        CapturedOutput out;
        // Given the options, this picks the writer, so the tests go through the same choice of
        // table or JSON as a caller with those options.
        const auto writer = MakeReportWriter(options, out.Out(), {});
        writer->Begin();
        for (const std::string& path : files) {
            TWalkItem item;
            item.Path = path;
            item.Read = ReadHeaderFile(path);
            // Prepare comes before Emit for each item, and the items lie between one Begin and one
            // End, which write what stands around them, such as the brackets of the JSON array.
            writer->Prepare(item);
            writer->Emit(item);
        }
        writer->End(0);
        return out.Text();
    }
    // Skips the parser: the tests set the format and the field indexes directly, and the other
    // options keep their defaults.
    static TCliOptions Options(TOutputFormat format, TFieldIndexes fields = AllFieldIndexes()) {
        TCliOptions options;
        options.Format = format;
        options.Fields = std::move(fields);
        return options;
    }
    fixture::ScratchDir dir;
};

// The byte offsets below and the indexes in the checks name the same fields: 40 is index 7, 80 to
// 92 are 22 to 25, and 252 is 41.
TEST_P(ReportTest, JsonNumbers) {
    HeaderImage image(GetParam());
    image.SetInt16(40, -3)
        .SetSingle(80, 0.1f)
        .SetSingle(84, -0.0f)
        .SetBytes(88, {0x7F, 0xC0, 0, 0})
        .SetBytes(252, {200})
        .SetSingle(92, 1e20f);
    // SetBytes writes the bytes as they are given, so the NaN has to be reversed by hand for
    // little endian. The setters for numbers take care of the order themselves.
    if (GetParam() == Order::Little) image.SetBytes(88, {0, 0, 0xC0, 0x7F});
    const TAnalyzeHeaderLoader loader = Load(image);
    EXPECT_EQ(Number(loader, 0), "348");
    EXPECT_EQ(Number(loader, 7), "-3");
    // The value is a float, and 0.1 is the shortest decimal that gives that float back. Widened to
    // a double first, it would print as 0.10000000149011612.
    EXPECT_EQ(Number(loader, 22), "0.1");
    EXPECT_EQ(Number(loader, 23), "-0.0");  // not the integer 0 to a JSON reader
    EXPECT_EQ(Number(loader, 24), "null");  // NaN
    EXPECT_EQ(Number(loader, 25), "1e+20");
    // The byte is read as unsigned; as a signed char, 200 would show as -56.
    EXPECT_EQ(Number(loader, 41), "200");
}

TEST_P(ReportTest, TableKeepsEveryFileOnOneLine) {
    HeaderImage image(GetParam());
    // The length, 13, is given because the text has a NUL in it: a plain literal would stop there,
    // and "hidden" would never reach the header. Value 4 at offset 70 gives the data type cell
    // checked below.
    image.SetChars(148, std::string("a\tb\xE9\\c\0hidden", 13)).SetInt16(70, 4);
    const TAnalyzeHeaderLoader loader = Load(image);
    std::istringstream lines(Written(Options(TOutputFormat::Table), {loader.FilePath}));
    std::string header, row, extra;
    std::getline(lines, header);
    std::getline(lines, row);
    // A third line would mean that a tab or line end in the header's text had broken the row.
    EXPECT_FALSE(std::getline(lines, extra));
    std::string fileColumns;
    for (const TFileColumn& column : FileColumns().first(TableFileColumnCount()))
        fileColumns.append(column.Name).append("\t");
    EXPECT_TRUE(header.starts_with(fileColumns + "key.sizeof_hdr\tkey.data_type\t"));
    EXPECT_TRUE(header.ends_with("\thist.smin"));
    // There is one tab fewer than there are columns: five file columns and 61 fields make 66
    // columns and 65 tabs. The row must have as many as the header line, so an unescaped tab in a
    // value would be counted.
    const auto tabs = static_cast<std::ptrdiff_t>(TableFileColumnCount()) + AnalyzeFieldCount - 1;
    EXPECT_EQ(std::count(header.begin(), header.end(), '\t'), tabs);
    EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), tabs);
    const std::string layout = GetParam() == Order::Little ? "LilEndian" : "BigEndian";
    // Takes the row up to the first field, sizeof_hdr, whose value is 348; what comes before it is
    // the file columns alone.
    EXPECT_EQ(row.substr(0, row.find("\t348")),
              loader.FilePath + "\tOK\t" + layout + "\tanalyze\tfalse");
    EXPECT_NE(row.find("\t4 = Int-16\t"), std::string::npos);
    // Text inside a header is taken as Latin-1, so the byte E9 becomes the UTF-8 pair C3 A9. In a
    // path the same byte would be written as \xE9.
    EXPECT_NE(row.find("\ta\\tb\xC3\xA9\\\\c\t"), std::string::npos);  // UTF-8, escaped, cut at NUL
}

TEST_P(ReportTest, JsonHasOneObjectPerFileWithAllFields) {
    const TAnalyzeHeaderLoader loader = Load(HeaderImage(GetParam()));
    // The same file is given twice, which is enough to make the writer separate two objects.
    const std::string text =
        Written(Options(TOutputFormat::Json), {loader.FilePath, loader.FilePath});
    EXPECT_EQ(text.front(), '[');
    EXPECT_EQ(text.substr(text.size() - 3), "\n]\n");
    std::size_t objects = 0, fields = 0;
    // Counts one match per file object. The ++at moves past the match just found; without it the
    // search would find the same one for ever.
    for (std::size_t at = 0; (at = text.find("\"file_size\": 348", at)) != std::string::npos; ++at)
        ++objects;
    for (std::size_t at = 0; (at = text.find("{\"index\": ", at)) != std::string::npos; ++at)
        ++fields;
    EXPECT_EQ(objects, 2u);
    // Two files with the 61 fields of an Analyze header each.
    EXPECT_EQ(fields, 122u);
    // An empty text field still has its value, as an empty string, and "---" as its note.
    EXPECT_NE(text.find("\"type\": \"char[80]\", \"value\": \"\", \"note\": \"---\"}"),
              std::string::npos);
}

// Uses indexes 18 and 41, set to 4 and 2, so that both the number and its meaning can be seen in
// the table cells.
TEST_P(ReportTest, ChosenFieldsOnlyInCatalogueOrder) {
    HeaderImage image(GetParam());
    image.SetInt16(70, 4).SetBytes(252, {2});
    const TAnalyzeHeaderLoader loader = Load(image);
    const std::string layout = GetParam() == Order::Little ? "LilEndian" : "BigEndian";
    // The first line in full, as scripts read it: any change of the file columns shows here.
    EXPECT_EQ(Written(Options(TOutputFormat::Table, {18, 41}), {loader.FilePath}),
              "path\tstatus\tlayout\tformat\tcompressed\tdim.datatype\thist.orient\n" +
                  loader.FilePath + "\tOK\t" + layout +
                  "\tanalyze\tfalse\t4 = Int-16\t2 = Sagittal unflipped\n");

    const std::string text = Written(Options(TOutputFormat::Json, {18, 41}), {loader.FilePath});
    // The first field must follow the opening bracket on a line of its own, and the next check
    // wants the second one on the line after it.
    EXPECT_NE(text.find("\"fields\": [\n    {\"index\": 18, \"name\": \"dim.datatype\""),
              std::string::npos);
    EXPECT_NE(text.find("},\n    {\"index\": 41, \"name\": \"hist.orient\""), std::string::npos);
    // The file's object, its two fields', and the values by name of the same two.
    EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 4);
    // The same two values appear again by name, as bare numbers, and the two braces close the
    // values and then the file's object.
    EXPECT_NE(text.find("], \"values\": {\"dim.datatype\": 4, \"hist.orient\": 2}}"),
              std::string::npos);
}

TEST_P(ReportTest, JsonObjectsBeginWithTheFileColumns) {
    const TAnalyzeHeaderLoader loader = Load(HeaderImage(GetParam()));
    const std::string layout = GetParam() == Order::Little ? "LilEndian" : "BigEndian";
    // The path goes into the expected text as it is, which holds as long as the scratch folder's
    // path has nothing JSON must escape.
    const std::string start = "  {\"path\": \"" + loader.FilePath + "\", \"status\": \"OK\", " +
                              "\"layout\": \"" + layout + "\", \"format\": \"analyze\", " +
                              "\"compressed\": false";
    const struct {
        TJsonFileObject object;
        std::string begins;
    } cases[] = {
        {TJsonFileObject::Findings, start},
        {TJsonFileObject::Report, start + ", \"file_size\": 348"},
    };
    // The object is left open in both cases, so the text ends without a brace and the caller adds
    // its own members. Findings stops after "compressed", and Report goes on with the file size.
    for (const auto& c : cases) {
        std::string text;
        TJsonEmitter json(text);
        AppendJsonFileStart(json, loader, c.object);
        EXPECT_EQ(text, c.begins);
    }
}

INSTANTIATE_TEST_SUITE_P(BothOrders, ReportTest, testing::Values(Order::Little, Order::Big),
                         [](const auto& info) {
                             // GoogleTest appends this to the test's name, so it may hold only
                             // letters and digits and must differ between the two orders.
                             return info.param == Order::Little ? "Little" : "Big";
                         });

// --fields with --stats reads a list against the catalogue's names followed by the statistics',
// whichever names it is given.
TEST(StatsColumns, FieldNamesWithStatsFollowTheNamesGiven) {
    // A copy of the NIfTI names held in other memory. With the two made-up names it shows that the
    // result depends on the names passed in, not on recognizing a known catalogue.
    const std::vector<std::string_view> niftiCopy(NiftiColumnNames().begin(),
                                                  NiftiColumnNames().end());
    const std::vector<std::string_view> two{"a", "b"};
    for (const TFieldNames names :
         {AnalyzeFieldNames(), NiftiColumnNames(), TFieldNames(niftiCopy), TFieldNames(two)}) {
        const std::vector<std::string_view> joined = FieldNamesWithStats(names);
        // Has to be an ASSERT: the lines below compare and index on the strength of this size, and
        // would read past the end of a shorter result.
        ASSERT_EQ(joined.size(), names.size() + std::size(StatsTable));
        EXPECT_TRUE(std::equal(names.begin(), names.end(), joined.begin()));
        // The statistics begin right after the last field name, so a statistic's index is the
        // number of names plus its row in StatsTable.
        EXPECT_EQ(joined[names.size()], "stats.voxels");
        EXPECT_EQ(joined.back(), "qc.nonsteady");
    }
}

// A row can get its value from any of three members. One that sets none of them would be a column
// with nothing to fill it.
TEST(StatsColumns, EveryStatisticHasAValue) {
    for (const TStatsColumn& row : StatsTable)
        EXPECT_TRUE(row.Count != nullptr || row.Raw != nullptr || row.Value != nullptr) << row.Name;
}

// In 348 zero bytes the header size reads as 0 in either byte order, so nothing tells which one
// the file uses. A number of several bytes is then given as null and not as a guess.
TEST(JsonNumbers, UnknownByteOrderGivesNull) {
    fixture::ScratchDir dir;
    TAnalyzeHeaderLoader loader;
    loader.LoadFromFile(dir.Write("zero.hdr", std::string(348, '\0')));
    ASSERT_EQ(loader.Layout, TMemoryLayout::None);
    EXPECT_EQ(Number(loader, 0), "null");
    EXPECT_EQ(Number(loader, 41), "0");  // one byte needs no byte order
}

// Three headers: the second differs in a char field with a control in it, the third did not
// load; written as the table and as JSON.
class DiffOutputTest : public testing::Test {
protected:
    // Builds the differences that both tests read. The second image differs from the first at
    // offsets 42 and 148, and the third header has a status and nothing else. That gives three
    // rows: status, dim.dim[1] and hist.descrip.
    DiffOutputTest() {
        HeaderImage image(Order::Little);
        HeaderImage other(Order::Little);
        other.SetInt16(42, 7).SetChars(148, "a\tb\x1B");
        headers = {Compared(image), Compared(other), {TLoadStatus::Error}};
        rows = DiffHeaders(headers, AllFieldIndexes());
    }
    // The layout is fixed as little endian, so the image passed in must have been built with
    // Order::Little or its numbers would be read the wrong way round.
    static TComparedHeader Compared(const HeaderImage& image) {
        return {TLoadStatus::OK, TMemoryLayout::LilEndian, image.Bytes()};
    }
    // Writes the head and then the rows it is given, not the fixture's own, so a test can ask for
    // a table without rows.
    std::string Table(const std::vector<TDiffRow>& shown, TTextTarget target, std::string eol) {
        const TOutputStyle style{std::move(eol), target};
        std::string text;
        AppendDiffTableHead(text, paths, style);
        for (const TDiffRow& row : shown) AppendDiffTableRow(text, headers, row, style);
        return text;
    }
    std::string Json() {
        std::string text;
        for (const TDiffRow& row : rows) {
            // The opening bracket is written together with the first row, so rows must not be
            // empty; the later rows get a comma in its place.
            text += text.empty() ? "[\n" : ",\n";
            AppendDiffJsonRow(text, paths, headers, row, "\n");
        }
        return text + "\n]\n";
    }
    TComparedHeaders headers;
    std::vector<TDiffRow> rows;
    // Runs parallel to headers: the path at a position names the header at the same one, so both
    // lists must keep the same length and order. The tab and the stray byte test how paths are
    // escaped in both formats.
    const TPathList paths{"a.hdr", "tab\there.hdr", "no\xE9.hdr"};
};

TEST_F(DiffOutputTest, TableEscapesCellsAndLeavesUncomparedValuesEmpty) {
    const std::string firstLine = "field\toffset\ta.hdr\ttab\\there.hdr\tno\\xE9.hdr\n";
    // In the last row a.hdr's cell is empty because its text is empty, and no\xE9.hdr's because it
    // did not load; the table shows both alike. ESC stays as it is, since this goes to a pipe.
    EXPECT_EQ(Table(rows, TTextTarget::Pipe, "\n"), firstLine +
                                                        "status\t\tOK\tOK\tError\n"
                                                        "dim.dim[1]\t42\t0\t7\t\n"
                                                        "hist.descrip\t148\t\ta\\tb\x1B\t\n");
    const std::string onTerminal = Table(rows, TTextTarget::Terminal, "\r\n");
    // The same row on a terminal: ESC is shown as ^[, and the line ends with the CRLF that was
    // asked for.
    EXPECT_NE(onTerminal.find("\ta\\tb^[\t\r\n"), std::string::npos);
    // Without differences the head is still written, and nothing after it.
    EXPECT_EQ(Table({}, TTextTarget::Pipe, "\n"), firstLine);
}

TEST_F(DiffOutputTest, JsonGivesEachValueItsPathAndNumber) {
    const std::string text = Json();
    // The status is not a field of the header, so its offset is null.
    EXPECT_TRUE(
        text.starts_with("[\n  {\"name\": \"status\", \"offset\": null, \"values\": [\n"
                         "    {\"path\": \"a.hdr\", \"value\": \"OK\"},\n"));
    EXPECT_NE(text.find("{\"name\": \"dim.dim[1]\", \"offset\": 42, \"values\": [\n"
                        "    {\"path\": \"a.hdr\", \"value\": \"0\", \"number\": 0},\n"
                        "    {\"path\": \"tab\\there.hdr\", \"value\": \"7\", \"number\": 7},\n"
                        "    {\"path\": \"no\\udce9.hdr\", \"value\": null}\n  ]}"),
              std::string::npos);
    // A text field has no "number" member, and its tab and ESC use JSON's own escapes.
    EXPECT_NE(text.find("{\"path\": \"tab\\there.hdr\", \"value\": \"a\\tb\\u001b\"}"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("]}\n]\n"));
}

}  // namespace
