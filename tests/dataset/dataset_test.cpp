/*
 * Tests how a dataset's names, folders and small files are read. Names are parsed into entities,
 * suffix and extension, and those parts decide which sidecars apply to an image; a folder's place
 * is found from directories made in a scratch folder. The parsers of JSON, number tables, ASL
 * context and MRS facts are handed text directly, and only the small-file reader and the folder
 * places touch the disk. The last two tests pack header reads, store them by folder and name, and
 * take each one back a single time. Most tests are tables of cases, so a new rule usually needs
 * just one more row.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "BidsName.h"
#include "BoundedRead.h"
#include "DatasetFiles.h"
#include "HeaderFixture.h"
#include "MrsFacts.h"
#include "SidecarFiles.h"

namespace {

struct NameCase {
    const char* name;
    bool image;         // parsed as an image's name
    const char* error;  // the start of the reason when it is none
};

// The refused names show how a name is cut. The extension starts at the first dot, so
// 'sub-01_acq-mb3.sms_bold.nii' leaves the stem 'sub-01_acq-mb3', whose last part 'acq-mb3' is
// then refused as a suffix. A '+' may stand in a label but not in an entity's key, and two
// underscores in a row leave an empty part.
TEST(BidsName, ImagesAndLookAlikes) {
    const NameCase cases[] = {
        {"sub-01_T1w.nii", true, ""},
        {"sub-01_ses-2_task-rest_run-1_bold.nii.gz", true, ""},
        {"sub-01_dir-AP_epi.nii.gz", true, ""},
        {"sub-01_space-MNIInfant+1_T1w.nii.gz", true, ""},
        {"sub-01_acq-mb3+sms_bold.nii", true, ""},
        {"sub-01_ac+q-x_bold.nii", false, "its entity 'ac+q-x'"},
        {"sub-01_acq-mb3.sms_bold.nii", false, "its suffix 'acq-mb3'"},
        {"sub-01_T1w.nii.bak", false, "its extension '.nii.bak'"},
        {"task-rest_bold.nii", false, "it does not start with a sub-"},
        {"sub-_T1w.nii", false, "its entity 'sub-'"},
        {"sub-01_task-re-st_bold.nii", false, "its entity 'task-re-st'"},
        {"sub-01__bold.nii", false, "its part ''"},
        {"sub-01_task-rest.nii", false, "its suffix 'task-rest'"},
        {"sub-01_T1w_x.nii", false, "its part 'T1w'"},
        {"sub-01_sub-02_T1w.nii", false, "its entity 'sub' is given twice"},
        {"sub-01_T1w", false, "it has no extension"},
    };
    // The expected error is only a prefix of the real one, so the wording after it may change
    // freely. The empty prefix of the accepted names matches any text; for them has_value()
    // decides.
    for (const NameCase& c : cases) {
        const TBidsNameParse parse = ParseBidsImageName(c.name);
        EXPECT_EQ(parse.Name.has_value(), c.image) << c.name;
        EXPECT_TRUE(parse.Error.starts_with(c.error)) << c.name << ": " << parse.Error;
    }
}

TEST(BidsName, EntitiesSuffixAndInheritance) {
    // The optional is dereferenced unchecked, so this name has to parse. Its entities are sub,
    // ses, task and run in the order written, which puts task at index 2.
    const TBidsName image = *ParseBidsImageName("sub-01_ses-2_task-rest_run-1_bold.nii.gz").Name;
    EXPECT_EQ(image.Suffix, "bold");
    EXPECT_EQ(image.Extension, ".nii.gz");
    ASSERT_EQ(image.Entities.size(), 4u);
    EXPECT_EQ(image.Entities[2], (TBidsEntity{"task", "rest"}));
    // A sidecar applies when each of its entities is in the image's name with the same label.
    // 'bold.json' has none and so applies, 'acq-fast' names an entity the image lacks, and
    // 'task-nback' and 'sub-02' differ in the label.
    const std::pair<const char*, bool> sidecars[] = {
        {"task-rest_bold.json", true},
        {"sub-01_task-rest_bold.json", true},
        {"bold.json", true},
        {"task-nback_bold.json", false},
        {"sub-01_acq-fast_bold.json", false},
        {"sub-02_task-rest_bold.json", false},
    };
    // ParseBidsName is used here because a sidecar may leave out the subject, while
    // ParseBidsImageName refuses a name that does not start with 'sub-'.
    for (const auto& [name, applies] : sidecars)
        EXPECT_EQ(ParseBidsName(name).Name->EntitiesWithin(image), applies) << name;
    // A label with '+' is one label: neither of its parts applies to it, nor it to them.
    const TBidsName joined = *ParseBidsImageName("sub-01_acq-mb3+sms_bold.nii").Name;
    const TBidsName part = *ParseBidsImageName("sub-01_acq-mb3_bold.nii").Name;
    EXPECT_TRUE(ParseBidsName("acq-mb3+sms_bold.json").Name->EntitiesWithin(joined));
    EXPECT_FALSE(ParseBidsName("acq-mb3_bold.json").Name->EntitiesWithin(joined));
    EXPECT_FALSE(ParseBidsName("acq-sms_bold.json").Name->EntitiesWithin(joined));
    // The roles are swapped here: the sidecar has the joined label and the image just one of its
    // parts.
    EXPECT_FALSE(ParseBidsName("acq-mb3+sms_bold.json").Name->EntitiesWithin(part));
}

// The index finds what a look at every sidecar of the folder finds, in the same order.
TEST(FolderSidecars, IndexFindsWhatEverySidecarWould) {
    const char* names[] = {
        "bold.json",
        "task-rest_bold.json",
        "task-rest_run-1_bold.json",
        "task-rest_run-2_bold.json",
        "sub-01_task-rest_bold.json",
        "sub-01_task-rest_run-1_bold.json",
        "sub-01_task-nback_bold.json",
        "sub-01_task-rest_run-1_bold.bvec",
        "sub-01_dwi.bval",
        "acq-mb3+sms_bold.json",
        "run-1_bold.json",
    };
    // Sorted by path before the index is built, so that the input order of `names` has no part in
    // the result.
    std::vector<TSidecarName> listed;
    for (const char* name : names) listed.push_back({name, *ParseBidsName(name).Name});
    std::sort(listed.begin(), listed.end(),
              [](const TSidecarName& a, const TSidecarName& b) { return a.Path < b.Path; });
    const TFolderSidecars folder(listed);
    const char* images[] = {
        "sub-01_task-rest_run-1_bold.nii", "sub-01_task-rest_run-2_bold.nii",
        "sub-02_task-rest_run-1_bold.nii", "sub-01_task-nback_bold.nii",
        "sub-01_acq-mb3+sms_bold.nii",     "sub-01_dwi.nii",
    };
    for (const char* imageName : images) {
        // The suffix searched for is the image's own, so 'sub-01_dwi.nii' can find
        // 'sub-01_dwi.bval' but none of the bold sidecars. Many pairs of image and extension have
        // no sidecar at all; the index must then return an empty list.
        const TBidsName image = *ParseBidsImageName(imageName).Name;
        for (const char* extension : {".json", ".bvec", ".bval"}) {
            // The expected pointers are taken from folder.Names(), not from `listed`, because the
            // comparison below is by address: Applicable() has to return pointers to the folder's
            // own entries.
            std::vector<const TSidecarName*> expected;
            for (const TSidecarName& sidecar : folder.Names())
                if (sidecar.Name.Suffix == image.Suffix && sidecar.Name.Extension == extension &&
                    sidecar.Name.EntitiesWithin(image))
                    expected.push_back(&sidecar);
            // Sidecars with fewer entities come first, and the stable sort keeps those with
            // equally many in the order of Names(). For 'sub-01_task-rest_run-1_bold.nii' six
            // .json files apply, with 0, 1, 1, 2, 2 and 3 entities. An unstable sort could swap
            // the ties and make the comparison fail at random.
            std::stable_sort(expected.begin(), expected.end(), [](auto* a, auto* b) {
                return a->Name.Entities.size() < b->Name.Entities.size();
            });
            EXPECT_EQ(folder.Applicable(image, image.Suffix, extension), expected)
                << imageName << " " << extension;
        }
    }
}

// Where a folder stands in its dataset, found along the path as given: a linked subject folder
// belongs to the dataset that links it; sourcedata/, derivatives/ and dot-folders hold no raw
// data; "." and ".." parts and a trailing slash name the folders they lead to.
TEST(DatasetPlace, AlongThePathAsGiven) {
    const fixture::ScratchDir dir;
    namespace fs = std::filesystem;
    // Made canonical because the expected paths are compared as text, and the linked subject's
    // level is expected under its resolved path. If the scratch folder itself lay behind a link,
    // the two spellings would differ.
    const fs::path top = fs::canonical(dir.Path());
    for (const char* folder : {"ds/sub-01/func", "ds/sourcedata/sub-01", "ds/derivatives/x/sub-01",
                               "ds/.heudiconv/sub-01", "ds/derivatives/own/sub-01", "store/sub-02"})
        fs::create_directories(top / folder);
    // The description file marks a dataset's root. 'derivatives/own' gets one too and so is a
    // dataset of its own with raw data, whereas 'derivatives/x' has none and stays a part of 'ds'
    // that is not raw.
    dir.Write("ds/dataset_description.json", "{}");
    dir.Write("ds/derivatives/own/dataset_description.json", "{}");
    // The same folder can now be reached in two ways: through 'ds/sub-02' it belongs to 'ds', and
    // through 'store/sub-02' to no dataset.
    fs::create_directory_symlink(top / "store/sub-02", top / "ds/sub-02");
    const std::string ds = (top / "ds").string();
    // `levels` runs from the dataset's root down to the folder, both included, and is empty when
    // there is no dataset.
    struct Case {
        std::string folder;
        std::string root;  // empty: in no dataset
        bool raw;
        std::vector<std::string> levels;
    };
    // The spellings of one folder must give the same levels: a trailing slash or a '.' adds none,
    // and '/sub-01/func/..' ends at 'sub-01'. A folder that does not exist has no place, even
    // directly below a dataset's root.
    const Case cases[] = {
        {ds + "/sub-01/func", ds, true, {ds, ds + "/sub-01", ds + "/sub-01/func"}},
        {ds + "/sub-01/func/", ds, true, {ds, ds + "/sub-01", ds + "/sub-01/func"}},
        {ds + "/sub-01/./func", ds, true, {ds, ds + "/sub-01", ds + "/sub-01/func"}},
        {ds + "/sub-01/func/..", ds, true, {ds, ds + "/sub-01"}},
        {ds, ds, true, {ds}},
        {ds + "/sub-02", ds, true, {ds, (top / "store/sub-02").string()}},
        {ds + "/sourcedata/sub-01", ds, false, {ds, ds + "/sourcedata", ds + "/sourcedata/sub-01"}},
        {ds + "/derivatives/x/sub-01",
         ds,
         false,
         {ds, ds + "/derivatives", ds + "/derivatives/x", ds + "/derivatives/x/sub-01"}},
        {ds + "/.heudiconv/sub-01", ds, false, {ds, ds + "/.heudiconv", ds + "/.heudiconv/sub-01"}},
        {ds + "/derivatives/own/sub-01",
         ds + "/derivatives/own",
         true,
         {ds + "/derivatives/own", ds + "/derivatives/own/sub-01"}},
        {(top / "store/sub-02").string(), "", false, {}},
        {ds + "/missing", "", false, {}},
    };
    // One object answers all the cases in turn, so an answer must not depend on the folders asked
    // for earlier.
    TDatasetFiles files;
    for (const Case& c : cases) {
        // Dereferenced without a check: a folder in no dataset, even a missing one, must still
        // give a place, with an empty Root.
        const TDatasetPlace& place = *files.PlaceOf(c.folder);
        EXPECT_EQ(place.Root, c.root) << c.folder;
        EXPECT_EQ(place.Raw, c.raw) << c.folder;
        EXPECT_EQ(place.Levels, c.levels) << c.folder;
    }
}

// `problems` is the whole list expected, in order; an empty list means the text is accepted.
struct JsonCase {
    const char* label;
    std::string text;
    std::vector<std::string> problems;
};

TEST(SidecarJson, ProblemsNameTheirPlaceOrKey) {
    // Columns count bytes from 1. In the text that is not UTF-8 the byte E9 is the 16th, and the
    // error stands at the 17th, the 's' that cannot continue it. The object before the NUL bytes
    // is 21 bytes long, so the first NUL is at column 22. The depth limit goes before the object
    // check: 100000 nested arrays are reported as too deep, not as 'not a JSON object'.
    const std::vector<JsonCase> cases = {
        {"good", R"({"RepetitionTime": 2, "SliceTiming": [0, 0.5], "Other": {"a": [1]}})", {}},
        {"unclosed",
         "{\"RepetitionTime\": 2,\n  \"x\": ",
         {"line 2, column 8: syntax error while parsing value - unexpected end of input; "
          "expected '[', '{', or a literal"}},
        {"empty",
         "",
         {"line 1, column 1: syntax error while parsing value - unexpected end of "
          "input; expected '[', '{', or a literal"}},
        {"array", "[1, 2]", {"not a JSON object"}},
        {"number", "2.5", {"not a JSON object"}},
        {"text tr", R"({"RepetitionTime": "2"})", {"RepetitionTime is a string, not a number"}},
        {"null tr", R"({"RepetitionTime": null})", {"RepetitionTime is null, not a number"}},
        {"list tr", R"({"RepetitionTime": [2]})", {"RepetitionTime is an array, not a number"}},
        {"number direction",
         R"({"PhaseEncodingDirection": 1})",
         {"PhaseEncodingDirection is a number, not a string"}},
        {"text in list",
         R"({"SliceTiming": [0, "1"]})",
         {"SliceTiming holds a string, not only numbers"}},
        {"nested list",
         R"({"SliceTiming": [[0]]})",
         {"SliceTiming holds an array, not only numbers"}},
        {"not utf-8",
         "{\"TaskName\": \"r\xe9st\"}",
         {"line 1, column 17: syntax error while parsing value - invalid string: ill-formed "
          "UTF-8 byte; last read: '\"r\\xE9s'"}},
        {"deep",
         std::string(100000, '[') + std::string(100000, ']'),
         {"nested deeper than 64 levels"}},
        {"deep inside",
         "{\"a\": " + std::string(70, '[') + std::string(70, ']') + "}",
         {"nested deeper than 64 levels"}},
        {"followed by NUL bytes",
         std::string(R"({"RepetitionTime": 2})") + std::string(8, '\0'),
         {"line 1, column 22: a NUL byte, which JSON does not allow"}},
        {"negative tr", R"({"RepetitionTime": -2.5})", {"RepetitionTime is -2.5, not above 0"}},
        {"zero tr", R"({"RepetitionTime": 0})", {"RepetitionTime is 0, not above 0"}},
        {"zero echo spacing",
         R"({"EffectiveEchoSpacing": 0})",
         {"EffectiveEchoSpacing is 0, not above 0"}},
        {"text delay",
         R"({"PostLabelingDelay": "1.8"})",
         {"PostLabelingDelay is a string, not a number or an array of numbers"}},
    };
    for (const JsonCase& c : cases)
        EXPECT_EQ(ParseSidecarJson(c.text).Problems, c.problems) << c.label;
}

TEST(SidecarJson, KeysOfTheirTypes) {
    // Only keys of the outermost object count: the RepetitionTime of 9 inside 'Nested' must not
    // replace the 2.0. Numbers may be written with an exponent or as integers and are compared as
    // doubles, and the list keeps its order, unsorted.
    const TSidecarJson json = ParseSidecarJson(
        R"({"RepetitionTime": 2000e-3, "SliceTiming": [0, 1, 0.5], "PhaseEncodingDirection": "j-",
            "Nested": {"RepetitionTime": 9}, "EffectiveEchoSpacing": 5})");
    ASSERT_TRUE(json.Problems.empty());
    EXPECT_EQ(json.Value(TSidecarKeyId::RepetitionTime)->Number, 2.0);
    EXPECT_EQ(json.Value(TSidecarKeyId::SliceTiming)->List, (std::vector<double>{0, 1, 0.5}));
    EXPECT_EQ(json.Value(TSidecarKeyId::PhaseEncodingDirection)->Text, "j-");
    EXPECT_EQ(json.Value(TSidecarKeyId::EffectiveEchoSpacing)->Number, 5.0);
    // An absent key gives no value, which differs from a key that is present but wrong.
    EXPECT_FALSE(json.Value(TSidecarKeyId::FrameDuration).has_value());
    // A value of the wrong type, or out of its range, still stands, so that it hides a farther
    // sidecar's.
    for (const char* text : {R"({"RepetitionTime": true})", R"({"RepetitionTime": -1})"})
        EXPECT_TRUE(ParseSidecarJson(text).Value(TSidecarKeyId::RepetitionTime)->Wrong) << text;
    // A key that may be a number or an array says which it was.
    const TSidecarJson delay = ParseSidecarJson(R"({"PostLabelingDelay": [1.8, 2]})");
    EXPECT_TRUE(delay.Value(TSidecarKeyId::PostLabelingDelay)->Array);
    EXPECT_EQ(delay.Value(TSidecarKeyId::PostLabelingDelay)->List, (std::vector<double>{1.8, 2}));
    EXPECT_FALSE(ParseSidecarJson(R"({"PostLabelingDelay": 1.8})")
                     .Value(TSidecarKeyId::PostLabelingDelay)
                     ->Array);
    // Only a sidecar that parses as an object has known keys.
    EXPECT_TRUE(ParseSidecarJson("{}").Usable);
    for (const char* text : {"[]", "{", ""}) EXPECT_FALSE(ParseSidecarJson(text).Usable) << text;
}

TEST(NumberRows, CountsAndText) {
    // A row is a line with at least one token. The blank line in the second text adds no row and
    // the carriage return no token, so its lengths are 1, 1 and 1; the last line needs no line
    // end, and an empty text has no rows and no error.
    const std::pair<std::string, std::vector<std::size_t>> good[] = {
        {"0 1000 1000\n", {3}},
        {"0\n1000\n\n1000\r\n", {1, 1, 1}},
        {"  1 0 0.5\n0 -1 +0.5\n0 0 1e-1", {3, 3, 3}},
        {"", {}},
    };
    for (const auto& [text, rows] : good) {
        EXPECT_EQ(ParseNumberRows(text).RowLengths, rows) << text;
        EXPECT_EQ(ParseNumberRows(text).Error, "") << text;
    }
    EXPECT_EQ(ParseNumberRows("0 1000\n1000 b1000\n").Error,
              "line 2, column 6: 'b1000' is not a number");
    // 'nan' has to be refused explicitly, since the standard library's number parsers accept it.
    EXPECT_EQ(ParseNumberRows("0 nan").Error, "line 1, column 3: 'nan' is not a number");
    // The layout stands whatever the tokens: a transposed .bvec tells itself by it.
    const TNumberRows transposed = ParseNumberRows("nan nan nan\n1 0 0\n0 1 0\n0 0 1\n");
    // Four rows of three, where a .bvec of four volumes has three rows of four. Counting therefore
    // goes on after a bad token, while Error keeps the first of the three.
    EXPECT_EQ(transposed.RowLengths, (std::vector<std::size_t>{3, 3, 3, 3}));
    EXPECT_EQ(transposed.Error, "line 1, column 1: 'nan' is not a number");
    // Values holds the numbers of all rows in one flat list; RowLengths tells where each row ends.
    EXPECT_EQ(ParseNumberRows("1 0.5\n-2 0").Values, (std::vector<double>{1, 0.5, -2, 0}));
}

TEST(AslContext, RowsAfterItsHeader) {
    // The header line and the blank last line are not counted, which leaves 'control' and 'label'
    // as the two rows.
    EXPECT_EQ(ParseAslContext("volume_type\ncontrol\nlabel\n\n").Rows, 2u);
    EXPECT_EQ(ParseAslContext("volume_type\r\nm0scan\r\n").Rows, 1u);
    // Without the header the first line cannot be taken for a volume, so the text is refused
    // rather than counted one row short.
    EXPECT_EQ(ParseAslContext("control\nlabel\n").Error,
              "its first line names no volume_type column");
    EXPECT_EQ(ParseAslContext("").Error, "it is empty");
}

// A key's one value and its list read alike; a key of another type, JSON that does not parse
// and nesting past the sidecars' limit give nothing.
TEST(MrsFacts, OneValueOrAListOfTheKeysType) {
    using TTexts = std::vector<std::string>;
    using TNumbers = std::vector<double>;
    // nullopt means that the key gave nothing; a single value is expected as a list of one.
    struct Case {
        const char* json;
        std::optional<TTexts> nucleus;
        std::optional<TNumbers> frequency;
        std::optional<TNumbers> size;
    };
    // At 200 levels this is past the limit of 64. The good ResonantNucleus stands before the deep
    // value, so the case also shows that nothing read before the limit is kept.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::string deepJson = "{\"ResonantNucleus\": \"1H\", \"x\": " + deep + "}";
    // A list with one element of the wrong type is dropped whole: ["1H", 2] does not give "1H".
    // The case after it lacks its closing brace. The last case points into `deepJson`, which has
    // to outlive this table.
    const Case cases[] = {
        {R"({"ResonantNucleus": ["1H"], "SpectrometerFrequency": [123.2], "MatrixSize": [1,1,1]})",
         TTexts{"1H"}, TNumbers{123.2}, TNumbers{1, 1, 1}},
        {R"({"ResonantNucleus": "31P", "SpectrometerFrequency": 49.9})", TTexts{"31P"},
         TNumbers{49.9}, std::nullopt},
        {R"({"ResonantNucleus": [1], "SpectrometerFrequency": "123"})", std::nullopt, std::nullopt,
         std::nullopt},
        {R"({"ResonantNucleus": ["1H", 2]})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"ResonantNucleus": ["1H"])", std::nullopt, std::nullopt, std::nullopt},
        {R"(["ResonantNucleus"])", std::nullopt, std::nullopt, std::nullopt},
        {deepJson.c_str(), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const TMrsFacts facts = MrsFactsOf(c.json);
        EXPECT_EQ(facts.ResonantNucleus, c.nucleus);
        EXPECT_EQ(facts.SpectrometerFrequency, c.frequency);
        EXPECT_EQ(facts.MatrixSize, c.size);
    }
    // The second argument wins where it has a value: '31P' replaces '1H'. It has no MatrixSize, so
    // the farther one's 1, 1, 1 stays.
    TMrsFacts farther = MrsFactsOf(cases[0].json);
    MergeMrsFacts(farther, MrsFactsOf(cases[1].json));
    EXPECT_EQ(farther.ResonantNucleus, TTexts{"31P"});
    EXPECT_EQ(farther.MatrixSize, (TNumbers{1, 1, 1}));
}

TEST(SmallFile, RefusesWhatIsNoSmallRegularFile) {
    const fixture::ScratchDir dir;
    const auto Path = [&](const std::string& name) { return (dir.Path() / name).string(); };
    dir.Write("good.json", "{}");
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test;
    // the reader has to refuse it without waiting.
    ASSERT_EQ(::mkfifo(Path("fifo.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(Path("folder.json").c_str(), 0700), 0);
    // A relative target is resolved from the link's own folder, so both links point beside
    // themselves. A link to a regular file is read like the file; one to nothing reports the
    // system's error.
    ASSERT_EQ(::symlink("good.json", Path("link.json").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere.json", Path("dangling.json").c_str()), 0);
    // truncate() extends the empty file to 100 * 1048576 = 104857600 bytes without writing any of
    // them. The size alone must be enough for a refusal.
    ASSERT_EQ(::truncate(dir.Write("huge.json", "").c_str(), 100 << 20), 0);
    const std::pair<const char*, const char*> cases[] = {
        {"good.json", ""},
        {"link.json", ""},
        {"fifo.json", "a FIFO, not a regular file"},
        {"folder.json", "a directory, not a regular file"},
        {"dangling.json", "No such file or directory"},
        {"huge.json", "104857600 bytes, more than the 16777216 that a sidecar may have"},
    };
    for (const auto& [name, error] : cases) {
        const TSmallFile file = ReadSmallFile(Path(name));
        EXPECT_EQ(file.Error, error) << name;
        // A refused file hands over no bytes, so a caller cannot mistake a part of it for its
        // content.
        EXPECT_EQ(file.Bytes, *error ? "" : "{}") << name;
    }
}

}  // namespace

// Checks that packing a read and unpacking it loses none of the compared fields, then that a
// stored folder gives out each read, its sidecars and its listing once.
TEST(SurveyedFolders, ReadsComeBackAsReadAndOnce) {
    THeaderRead header;
    // Nearly all of this header's bytes are zero, with a few set at the start and at 344. With
    // `dense` below, which has no zero in Bytes, it covers both extremes for a packing that
    // shortens runs of zeros.
    header.Kind = TPathKind::Regular;
    header.Size = {352, false};
    header.Complete = false;
    header.PrefixRead = true;
    header.Bytes[0] = 0x5C;
    header.Bytes[1] = 0x01;
    header.Bytes[344] = 'n';
    header.Header = header.Bytes;
    header.HeaderRead = true;
    header.ContentSize = {1 << 20, true};
    THeaderRead dense = header;
    dense.Bytes.fill(0xA5);  // no run of zeros at all
    dense.Nifti2Read = true;
    dense.Nifti2Header.fill(0x01);
    dense.Nifti2Header[539] = 0;  // a zero at the very end
    THeaderRead failed;
    // Equality of error codes compares the category as well as the number, so the packed form has
    // to bring back both.
    failed.Error = std::make_error_code(std::errc::permission_denied);
    // The default read comes first: one where nothing was read must come back just as empty.
    for (const THeaderRead& read : {THeaderRead{}, header, dense, failed}) {
        const THeaderRead back = UnpackedRead(PackedRead(read));
        EXPECT_EQ(back.Kind, read.Kind);
        EXPECT_EQ(back.Error, read.Error);
        EXPECT_EQ(back.Size, read.Size);
        EXPECT_EQ(back.ContentSize, read.ContentSize);
        EXPECT_EQ(back.PrefixRead, read.PrefixRead);
        EXPECT_EQ(back.Bytes, read.Bytes);
        EXPECT_EQ(back.Header, read.Header);
        EXPECT_EQ(back.Nifti2Read, read.Nifti2Read);
        EXPECT_EQ(back.Nifti2Header, read.Nifti2Header);
    }
    TSurveyedFolders folders;
    // A folder is filled completely first and then moved into the store; everything after Put()
    // goes through `folders`, since `folder` has been moved from.
    TSurveyedFolders::TFolder folder;
    folder.AddRead("a.nii", header);
    folder.AddRead("b.nii", dense);
    folder.AddSidecar("a.json");
    folder.AddEntry("a.nii", 8);
    folder.CompleteListing();
    folders.Put("/ds/sub-01", std::move(folder));
    // Neither an unknown name in a stored folder nor a stored name in an unknown folder finds
    // anything, and such a miss does not use up 'a.nii', which is still taken at the end.
    EXPECT_FALSE(folders.TakeRead("/ds/sub-01", "c.nii"));
    EXPECT_FALSE(folders.TakeRead("/ds/sub-02", "a.nii"));
    const auto b = folders.TakeRead("/ds/sub-01", "b.nii");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Bytes, dense.Bytes);
    EXPECT_FALSE(folders.TakeRead("/ds/sub-01", "b.nii"));
    EXPECT_EQ(folders.TakeSidecars("/ds/sub-01"), std::vector<std::string>{"a.json"});
    // Empty the second time, not an empty list: a caller can tell a folder without sidecars from
    // one whose list is gone.
    EXPECT_FALSE(folders.TakeSidecars("/ds/sub-01"));
    std::vector<TWalkEntry> entries;
    ASSERT_TRUE(folders.TakeListing("/ds/sub-01", entries));
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].Name, "a.nii");
    EXPECT_EQ(entries[0].Type, 8);
    EXPECT_FALSE(folders.TakeListing("/ds/sub-01", entries));
    // Reads, sidecars and the listing are taken independently: this read is still there after the
    // other two have been handed out.
    const auto a = folders.TakeRead("/ds/sub-01", "a.nii");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Header, header.Header);
}

// A folder of many images is found by its index of names, in whatever order the walk asks.
TEST(SurveyedFolders, ManyReadsComeBackByName) {
    TSurveyedFolders folders;
    TSurveyedFolders::TFolder folder;
    constexpr int kReads = 40;
    // 7 and 40 share no factor, so i * 7 % 40 gives each number from 0 to 39 once, in scrambled
    // order: 0, 7, 14, 21, 28, 35, 2 and so on. The size holds i, which later tells whether the
    // read belongs to the name.
    for (int i = 0; i < kReads; ++i) {
        THeaderRead read;
        read.Size = {i, false};
        folder.AddRead("run-" + std::to_string((i * 7) % kReads) + ".nii", read);
    }
    folders.Put("/ds/func", std::move(folder));
    // Taken in the reverse of the order added, starting with i = 39, which is 273 % 40 = 33, so
    // 'run-33.nii'. A search that relied on being asked in the order of adding or of names would
    // fail here.
    for (int i = kReads - 1; i >= 0; --i) {
        const auto read =
            folders.TakeRead("/ds/func", "run-" + std::to_string((i * 7) % kReads) + ".nii");
        ASSERT_TRUE(read) << i;
        EXPECT_EQ(read->Size.Bytes, i);
        // Asked again at once, while other reads are still stored: taking one must leave the
        // search working for the rest.
        EXPECT_FALSE(
            folders.TakeRead("/ds/func", "run-" + std::to_string((i * 7) % kReads) + ".nii"));
    }
    // The names end at 'run-39.nii', so this one was never added.
    EXPECT_FALSE(folders.TakeRead("/ds/func", "run-40.nii"));
}
