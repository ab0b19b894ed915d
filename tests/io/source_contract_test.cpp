// One contract for every byte source: the same files, the same cases, the same answers, whether
// the files lie in a local folder or in an S3 bucket. The remote half runs when
// source_contract_test.py has seeded moto's S3 server with the files (written by
// `source_contract_tests --write-files DIR`) and says where: NIMBO_CONTRACT_S3_ROOT, the
// s3:// folder that holds them, with AWS_ENDPOINT_URL set to the server.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "ByteSource.h"
#include "ContentReader.h"
#include "GzipFixture.h"
#include "PosixSource.h"
#ifdef NIMBO_CONTRACT_REMOTE
#include "RemoteSource.h"
#endif

namespace {

namespace fs = std::filesystem;

// The files, by their path under the root. Dotted, nested and upper-case names, a folder whose
// name begins another entry's ("nested" and "nested-file.nii": S3 sorts '-' before '/', the walk
// takes the folder first), an empty file, a file longer than a remote open's first KiB, a gzip
// file, a pair with its image and a header without one.
const std::map<std::string, std::string>& Files() {
    static const std::map<std::string, std::string> files = [] {
        std::map<std::string, std::string> made{
            {"a.hdr", fixture::Varied(348, 1)},
            {"a.img", fixture::Varied(4000, 2)},
            {"lone.hdr", fixture::Varied(348, 3)},
            {"long.nii", fixture::Varied(5000, 4)},
            {"empty.nii", ""},
            {"Z.nii", fixture::Varied(400, 5)},
            {".hidden", "dot"},
            {"a.b.c", "dotted"},
            {"nested-file.nii", fixture::Varied(360, 6)},
            {"nested/deeper/deepest/f.nii", fixture::Varied(352, 7)},
            {"nested/x.nii", fixture::Varied(352, 8)},
            {"sub-01/anat/sub-01_T1w.nii", fixture::Varied(700, 9)},
            {"sub-01/anat/sub-01_T1w.json", "{\"RepetitionTime\": 2}"},
            {"sub-01.tsv", "a\tb\n"},
            {"empty-folder/", ""},  // a folder with nothing in it: S3 keeps a marker key
            {"\xc3\xa9t\xc3\xa9.nii", "utf-8"},  // bytes past 0x7f sort after every ASCII name
        };
        // Content that deflate shrinks, long enough for many reads at a small chunk.
        std::string plain;
        for (int i = 0; i < 3000; ++i) plain += "voxel " + std::to_string(i) + "\n";
        made["b.nii.gz"] = fixture::Gzip(plain);
        made["b.plain"] = plain;  // what b.nii.gz holds
        return made;
    }();
    return files;
}

void WriteFiles(const fs::path& root) {
    for (const auto& [name, bytes] : Files()) {
        const fs::path path = root / name;
        if (name.ends_with('/')) {
            fs::create_directories(path);
            continue;
        }
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
}

// A source and the root of the files in it.
struct TSourceUnderTest {
    std::unique_ptr<TByteSource> Source;
    TLocation Root;
};

using TMakeSource = std::function<TSourceUnderTest()>;

TSourceUnderTest PosixUnderTest() {
    static const fs::path root = [] {
        const fs::path made =
            fs::temp_directory_path() / ("nimbo-contract-" + std::to_string(::getpid()));
        fs::remove_all(made);
        WriteFiles(made);
        return made;
    }();
    return {std::make_unique<TPosixSource>(), LocalLocation(root.string())};
}

#ifdef NIMBO_CONTRACT_REMOTE
TSourceUnderTest RemoteUnderTest() {
    const char* root = std::getenv("NIMBO_CONTRACT_S3_ROOT");
    if (root == nullptr) return {};
    TFetchSettings fetch;
    fetch.InFlight = 4;  // fewer than the locations opened at once
    fetch.Retries = 1;
    auto source = std::make_unique<TRemoteSource>(
        fetch, S3SettingsFrom(ProcessEnvironment(), false), /*maxKeys=*/3);
    TLocation location;
    location.Shown = location.Reach = root;
    return {std::move(source), location};
}
#endif

class SourceContract : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "posix") {
            under_ = PosixUnderTest();
            return;
        }
#ifdef NIMBO_CONTRACT_REMOTE
        under_ = RemoteUnderTest();
        if (!under_.Source)
            GTEST_SKIP() << "no S3 server seeded with the files: source_contract_test.py starts "
                            "moto's and runs this half";
#else
        GTEST_SKIP() << "this build has no remote source";
#endif
    }

    // A location under the root, made as a walk makes it: each folder listed, then entered.
    TLocation At(const std::string& path) {
        TLocation location = under_.Root;
        std::string_view rest = path;
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            if (slash == std::string_view::npos) return Source().InsideLocation(location, part);
            const TFolderListing listing = Source().List(location);
            EXPECT_FALSE(listing.Problem) << listing.Problem.Text;
            location = Source().InsideLocation(listing.Folder, part);
            rest = rest.substr(slash + 1);
        }
        return location;
    }

    TByteSource& Source() {
        return *under_.Source;
    }

    TSourceUnderTest under_;
};

std::string ReadAt(TSourceFile& file, std::uint64_t offset, std::size_t length,
                   TSourceProblem& problem) {
    std::string bytes(length, '\0');
    const std::size_t got =
        file.ReadAt(offset, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, problem);
    bytes.resize(got);
    return bytes;
}

std::string Slice(const std::string& name, std::uint64_t offset, std::size_t length) {
    const std::string& bytes = Files().at(name);
    return offset >= bytes.size() ? std::string() : bytes.substr(offset, length);
}

struct KindCase {
    std::string Path;
    TSourceKind Kind;
};

const KindCase kKindCases[] = {
    {"a.hdr", TSourceKind::Regular},
    {"empty.nii", TSourceKind::Regular},
    {"long.nii", TSourceKind::Regular},
    {".hidden", TSourceKind::Regular},
    {"nested/deeper/deepest/f.nii", TSourceKind::Regular},
    {"missing.nii", TSourceKind::Missing},
    {"nested/missing.nii", TSourceKind::Missing},
    {"nested", TSourceKind::Folder},
    {"nested/deeper", TSourceKind::Folder},
    {"empty-folder", TSourceKind::Folder},
};

TEST_P(SourceContract, KindsAndSizes) {
    for (const KindCase& c : kKindCases) {
        SCOPED_TRACE(c.Path);
        const std::unique_ptr<TSourceFile> file = Source().Open(At(c.Path));
        const TSourceFacts& facts = file->Facts();
        EXPECT_STREQ(SourceKindName(facts.Kind), SourceKindName(c.Kind)) << facts.Problem.Text;
        if (c.Kind == TSourceKind::Regular) {
            EXPECT_TRUE(facts.SizeKnown);
            EXPECT_EQ(facts.Size, Files().at(c.Path).size());
        }
        if (c.Kind == TSourceKind::Missing) {
            EXPECT_TRUE(facts.Problem);
        }
    }
}

struct ReadCase {
    std::string Path;
    std::uint64_t Offset;
    std::size_t Length;
};

// Reads at the start, inside, across a remote open's first KiB, past it, across the end, at the
// end and past it, and of an empty file.
const ReadCase kReadCases[] = {
    {"a.hdr", 0, 348},        {"a.hdr", 100, 8},      {"long.nii", 1000, 100},
    {"long.nii", 1500, 2000}, {"long.nii", 4990, 64}, {"long.nii", 5000, 10},
    {"long.nii", 9000, 10},   {"empty.nii", 0, 10},   {"nested/x.nii", 300, 100},
};

TEST_P(SourceContract, ReadsAtOffsetsStopOnlyAtTheEnd) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.Path + " at " + std::to_string(c.Offset));
        const std::unique_ptr<TSourceFile> file = Source().Open(At(c.Path));
        TSourceProblem problem;
        EXPECT_EQ(ReadAt(*file, c.Offset, c.Length, problem), Slice(c.Path, c.Offset, c.Length));
        EXPECT_FALSE(problem) << problem.Text;
    }
}

TEST_P(SourceContract, ReadsInAnyOrderGiveTheSameBytes) {
    const std::unique_ptr<TSourceFile> file = Source().Open(At("long.nii"));
    TSourceProblem problem;
    for (const std::uint64_t offset : {4000u, 10u, 2000u, 2010u, 1020u, 0u})
        EXPECT_EQ(ReadAt(*file, offset, 700, problem), Slice("long.nii", offset, 700)) << offset;
    EXPECT_FALSE(problem) << problem.Text;
}

struct SiblingCase {
    std::string Beside;
    std::string Name;
    bool Present;
};

const SiblingCase kSiblingCases[] = {
    {"a.hdr", "a.img", true},
    {"lone.hdr", "lone.img", false},
    {"sub-01/anat/sub-01_T1w.nii", "sub-01_T1w.json", true},
    {"sub-01/anat/sub-01_T1w.nii", "sub-01_T2w.json", false},
    {"nested/deeper/deepest/f.nii", "f.img", false},
};

TEST_P(SourceContract, SiblingsPresentAndAbsent) {
    for (const SiblingCase& c : kSiblingCases) {
        SCOPED_TRACE(c.Beside + " beside " + c.Name);
        const TLocation beside = At(c.Beside);
        const std::unique_ptr<TSourceFile> sibling = Source().OpenSibling(beside, c.Name);
        const std::string path = WithLastPart(c.Beside, c.Name);
        EXPECT_STREQ(SourceKindName(sibling->Facts().Kind),
                     SourceKindName(c.Present ? TSourceKind::Regular : TSourceKind::Missing));
        EXPECT_EQ(Source().SiblingLocation(beside, c.Name).Shown,
                  WithLastPart(beside.Shown, c.Name));
        if (!c.Present) continue;
        TSourceProblem problem;
        EXPECT_EQ(ReadAt(*sibling, 0, 100000, problem), Files().at(path));
    }
}

// The names of a folder's entries as the walk sees them, folders marked with a '/'.
std::vector<std::string> Shown(const TFolderListing& listing) {
    std::vector<std::string> names;
    for (const TListedEntry& entry : listing.Entries)
        names.push_back(entry.Name + (entry.Folder ? "/" : ""));
    return names;
}

struct ListingCase {
    std::string Folder;
    std::vector<std::string> Names;
};

const ListingCase kListingCases[] = {
    {"",
     {".hidden", "Z.nii", "a.b.c", "a.hdr", "a.img", "b.nii.gz", "b.plain", "empty-folder/",
      "empty.nii", "lone.hdr", "long.nii", "nested/", "nested-file.nii", "sub-01/", "sub-01.tsv",
      "\xc3\xa9t\xc3\xa9.nii"}},
    {"empty-folder", {}},
    {"nested", {"deeper/", "x.nii"}},
    {"nested/deeper", {"deepest/"}},
    {"sub-01/anat", {"sub-01_T1w.json", "sub-01_T1w.nii"}},
};

TEST_P(SourceContract, ListingsInTheWalksOrder) {
    for (const ListingCase& c : kListingCases) {
        SCOPED_TRACE(c.Folder);
        const TFolderListing listing = Source().List(c.Folder.empty() ? under_.Root : At(c.Folder));
        EXPECT_FALSE(listing.Problem) << listing.Problem.Text;
        EXPECT_EQ(Shown(listing), c.Names);
    }
}

TEST_P(SourceContract, AFolderThatIsNotThereCannotBeListed) {
    for (const std::string path : {"nothing-here", "a.hdr"}) {
        SCOPED_TRACE(path);
        const TFolderListing listing = Source().List(At(path));
        EXPECT_TRUE(listing.Entries.empty());
        EXPECT_TRUE(listing.Problem);
        EXPECT_TRUE(listing.Folder.Reach.empty()) << "no folder was reached";
    }
}

// The gzip file inflated as TContentReader reads any stored bytes, in order, at a small chunk so
// that the reads go far past a remote open's first bytes.
TEST_P(SourceContract, GzipReadInOrder) {
    for (const std::size_t chunk : {std::size_t{97}, std::size_t{4096}}) {
        SCOPED_TRACE(chunk);
        const std::unique_ptr<TSourceFile> file = Source().Open(At("b.nii.gz"));
        TSourceFileBytes stored(*file);
        TContentReader content(stored, 64, chunk);
        EXPECT_TRUE(content.Compressed());
        std::string inflated(Files().at("b.plain").size() + 10, '\0');
        const std::size_t got =
            content.Read({reinterpret_cast<std::uint8_t*>(inflated.data()), inflated.size()});
        inflated.resize(got);
        EXPECT_FALSE(content.Error()) << stored.Problem().Text;
        EXPECT_EQ(inflated, Files().at("b.plain"));
        EXPECT_EQ(content.StoredTaken(), static_cast<std::int64_t>(Files().at("b.nii.gz").size()));
    }
}

// A walk asks for many at once and takes each when it is ready: every one is handed over once,
// with what Open alone gives.
TEST_P(SourceContract, ManyOpenedAtOnce) {
    std::vector<TLocation> locations;
    for (const KindCase& c : kKindCases) locations.push_back(At(c.Path));
    for (const SiblingCase& c : kSiblingCases)
        locations.push_back(Source().SiblingLocation(At(c.Beside), c.Name));
    std::vector<std::unique_ptr<TSourceFile>> opened(locations.size());
    std::set<std::size_t> seen;
    Source().OpenEach(locations, [&](std::size_t index, std::unique_ptr<TSourceFile> file) {
        EXPECT_TRUE(seen.insert(index).second) << index;
        opened.at(index) = std::move(file);
    });
    ASSERT_EQ(seen.size(), locations.size());
    for (std::size_t i = 0; i < locations.size(); ++i) {
        SCOPED_TRACE(locations[i].Shown);
        const std::unique_ptr<TSourceFile> alone = Source().Open(locations[i]);
        EXPECT_STREQ(SourceKindName(opened[i]->Facts().Kind), SourceKindName(alone->Facts().Kind));
        EXPECT_EQ(opened[i]->Facts().Size, alone->Facts().Size);
        TSourceProblem problem;
        EXPECT_EQ(ReadAt(*opened[i], 0, 6000, problem), ReadAt(*alone, 0, 6000, problem));
    }
}

// Readers on several threads at once, as the walk's readers ask: each gets its own bytes, while
// the others' requests are in flight on the same source.
TEST_P(SourceContract, ReadersOnManyThreads) {
    const std::vector<std::string> names{"a.hdr",
                                         "a.img",
                                         "long.nii",
                                         "Z.nii",
                                         "b.nii.gz",
                                         "nested/x.nii",
                                         "sub-01/anat/sub-01_T1w.nii"};
    std::vector<TLocation> locations;
    for (const std::string& name : names) locations.push_back(At(name));
    std::vector<std::string> failures(4);
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < failures.size(); ++t)
        readers.emplace_back([&, t] {
            for (std::size_t round = 0; round < 3; ++round)
                for (std::size_t i = 0; i < names.size(); ++i) {
                    const std::size_t pick = (i + t) % names.size();
                    const std::unique_ptr<TSourceFile> file = Source().Open(locations[pick]);
                    TSourceProblem problem;
                    const std::uint64_t offset = 300 * t;
                    if (ReadAt(*file, offset, 2000, problem) != Slice(names[pick], offset, 2000))
                        failures[t] += names[pick] + " " + problem.Text + "; ";
                }
        });
    for (std::thread& reader : readers) reader.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceContract, testing::Values("posix", "remote"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

#ifdef NIMBO_CONTRACT_REMOTE
// What the remote source costs: an open is one ranged GET of the first KiB, a read inside those
// bytes costs nothing, a read past them one GET of what it asks for, read again nothing; a key
// that is not there costs its GET and one listing of a key, to tell a folder from nothing.
TEST(RemoteSourceCosts, RequestsAndBytes) {
    TSourceUnderTest under = RemoteUnderTest();
    if (!under.Source) GTEST_SKIP() << "no S3 server seeded with the files";
    auto& source = static_cast<TRemoteSource&>(*under.Source);
    const auto requests = [&] { return source.Counts().Requests; };
    const TLocation root = under.Root;
    TSourceProblem problem;

    std::uint64_t before = requests();
    std::unique_ptr<TSourceFile> file = source.Open(source.InsideLocation(root, "long.nii"));
    EXPECT_EQ(requests() - before, 1u);
    EXPECT_EQ(source.Counts().BodyBytes, TRemoteSource::OpeningBytes);
    before = requests();
    EXPECT_EQ(ReadAt(*file, 10, 1000, problem), Slice("long.nii", 10, 1000));
    EXPECT_EQ(requests() - before, 0u);
    EXPECT_EQ(ReadAt(*file, 2000, 500, problem), Slice("long.nii", 2000, 500));
    EXPECT_EQ(requests() - before, 1u);
    EXPECT_EQ(source.Counts().BodyBytes, TRemoteSource::OpeningBytes + 500);
    EXPECT_EQ(ReadAt(*file, 2100, 100, problem), Slice("long.nii", 2100, 100));
    EXPECT_EQ(requests() - before, 1u);

    before = requests();
    EXPECT_EQ(source.Open(source.InsideLocation(root, "missing.nii"))->Facts().Kind,
              TSourceKind::Missing);
    EXPECT_EQ(requests() - before, 2u);
    EXPECT_FALSE(problem) << problem.Text;
}
#endif

// ---- what only a local file system has: links, annexes and FIFOs

class PosixOnly : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("nimbo-posix-source-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / ".git/annex/objects/Xk/9v/present");
        std::ofstream(root_ / ".git/annex/objects/Xk/9v/present/MD5E-s5--present.nii",
                      std::ios::binary)
            << "12345";
        fs::create_symlink(".git/annex/objects/Xk/9v/present/MD5E-s5--present.nii",
                           root_ / "present.nii");
        fs::create_symlink(
            ".git/annex/objects/Pq/2w/SHA256E-s123456--abc.nii.gz/"
            "SHA256E-s123456--abc.nii.gz",
            root_ / "absent.nii.gz");
        fs::create_symlink(".git/annex/objects/Pq/2w/WORM--name/WORM--name", root_ / "sizeless");
        fs::create_symlink("nowhere.nii", root_ / "dangling.nii");
        fs::create_symlink("nested", root_ / "to-folder");
        fs::create_directories(root_ / "nested");
        ASSERT_EQ(::mkfifo((root_ / "fifo.nii").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::unique_ptr<TSourceFile> Open(const std::string& name) {
        return source_.Open(LocalLocation((root_ / name).string()));
    }

    fs::path root_;
    TPosixSource source_;
};

TEST_F(PosixOnly, LinksAnnexesAndFifos) {
    struct Case {
        std::string Name;
        TSourceKind Kind;
        std::uint64_t Size;
        bool SizeKnown;
        std::string Key;
    };
    const Case cases[] = {
        {"present.nii", TSourceKind::Regular, 5, true, ""},
        {"absent.nii.gz", TSourceKind::AnnexedAbsent, 123456, true, "SHA256E-s123456--abc.nii.gz"},
        {"sizeless", TSourceKind::AnnexedAbsent, 0, false, "WORM--name"},
        {"dangling.nii", TSourceKind::Missing, 0, false, ""},
        {"to-folder", TSourceKind::Folder, 0, false, ""},
        {"fifo.nii", TSourceKind::Special, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::unique_ptr<TSourceFile> file = Open(c.Name);
        const TSourceFacts& facts = file->Facts();
        EXPECT_STREQ(SourceKindName(facts.Kind), SourceKindName(c.Kind)) << facts.Problem.Text;
        EXPECT_EQ(facts.Size, c.Size);
        EXPECT_EQ(facts.SizeKnown, c.SizeKnown);
        EXPECT_EQ(facts.AnnexKey, c.Key);
        TSourceProblem problem;
        EXPECT_EQ(ReadAt(*file, 0, 10, problem), c.Kind == TSourceKind::Regular ? "12345" : "");
    }
    EXPECT_EQ(Open("fifo.nii")->Facts().SpecialKind, "a FIFO");
}

TEST_F(PosixOnly, ListingMarksLinksAndFolders) {
    const TFolderListing listing = source_.List(LocalLocation(root_.string()));
    ASSERT_FALSE(listing.Problem) << listing.Problem.Text;
    std::vector<std::string> marked;
    for (const TListedEntry& entry : listing.Entries)
        marked.push_back(entry.Name + (entry.Folder ? "/" : "") + (entry.Link ? "@" : ""));
    EXPECT_EQ(marked,
              (std::vector<std::string>{".git/", "absent.nii.gz@", "dangling.nii@", "fifo.nii",
                                        "nested/", "present.nii@", "sizeless@", "to-folder@"}));
}

// A location inside a listed folder is reached through the folder's descriptor: renaming the
// folder's path away after the listing does not lose it.
TEST_F(PosixOnly, EntriesAreReachedThroughTheirFolder) {
    const TFolderListing listing = source_.List(LocalLocation((root_ / ".git").string()));
    ASSERT_FALSE(listing.Problem);
    fs::rename(root_ / ".git", root_ / "moved");
    const TLocation annex = source_.InsideLocation(listing.Folder, "annex");
    EXPECT_EQ(annex.Shown, (root_ / ".git/annex").string());
    EXPECT_EQ(source_.Open(annex)->Facts().Kind, TSourceKind::Folder);
    const TLocation beside = source_.SiblingLocation(annex, "other");
    EXPECT_EQ(beside.Shown, (root_ / ".git/other").string());
    EXPECT_EQ(source_.Open(beside)->Facts().Kind, TSourceKind::Missing);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--write-files") {
        WriteFiles(argv[2]);
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    fs::remove_all(fs::temp_directory_path() / ("nimbo-contract-" + std::to_string(::getpid())));
    return status;
}
