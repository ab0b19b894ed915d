#pragma once
// Who the program is: its executable's name and the texts of its version resource, read once.

#include <cstdint>
#include <string>
#include <string_view>

#include "PathParts.h"

class TExeVerInfo {
public:
    std::string ExeName;
    std::string ProgramName;
    std::uint32_t InfoHandle = 0;
    std::uint32_t InfoSize = 0;
    std::string CompanyName;
    std::string FileDescription;
    std::string FileVersion;
    std::string LegalCopyright;
    std::string OriginalFilename;
    std::string ProductName;
    std::string Comments;

    // Reads the running executable.
    TExeVerInfo();
    // Reads the named executable file instead.
    explicit TExeVerInfo(std::string exeName);

    void ReadVersionInfo();

private:
    // The version block while it is read, and the string tables to look keys up in.
    struct VersionTables;
    static std::string GetVersionValue(const VersionTables& tables, const std::string& key);
};

// The running executable's identity, read when first asked for and kept until the process ends.
const TExeVerInfo& RunningExeVerInfo();

// The author and contact shown under the program line of a header's summary.
inline constexpr std::string_view ProgramCredit =
    "Nimbo Analyze Header project  analyze-header@nimbo.example";

// The viewer's executable name: the program name that the command line's reports carry, since
// they are the viewer's text.
std::string_view ViewerProgramName();

// The executable's file name up to its first "."; dots in the directory do not count.
std::string ProgramNameOf(std::string_view exePath, PathStyle style);

// The string-table name of a language and code page, upper-case hexadecimal: "040C04E4".
std::string VersionBlockName(std::uint16_t language, std::uint16_t codePage);
