#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "CheckCommand.h"
#include "CliOptions.h"
#include "DiffCommand.h"
#include "HeaderChecks.h"
#include "HeaderFixture.h"
#include "HelpText.h"
#include "NiftiView.h"
#include "ReportWriters.h"
#include "StatsColumns.h"

namespace {

using fixture::HeaderImage;
using fixture::Order;

struct OptionsCase {
    std::vector<std::string> arguments;
    OutputFormat format;
    bool crlf;
    bool recursive;
    std::vector<std::string> files;
    std::string error;
};

TEST(CliOptions, ParsesFlagsFilesAndErrors) {
    const OptionsCase cases[] = {
        {{"a.hdr"}, OutputFormat::Text, false, false, {"a.hdr"}, ""},
        {{"--table", "--crlf", "a", "b"}, OutputFormat::Table, true, false, {"a", "b"}, ""},
        {{"-r", "--json", "dir"}, OutputFormat::Json, false, true, {"dir"}, ""},
        {{"--", "--table"}, OutputFormat::Text, false, false, {"--table"}, ""},
        {{"--table", "--json", "a"},
         OutputFormat::Table,
         false,
         false,
         {},
         "--table and --json exclude each other"},
        {{"--bogus", "a"}, OutputFormat::Text, false, false, {}, "unrecognized option '--bogus'"},
        {{}, OutputFormat::Text, false, false, {}, "no FILE given"},
    };
    for (const OptionsCase& c : cases) {
        const CliOptions options = ParseCliOptions(c.arguments);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(options.error, c.error);
        if (!c.error.empty()) continue;
        EXPECT_EQ(options.format, c.format);
        EXPECT_EQ(options.crlf, c.crlf);
        EXPECT_EQ(options.recursive, c.recursive);
        EXPECT_EQ(options.files, c.files);
    }
    EXPECT_TRUE(ParseCliOptions({"--help"}).error.empty());
    const std::pair<std::vector<std::string>, unsigned> jobs[] = {
        {{"a"}, DefaultJobs},       {{"-j", "1", "a"}, 1}, {{"--jobs", "64", "a"}, 64},
        {{"--jobs=256", "a"}, 256}, {{"-j", "0", "a"}, 0}, {{"-j", "257", "a"}, 0},
        {{"-j", "x", "a"}, 0},      {{"a", "-j"}, 0}};
    for (const auto& [arguments, expected] : jobs) {
        const CliOptions options = ParseCliOptions(arguments);
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_EQ(options.error.empty(), expected != 0) << options.error;
        if (expected != 0) {
            EXPECT_EQ(options.jobs, expected);
        }
    }
    EXPECT_TRUE(ParseCliOptions({"--version"}).version);
}

// Options as getopt_long takes them, and its complaints in GNU's words with the names escaped.
TEST(CliOptions, GetoptConventions) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
        unsigned jobs = DefaultJobs;
        bool recursive = false;
        std::vector<std::string> files = {"a"};
    };
    const Case cases[] = {
        {{"-j4", "a"}, "", 4},
        {{"-rj4", "a"}, "", 4, true},
        {{"a", "-rj", "8"}, "", 8, true},
        {{"--jobs=2", "--recur", "a"}, "", 2, true},
        {{"--tab", "a"}, ""},
        {{"--", "-j4", "a"}, "", DefaultJobs, false, {"-j4", "a"}},
        {{"--c", "a"}, "option '--c' is ambiguous; possibilities: '--check' '--crlf'"},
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
        const CliOptions options = ParseCliOptions(c.arguments);
        EXPECT_EQ(options.error, c.error);
        if (!c.error.empty()) continue;
        EXPECT_EQ(options.jobs, c.jobs);
        EXPECT_EQ(options.recursive, c.recursive);
        EXPECT_EQ(options.files, c.files);
    }
}

TEST(CliOptions, CheckTakesJsonCrlfAndRecursionButNotTable) {
    const CliOptions options = ParseCliOptions({"-r", "--check", "--json", "--crlf", "d"});
    EXPECT_EQ(options.error, "");
    EXPECT_TRUE(options.command == Command::Check && options.recursive && options.crlf);
    EXPECT_EQ(options.format, OutputFormat::Json);
    EXPECT_EQ(ParseCliOptions({"--table", "--check", "a"}).error,
              "--check and --table exclude each other");
    EXPECT_EQ(ParseCliOptions({"--check"}).error, "no FILE given");
    EXPECT_EQ(ParseCliOptions({"--", "--check"}).command, Command::Report);
}

// What an option may set, one "name=value" a line, so that a step that sets another option's field
// shows as the line that differs.
std::string Described(const CliOptions& options) {
    std::ostringstream text;
    text << "command=" << int(options.command) << "\nformat=" << int(options.format)
         << "\ncrlf=" << options.crlf << "\nrecursive=" << options.recursive
         << "\nnifti=" << options.nifti << "\nstats=" << options.stats << "\ndata=" << options.data
         << "\nradiological=" << options.radiological << "\nhelp=" << options.help
         << "\nversion=" << options.version << "\ndryRun=" << options.dryRun
         << "\njobs=" << options.jobs << "\nfiles=" << testing::PrintToString(options.files)
         << "\nfiles0From=" << options.files0From.value_or("(none)")
         << "\nbackupSuffix=" << options.backupSuffix.value_or("(none)")
         << "\nedits=" << options.edits.size() << "\nniftiEdits=" << options.niftiEdits.size()
         << "\nerror=" << options.error << "\n";
    return text.str();
}

// Each option's row applies it to its own field and to no other, whichever name it is given by.
TEST(CliOptions, EachOptionSetsItsOwnField) {
    using Change = void (*)(CliOptions&);
    const std::pair<std::vector<std::string>, Change> cases[] = {
        {{"--table", "a"}, [](CliOptions& o) { o.format = OutputFormat::Table; }},
        {{"--json", "a"}, [](CliOptions& o) { o.format = OutputFormat::Json; }},
        {{"--json-lines", "a"}, [](CliOptions& o) { o.format = OutputFormat::JsonLines; }},
        {{"--diff", "a"},
         [](CliOptions& o) {
             o.command = Command::Diff;
             o.error = "--diff needs two or more files";
         }},
        {{"--check", "a"}, [](CliOptions& o) { o.command = Command::Check; }},
        {{"--set", "dim.dim[1]=3", "a"},
         [](CliOptions& o) {
             o.command = Command::Set;
             o.edits.resize(1);
         }},
        // --nifti after --set still makes it take a NIfTI name.
        {{"--set", "qform_code=1", "--nifti", "a"},
         [](CliOptions& o) {
             o.command = Command::Set;
             o.nifti = true;
             o.niftiEdits.resize(1);
         }},
        {{"--fix", "a"}, [](CliOptions& o) { o.command = Command::Fix; }},
        {{"--html", "a"}, [](CliOptions& o) { o.command = Command::Html; }},
        {{"--html", "--radiological", "a"},
         [](CliOptions& o) {
             o.command = Command::Html;
             o.radiological = true;
         }},
        {{"--fix", "-n", "a"},
         [](CliOptions& o) {
             o.command = Command::Fix;
             o.dryRun = true;
         }},
        {{"--fix", "--dry", "a"},
         [](CliOptions& o) {
             o.command = Command::Fix;
             o.dryRun = true;
         }},
        {{"--fix", "--backup", "a"},
         [](CliOptions& o) {
             o.command = Command::Fix;
             o.backupSuffix = "~";
         }},
        {{"--fix", "--backup=.old", "a"},
         [](CliOptions& o) {
             o.command = Command::Fix;
             o.backupSuffix = ".old";
         }},
        {{"--nifti", "a"}, [](CliOptions& o) { o.nifti = true; }},
        {{"--stats", "a"}, [](CliOptions& o) { o.stats = true; }},
        {{"--check", "--data", "a"},
         [](CliOptions& o) {
             o.command = Command::Check;
             o.data = true;
         }},
        {{"--crlf", "a"}, [](CliOptions& o) { o.crlf = true; }},
        {{"-r", "a"}, [](CliOptions& o) { o.recursive = true; }},
        {{"--recursive", "a"}, [](CliOptions& o) { o.recursive = true; }},
        {{"--files0-from=list"},
         [](CliOptions& o) {
             o.files.clear();
             o.files0From = "list";
         }},
        {{"-j3", "a"}, [](CliOptions& o) { o.jobs = 3; }},
        {{"--jo=5", "a"}, [](CliOptions& o) { o.jobs = 5; }},
        {{"-h"},
         [](CliOptions& o) {
             o.help = true;
             o.files.clear();
         }},
        {{"--help"},
         [](CliOptions& o) {
             o.help = true;
             o.files.clear();
         }},
        {{"--version"},
         [](CliOptions& o) {
             o.version = true;
             o.files.clear();
         }},
    };
    for (const auto& [arguments, change] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        CliOptions expected;
        expected.files = {"a"};
        change(expected);
        EXPECT_EQ(Described(ParseCliOptions(arguments)), Described(expected));
    }
}

TEST(CheckSummary, CountsInSingularAndPlural) {
    const std::pair<CheckCounts, std::string> cases[] = {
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
    ASSERT_NE(UsageText().find(help), std::string::npos);
    for (const TCheckRule& rule : HeaderCheckRules()) {
        const std::string line = "\n  " + std::string(rule.Id) + " ";
        ASSERT_NE(help.find(line), std::string::npos) << rule.Id;
        EXPECT_EQ(help.find(line), help.rfind(line)) << rule.Id;
        EXPECT_NE(help.find(std::string(rule.Severity) + ": ", help.find(line)), std::string::npos);
    }
}

struct FieldsAndDiffCase {
    std::vector<std::string> arguments;
    std::string error;
    Command command = Command::Report;
    TFieldIndexes fields = AllFieldIndexes();
};

TEST(CliOptions, FieldsAndDiff) {
    const FieldsAndDiffCase cases[] = {
        {{"--diff", "a", "b"}, "", Command::Diff},
        {{"--diff", "-r", "study"}, "", Command::Diff},  // two or more files may come from -r
        {{"--diff", "--json", "--fields", "hist.orient", "a", "b"}, "", Command::Diff, {41}},
        {{"--table", "--fields", "dim.dim[2],dim.dim[1]", "--fields=key.sizeof_hdr", "a"},
         "",
         Command::Report,
         {0, 8, 9}},
        {{"--json", "--fields=dim.pixdim*", "a"},
         "",
         Command::Report,
         {21, 22, 23, 24, 25, 26, 27, 28}},
        {{"--", "--fields", "a"}, ""},  // a file named --fields
        {{"--diff", "a"}, "--diff needs two or more files"},
        {{"--diff", "--table", "a", "b"}, "--diff and --table exclude each other"},
        {{"--fields", "hist.orient", "a"},
         "--fields needs --table, --json or --diff (the default text is the viewer's, always all "
         "61 fields)"},
        // Under --nifti the default text shows the fields of each file's own catalogue.
        {{"--nifti", "--fields", "qform_code", "a"},
         "--fields needs --table, --json or --diff (the default text shows every field, all 66 "
         "of a NIfTI-1 header and all 60 of a NIfTI-2 one)"},
        {{"a", "--table", "--fields"}, "option '--fields' needs a LIST"},
        {{"--table", "--fields", "dim.pixdm[1]", "a"},
         "unknown field 'dim.pixdm[1]'; did you mean 'dim.pixdim[1]'?"},
        {{"--diff", "--help"}, "", Command::Diff},
        {{"--check", "--diff", "a", "b"}, "--check and --diff exclude each other"},
        {{"--check", "--fields", "hist.orient", "a"}, "--fields does not apply to --check"},
    };
    for (const FieldsAndDiffCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const CliOptions options = ParseCliOptions(c.arguments);
        EXPECT_EQ(options.error, c.error);
        if (!c.error.empty()) continue;
        EXPECT_EQ(options.command, c.command);
        EXPECT_EQ(options.fields, c.fields);
    }
}

TEST(CliOptions, Html) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--html", "-r", "-j", "4", "--radiological", "study"}, ""},
        {{"--radiological", "a"}, "--radiological applies to --html only"},
        {{"--check", "--radiological", "a"}, "--radiological applies to --html only"},
        {{"--html", "--check", "a"}, "--html and --check exclude each other"},
        {{"--html", "--json", "a"}, "--html and --json exclude each other"},
        {{"--html", "--crlf", "a"}, "--crlf does not apply to --html"},
        {{"--html", "--stats", "a"}, "--stats does not apply to --html"},
        {{"--html", "--fields", "hist.*", "a"}, "--fields does not apply to --html"},
    };
    for (const auto& [arguments, error] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const CliOptions options = ParseCliOptions(arguments);
        EXPECT_EQ(options.error, error);
        if (error.empty()) {
            EXPECT_TRUE(options.command == Command::Html && options.radiological);
        }
    }
}

TEST(TableCell, EscapesWhatWouldBreakTheLine) {
    EXPECT_EQ(TableCell("a\tb\r\nc\\d"), "a\\tb\\r\\nc\\\\d");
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
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(Visible(text, TextTarget::Terminal), shown);
        EXPECT_EQ(Visible(text, TextTarget::Pipe), text);
    }
    EXPECT_EQ(TableCell("\x1B[2J\t", TextTarget::Terminal), "^[[2J\\t");
}

TEST(JsonText, StringsAreValidJson) {
    EXPECT_EQ(JsonString("plain"), "\"plain\"");
    EXPECT_EQ(JsonString("q\"b\\t\tn\n\x01"), "\"q\\\"b\\\\t\\tn\\n\\u0001\"");
    EXPECT_EQ(JsonString("caf\xC3\xA9 \xE2\x82\xAC"), "\"caf\xC3\xA9 \xE2\x82\xAC\"");
    // Bytes that are not UTF-8 (a Latin-1 path, a stray continuation, an overlong form) become
    // lone surrogates that give the bytes back.
    EXPECT_EQ(JsonString("caf\xE9"), "\"caf\\udce9\"");
    EXPECT_EQ(JsonString("\x80x\xC0\xAF"), "\"\\udc80x\\udcc0\\udcaf\"");
}

std::string Number(const TAnalyzeHeaderLoader& loader, std::int32_t index) {
    return JsonNumber(loader.GetFieldValue(index));
}

// What a writer sends to a file descriptor, read back.
class CapturedOutput {
public:
    CapturedOutput() : file_(std::tmpfile()), out_(fileno(file_)) {}
    ~CapturedOutput() { std::fclose(file_); }
    CheckedOutput& Out() { return out_; }
    std::string Text() {
        out_.Flush();
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }

private:
    std::FILE* file_;
    CheckedOutput out_;
};

class ReportTest : public testing::TestWithParam<Order> {
protected:
    TAnalyzeHeaderLoader Load(const HeaderImage& image) {
        TAnalyzeHeaderLoader loader;
        loader.LoadFromFile(dir.Write("h.hdr", image));
        return loader;
    }
    // The writer's output for the files, each read as the walk reads it.
    static std::string Written(const CliOptions& options, const std::vector<std::string>& files) {
        CapturedOutput out;
        const auto writer = MakeReportWriter(options, out.Out(), {});
        writer->Begin();
        for (const std::string& path : files) {
            WalkItem item;
            item.path = path;
            item.read = ReadHeaderFile(path);
            writer->Prepare(item);
            writer->Emit(item);
        }
        writer->End(0);
        return out.Text();
    }
    static CliOptions Options(OutputFormat format, TFieldIndexes fields = AllFieldIndexes()) {
        CliOptions options;
        options.format = format;
        options.fields = std::move(fields);
        return options;
    }
    fixture::ScratchDir dir;
};

TEST_P(ReportTest, JsonNumbers) {
    HeaderImage image(GetParam());
    image.SetInt16(40, -3)
        .SetSingle(80, 0.1f)
        .SetSingle(84, -0.0f)
        .SetBytes(88, {0x7F, 0xC0, 0, 0})
        .SetBytes(252, {200})
        .SetSingle(92, 1e20f);
    if (GetParam() == Order::Little) image.SetBytes(88, {0, 0, 0xC0, 0x7F});
    const TAnalyzeHeaderLoader loader = Load(image);
    EXPECT_EQ(Number(loader, 0), "348");
    EXPECT_EQ(Number(loader, 7), "-3");
    EXPECT_EQ(Number(loader, 22), "0.1");
    EXPECT_EQ(Number(loader, 23), "-0.0");  // not the integer 0 to a JSON reader
    EXPECT_EQ(Number(loader, 24), "null");  // NaN
    EXPECT_EQ(Number(loader, 25), "1e+20");
    EXPECT_EQ(Number(loader, 41), "200");
}

TEST_P(ReportTest, TableKeepsEveryFileOnOneLine) {
    HeaderImage image(GetParam());
    image.SetChars(148, std::string("a\tb\xE9\\c\0hidden", 13)).SetInt16(70, 4);
    const TAnalyzeHeaderLoader loader = Load(image);
    std::istringstream lines(Written(Options(OutputFormat::Table), {loader.FilePath}));
    std::string header, row, extra;
    std::getline(lines, header);
    std::getline(lines, row);
    EXPECT_FALSE(std::getline(lines, extra));
    std::string fileColumns;
    for (const FileColumn& column : FileColumns().first(TableFileColumnCount()))
        fileColumns.append(column.name).append("\t");
    EXPECT_TRUE(header.starts_with(fileColumns + "key.sizeof_hdr\tkey.data_type\t"));
    EXPECT_TRUE(header.ends_with("\thist.smin"));
    const auto tabs = static_cast<std::ptrdiff_t>(TableFileColumnCount()) + AnalyzeFieldCount - 1;
    EXPECT_EQ(std::count(header.begin(), header.end(), '\t'), tabs);
    EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), tabs);
    const std::string layout = GetParam() == Order::Little ? "LilEndian" : "BigEndian";
    EXPECT_EQ(row.substr(0, row.find("\t348")),
              loader.FilePath + "\tOK\t" + layout + "\tanalyze\tfalse");
    EXPECT_NE(row.find("\t4 = Int-16\t"), std::string::npos);
    EXPECT_NE(row.find("\ta\\tb\xC3\xA9\\\\c\t"), std::string::npos);  // UTF-8, escaped, cut at NUL
}

TEST_P(ReportTest, JsonHasOneObjectPerFileWithAllFields) {
    const TAnalyzeHeaderLoader loader = Load(HeaderImage(GetParam()));
    const std::string text =
        Written(Options(OutputFormat::Json), {loader.FilePath, loader.FilePath});
    EXPECT_EQ(text.front(), '[');
    EXPECT_EQ(text.substr(text.size() - 3), "\n]\n");
    std::size_t objects = 0, fields = 0;
    for (std::size_t at = 0; (at = text.find("\"file_size\": 348", at)) != std::string::npos; ++at)
        ++objects;
    for (std::size_t at = 0; (at = text.find("{\"index\": ", at)) != std::string::npos; ++at)
        ++fields;
    EXPECT_EQ(objects, 2u);
    EXPECT_EQ(fields, 122u);
    EXPECT_NE(text.find("\"type\": \"char[80]\", \"value\": \"\", \"note\": \"---\"}"),
              std::string::npos);
}

TEST_P(ReportTest, ChosenFieldsOnlyInCatalogueOrder) {
    HeaderImage image(GetParam());
    image.SetInt16(70, 4).SetBytes(252, {2});
    const TAnalyzeHeaderLoader loader = Load(image);
    const std::string layout = GetParam() == Order::Little ? "LilEndian" : "BigEndian";
    // The first line in full, as scripts read it: any change of the file columns shows here.
    EXPECT_EQ(Written(Options(OutputFormat::Table, {18, 41}), {loader.FilePath}),
              "path\tstatus\tlayout\tformat\tcompressed\tdim.datatype\thist.orient\n" +
                  loader.FilePath + "\tOK\t" + layout +
                  "\tanalyze\tfalse\t4 = Int-16\t2 = Sagittal unflipped\n");

    const std::string text = Written(Options(OutputFormat::Json, {18, 41}), {loader.FilePath});
    EXPECT_NE(text.find("\"fields\": [\n    {\"index\": 18, \"name\": \"dim.datatype\""),
              std::string::npos);
    EXPECT_NE(text.find("},\n    {\"index\": 41, \"name\": \"hist.orient\""), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 3);
}

TEST_P(ReportTest, JsonObjectsBeginWithTheFileColumns) {
    const TAnalyzeHeaderLoader loader = Load(HeaderImage(GetParam()));
    const std::string layout = GetParam() == Order::Little ? "LilEndian" : "BigEndian";
    const std::string start = "  {\"path\": \"" + loader.FilePath + "\", \"status\": \"OK\", " +
                              "\"layout\": \"" + layout + "\", \"format\": \"analyze\", " +
                              "\"compressed\": false";
    const struct {
        JsonFileObject object;
        std::string begins;
    } cases[] = {
        {JsonFileObject::Findings, start},
        {JsonFileObject::Report, start + ", \"file_size\": 348"},
    };
    for (const auto& c : cases) {
        std::string text;
        AppendJsonFileStart(text, loader, c.object);
        EXPECT_EQ(text, c.begins);
    }
}

INSTANTIATE_TEST_SUITE_P(BothOrders, ReportTest, testing::Values(Order::Little, Order::Big),
                         [](const auto& info) {
                             return info.param == Order::Little ? "Little" : "Big";
                         });

// --fields with --stats reads a list against the catalogue's names followed by the statistics',
// whichever names it is given.
TEST(StatsColumns, FieldNamesWithStatsFollowTheNamesGiven) {
    const std::vector<std::string_view> niftiCopy(NiftiColumnNames().begin(),
                                                  NiftiColumnNames().end());
    const std::vector<std::string_view> two{"a", "b"};
    for (const TFieldNames names :
         {AnalyzeFieldNames(), NiftiColumnNames(), TFieldNames(niftiCopy), TFieldNames(two)}) {
        const std::vector<std::string_view> joined = FieldNamesWithStats(names);
        ASSERT_EQ(joined.size(), names.size() + std::size(StatsTable));
        EXPECT_TRUE(std::equal(names.begin(), names.end(), joined.begin()));
        EXPECT_EQ(joined[names.size()], "stats.voxels");
        EXPECT_EQ(joined.back(), "stats.raw_max");
    }
}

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
    DiffOutputTest() {
        HeaderImage image(Order::Little);
        HeaderImage other(Order::Little);
        other.SetInt16(42, 7).SetChars(148, "a\tb\x1B");
        headers = {Compared(image), Compared(other), {TLoadStatus::Error}};
        rows = DiffHeaders(headers, AllFieldIndexes());
    }
    static TComparedHeader Compared(const HeaderImage& image) {
        return {TLoadStatus::OK, TMemoryLayout::LilEndian, image.Bytes()};
    }
    std::string Table(const std::vector<TDiffRow>& shown, TextTarget target, std::string eol) {
        const OutputStyle style{std::move(eol), target};
        std::string text;
        AppendDiffTableHead(text, paths, style);
        for (const TDiffRow& row : shown) AppendDiffTableRow(text, headers, row, style);
        return text;
    }
    std::string Json() {
        std::string text;
        for (const TDiffRow& row : rows) {
            text += text.empty() ? "[\n" : ",\n";
            AppendDiffJsonRow(text, paths, headers, row, "\n");
        }
        return text + "\n]\n";
    }
    TComparedHeaders headers;
    std::vector<TDiffRow> rows;
    const PathList paths{"a.hdr", "tab\there.hdr", "no\xE9.hdr"};
};

TEST_F(DiffOutputTest, TableEscapesCellsAndLeavesUncomparedValuesEmpty) {
    const std::string firstLine = "field\toffset\ta.hdr\ttab\\there.hdr\tno\\xE9.hdr\n";
    EXPECT_EQ(Table(rows, TextTarget::Pipe, "\n"), firstLine +
                                                       "status\t\tOK\tOK\tError\n"
                                                       "dim.dim[1]\t42\t0\t7\t\n"
                                                       "hist.descrip\t148\t\ta\\tb\x1B\t\n");
    const std::string onTerminal = Table(rows, TextTarget::Terminal, "\r\n");
    EXPECT_NE(onTerminal.find("\ta\\tb^[\t\r\n"), std::string::npos);
    EXPECT_EQ(Table({}, TextTarget::Pipe, "\n"), firstLine);
}

TEST_F(DiffOutputTest, JsonGivesEachValueItsPathAndNumber) {
    const std::string text = Json();
    EXPECT_TRUE(
        text.starts_with("[\n  {\"name\": \"status\", \"offset\": null, \"values\": [\n"
                         "    {\"path\": \"a.hdr\", \"value\": \"OK\"},\n"));
    EXPECT_NE(text.find("{\"name\": \"dim.dim[1]\", \"offset\": 42, \"values\": [\n"
                        "    {\"path\": \"a.hdr\", \"value\": \"0\", \"number\": 0},\n"
                        "    {\"path\": \"tab\\there.hdr\", \"value\": \"7\", \"number\": 7},\n"
                        "    {\"path\": \"no\\udce9.hdr\", \"value\": null}\n  ]}"),
              std::string::npos);
    EXPECT_NE(text.find("{\"path\": \"tab\\there.hdr\", \"value\": \"a\\tb\\u001b\"}"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("]}\n]\n"));
}

}  // namespace
