/*
 * Checks how a program learns its own name and version: the name is cut from a path, and the
 * remaining values come from a version block in the executable. The system locale file decides the
 * default language, and a small guard object points it at a scratch file during a test. That
 * setting is shared by the whole process, so a test sets the locale before it builds the version
 * object it examines. Files without a block must give empty values but still a program name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HeaderFixture.h"
#include "NimboExeVerInfo.h"
#include "VersionApi.h"

namespace {

struct NameCase {
    PathStyle style;
    const char* path;
    const char* programName;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << c.path << '"';  // quoted: a trailing backslash would join lines
}

class ProgramNameTest : public testing::TestWithParam<NameCase> {};

// The directory is removed before the first dot is looked for, so "/opt/my.tools/viewer" gives
// "viewer" and not "my". A name that begins with a dot, such as ".hidden", leaves nothing.
TEST_P(ProgramNameTest, FileNameUpToItsFirstDot) {
    EXPECT_EQ(ProgramNameOf(GetParam().path, GetParam().style), GetParam().programName);
}

INSTANTIATE_TEST_SUITE_P(
    BothStyles, ProgramNameTest,
    testing::Values(
        NameCase{PathStyle::Windows, R"(C:\Tools\NimboAnalyzeHeader.exe)", "NimboAnalyzeHeader"},
        NameCase{PathStyle::Windows, R"(C:\my.tools\viewer.exe)", "viewer"},
        NameCase{PathStyle::Windows, R"(C:\viewer.beta.exe)", "viewer"},
        NameCase{PathStyle::Windows, "C:viewer", "viewer"},
        NameCase{PathStyle::Windows, R"(C:\bin\.hidden.exe)", ""},
        NameCase{PathStyle::Posix, "/usr/local/bin/NimboAnalyzeHeader", "NimboAnalyzeHeader"},
        NameCase{PathStyle::Posix, "/opt/my.tools/viewer", "viewer"},
        NameCase{PathStyle::Posix, "/opt/viewer.beta.bin", "viewer"},
        NameCase{PathStyle::Posix, "/opt/.hidden", ""},
        // A backslash is part of a POSIX file name.
        NameCase{PathStyle::Posix, R"(/opt/a\b.c)", R"(a\b)"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The language comes first, then the code page, each padded to four digits: 0x0409 and 0x04E4 give
// "040904E4".
TEST(VersionBlockName, UpperCaseHexadecimal) {
    EXPECT_EQ(VersionBlockName(0x0409, 0x04E4), "040904E4");
    EXPECT_EQ(VersionBlockName(0x040C, 0x04E4), "040C04E4");
    EXPECT_EQ(VersionBlockName(0x0C0A, 0x04E4), "0C0A04E4");
}

// Points the system locale at a file of the test's own for the life of the object.
class SystemLocale {
public:
    explicit SystemLocale(const std::string& lang) {
        // An empty language writes an empty file, so the case of a missing LANG line is covered
        // too.
        path_ = dir_.Write("locale", lang.empty() ? "" : "LANG=" + lang + "\n");
        version_api::SetSystemLocaleFiles({path_});
    }
    ~SystemLocale() {
        // Puts back this fixed pair of files, not whatever was set before, so two of these objects
        // must not be nested.
        version_api::SetSystemLocaleFiles({"/etc/default/locale", "/etc/locale.conf"});
    }

private:
    // Held as a member so that the locale file lasts as long as the setting that points to it.
    fixture::ScratchDir dir_;
    std::string path_;
};

TEST(SystemDefaultLanguage, FromTheSystemLocaleFile) {
    // Quotes and the part after the dot do not count. C, POSIX, an unknown language and an empty
    // file all end at 0x0409, US English.
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"en_US.UTF-8", 0x0409}, {"de_DE.UTF-8", 0x0407}, {"\"fr_FR.UTF-8\"", 0x040C},
        {"en_GB", 0x0809},       {"ja_JP.eucJP", 0x0411}, {"C.UTF-8", 0x0409},
        {"POSIX", 0x0409},       {"xx_YY", 0x0409},       {"", 0x0409}};
    for (const auto& [lang, id] : cases) {
        SystemLocale locale(lang);
        EXPECT_EQ(version_api::GetSystemDefaultLangID(), id) << lang;
    }
    // A locale file that cannot be found falls back in the same way as an unknown language.
    version_api::SetSystemLocaleFiles({"/nonexistent-nimbo/locale"});
    EXPECT_EQ(version_api::GetSystemDefaultLangID(), 0x0409);
}

void ExpectProjectValues(const TExeVerInfo& info) {
    EXPECT_EQ(info.FileVersion, NIMBO_PROJECT_VERSION);
    EXPECT_EQ(info.FileDescription, "Analyze Header");
    EXPECT_EQ(info.CompanyName, "nimbo.example");
    EXPECT_EQ(info.LegalCopyright, "");
    EXPECT_EQ(info.OriginalFilename, "");
    EXPECT_EQ(info.ProductName, "");
    EXPECT_EQ(info.Comments, "");
}

// This test program carries the version block, as the project's programs do.
TEST(ExeVerInfo, ReadsTheRunningExecutable) {
    // /proc/self/exe is Linux's link to the running program, so the expected path does not depend
    // on how the test was started.
    EXPECT_EQ(RunningExeVerInfo().ExeName,
              std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(RunningExeVerInfo().ProgramName, "identity_tests");
    EXPECT_GT(RunningExeVerInfo().InfoSize, 0u);
}

TEST(ExeVerInfo, ValuesInTheSystemLanguageAndInAnyOther) {
    for (const char* lang : {"en_US.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "C"}) {
        SystemLocale locale(lang);
        SCOPED_TRACE(lang);
        // A new object is built on each pass so that it is read under the locale just set; the
        // running program's own info supplies only the path.
        ExpectProjectValues(TExeVerInfo(RunningExeVerInfo().ExeName));
    }
}

#ifdef NIMBO_VIEWER_PATH
// Built only when the build names a viewer. The name and version are compared as one string, so a
// failure shows both.
TEST(ExeVerInfo, TheViewerKnowsItsNameAndVersion) {
    SystemLocale locale("de_DE.UTF-8");
    const TExeVerInfo viewer(NIMBO_VIEWER_PATH);
    EXPECT_EQ("Program: " + viewer.ProgramName + " Version: " + viewer.FileVersion,
              std::string("Program: NimboAnalyzeHeader Version: ") + NIMBO_PROJECT_VERSION);
    ExpectProjectValues(viewer);
}
#endif

TEST(ExeVerInfo, FileWithoutVersionBlock) {
    fixture::ScratchDir dir;
    // A real program, a file with only the first bytes of an ELF header, and a path that does not
    // exist. The junk literal is split because E is a hexadecimal digit and would otherwise join
    // the \x7F escape.
    for (const std::string& path : {std::string("/bin/sh"),
                                    dir.Write("plain.bin",
                                              "\x7F"
                                              "ELF junk"),
                                    std::string("/nonexistent-nimbo/prog")}) {
        const TExeVerInfo info(path);
        EXPECT_EQ(info.InfoSize, 0u) << path;
        // Joined strings are empty only if each of them is, so one check covers all three.
        EXPECT_EQ(info.FileVersion + info.CompanyName + info.FileDescription, "") << path;
    }
    // The program name comes from the path, so it is there even without a version block.
    EXPECT_EQ(TExeVerInfo("/bin/sh").ProgramName, "sh");
}

}  // namespace
