/*
 * Checks the functions that work on names alone: splitting a path into directory and name, telling
 * header files by their ending, deriving the image's name, and walking up a URL's folders. Each is
 * given strings and compared with the expected answer, without touching a file. Letter case
 * matters in two ways: endings and URL schemes are recognised in any case, while a derived image
 * name must repeat the case of the header's name.
 */
#include <gtest/gtest.h>

#include "ByteSource.h"
#include "PathParts.h"

namespace {

// The style is part of each case, so Windows and POSIX rules are both checked on whatever platform
// runs the test.
struct PathCase {
    PathStyle style;
    const char* path;
    const char* dir;
    const char* name;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << '"' << c.path << '"';  // quoted: a trailing backslash would join lines
}

class PathPartsTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathPartsTest, SplitsIntoDirectoryAndName) {
    const PathCase& c = GetParam();
    EXPECT_EQ(PathDirPart(c.path, c.style), c.dir);
    EXPECT_EQ(PathNamePart(c.path, c.style), c.name);
}

// A path without a directory gets the root separator, so "brain.hdr" gives "\" or "/" and the two
// parts joined need not give back the input. In Windows style a colon also ends the directory, and
// "C:brain.hdr" gives "C:\". A path that ends in a separator has an empty name. Tests are named by
// index because paths contain characters that test names do not allow.
INSTANTIATE_TEST_SUITE_P(
    BothStyles, PathPartsTest,
    testing::Values(
        PathCase{PathStyle::Windows, R"(C:\scans\brain.hdr)", R"(C:\scans\)", "brain.hdr"},
        PathCase{PathStyle::Windows, R"(C:\brain.hdr)", R"(C:\)", "brain.hdr"},
        PathCase{PathStyle::Windows, "brain.hdr", R"(\)", "brain.hdr"},
        PathCase{PathStyle::Windows, "C:brain.hdr", R"(C:\)", "brain.hdr"},
        PathCase{PathStyle::Windows, R"(\\server\share\a.hdr)", R"(\\server\share\)", "a.hdr"},
        PathCase{PathStyle::Windows, R"(C:\my.dir\)", R"(C:\my.dir\)", ""},
        PathCase{PathStyle::Posix, "/scans/brain.hdr", "/scans/", "brain.hdr"},
        PathCase{PathStyle::Posix, "/brain.hdr", "/", "brain.hdr"},
        PathCase{PathStyle::Posix, "brain.hdr", "/", "brain.hdr"},
        PathCase{PathStyle::Posix, "", "/", ""},
        // A backslash or colon is an ordinary character of a POSIX name.
        PathCase{PathStyle::Posix, R"(/data/C:\x\b.hdr)", "/data/", R"(C:\x\b.hdr)"},
        PathCase{PathStyle::Posix, "rel/dir/b.hdr", "rel/dir/", "b.hdr"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(HeaderNames, ExtensionInAnyCaseAndTheImageNameInTheSameCase) {
    const THeaderName pairHeader{THeaderNameKind::PairHeader, false};
    // Only the ending counts: a bare ".hdr" is accepted, and in the last name the folder's own
    // ".hdr" plays no part.
    for (const char* name : {"a.hdr", "a.HDR", "a.hDr", ".hdr", "dir.hdr/x.Hdr"})
        EXPECT_EQ(HeaderNameOf(name), pairHeader) << name;
    // "a.hdr.gz" is a pair header too, but it differs from the expected value in being compressed.
    for (const char* name : {"hdr", "a.hdr ", "a.hd", "a_hdr", "a.hdr.gz", ""})
        EXPECT_NE(HeaderNameOf(name), pairHeader) << name;
    // The case is carried over letter by letter, H to I, d to m and R to G, so "HdR" becomes
    // "ImG".
    EXPECT_EQ(ImageNameFor("brain.hdr"), "brain.img");
    EXPECT_EQ(ImageNameFor("BRAIN.HDR"), "BRAIN.IMG");
    EXPECT_EQ(ImageNameFor("Brain.HdR"), "Brain.ImG");
}

}  // namespace

namespace {

struct NameCase {
    const char* name;
    // Left as {} for names that are no header; the default must then have the kind Other and not
    // be compressed.
    THeaderName kind;
};

using enum THeaderNameKind;

TEST(HeaderNames, WhatTheEndingSaysInAnyCase) {
    const NameCase cases[] = {
        {"a.hdr", {PairHeader, false}},
        {"a.HDR.gz", {PairHeader, true}},
        {"a.hdr.GZ", {PairHeader, true}},
        {"a.nii", {SingleFile, false}},
        {"a.NiI", {SingleFile, false}},
        {"a.nii.gz", {SingleFile, true}},
        {".nii.Gz", {SingleFile, true}},
        {"a.img", {}},
        {"a.img.gz", {}},
        {"a.gz", {}},
        {"a.nii.gz.bak", {}},
        {"a.hdrgz", {}},
        {"a_nii", {}},
        {"", {}},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(HeaderNameOf(c.name), c.kind) << c.name;
        // IsHeaderFileName has to agree with HeaderNameOf: true for any kind but Other, compressed
        // or not.
        EXPECT_EQ(IsHeaderFileName(c.name), c.kind.Kind != Other) << c.name;
    }
}

TEST(HeaderNames, CompressedHeaderGivesCompressedImageInTheSameCase) {
    // Only the three letters of "hdr" are replaced; the ".gz" behind them stays as written, case
    // included.
    EXPECT_EQ(ImageNameFor("brain.hdr.gz"), "brain.img.gz");
    EXPECT_EQ(ImageNameFor("BRAIN.HDR.GZ"), "BRAIN.IMG.GZ");
    EXPECT_EQ(ImageNameFor("b.HdR.gZ"), "b.ImG.gZ");
    // A name ending in .gz that is no compressed header is never taken for one.
    EXPECT_EQ(ImageNameFor("x.gz.hdr"), "x.gz.img");
}

// The folders of a URL's path, as a remote dataset's root is looked for along them: the walk up
// must stop at the bucket or host, and a local path is no URL however it looks.
TEST(UrlFolders, UpToTheBucketOrHost) {
    struct {
        const char* url;
        // An empty string means that there is nothing further up, which ends a walk.
        const char* above;
    } const cases[] = {
        {"s3://bucket/ds/sub-01/anat", "s3://bucket/ds/sub-01"},
        {"s3://bucket/ds/", "s3://bucket"},
        {"s3://bucket", ""},
        {"s3://bucket/", ""},
        {"https://127.0.0.1:8443/a/b", "https://127.0.0.1:8443/a"},
        {"https://127.0.0.1:8443/a", "https://127.0.0.1:8443"},
        {"https://127.0.0.1:8443", ""},
        {"ds/sub-01", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlFolderAbove(c.url), c.above) << c.url;
    EXPECT_TRUE(IsUrlReach("S3://bucket/x.nii"));
    EXPECT_TRUE(IsUrlReach("HTTPS://host/x.nii"));
    EXPECT_FALSE(IsUrlReach("ftp://host/x.nii"));
    EXPECT_FALSE(IsUrlReach("ds/s3://x.nii"));
    EXPECT_FALSE(IsUrlReach("sub-01/x.nii"));
}

}  // namespace
