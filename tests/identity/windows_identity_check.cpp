// Run under Windows (or Wine): the identity read by the system's own version functions from
// this program's own resource, and a header loaded through the Windows file path.
#include <cstdio>
#include <fstream>
#include <string>

#include "HeaderLoader.h"
#include "NimboExeVerInfo.h"
#include "VersionApi.h"

namespace {

// Counts mismatches over the whole run; main turns the count into its exit code.
int failures = 0;

// Prints each comparison and carries on after a mismatch, so one run shows every wrong value. The
// temporary string behind c_str() lives until the printf call is finished.
void Check(const char* what, const std::string& actual, const std::string& expected) {
    const bool ok = actual == expected;
    if (!ok) ++failures;
    std::printf("%s %s: \"%s\"%s\n", ok ? "ok  " : "FAIL", what, actual.c_str(),
                ok ? "" : (" expected \"" + expected + "\"").c_str());
}

}  // namespace

int main() {
    std::printf("System default language: %04X\n", version_api::GetSystemDefaultLangID());
    std::printf("Program: %s Version: %s\n", RunningExeVerInfo().ProgramName.c_str(),
                RunningExeVerInfo().FileVersion.c_str());
    Check("ProgramName", RunningExeVerInfo().ProgramName, "NimboAnalyzeHeader");
    Check("CompanyName", RunningExeVerInfo().CompanyName, "nimbo.example");
    Check("FileDescription", RunningExeVerInfo().FileDescription, "Analyze Header");
    Check("FileVersion", RunningExeVerInfo().FileVersion, NIMBO_PROJECT_VERSION);
    Check("LegalCopyright", RunningExeVerInfo().LegalCopyright, "");
    Check("OriginalFilename", RunningExeVerInfo().OriginalFilename, "");
    Check("ProductName", RunningExeVerInfo().ProductName, "");
    Check("Comments", RunningExeVerInfo().Comments, "");

    // The sample is written beside the program, so its directory must be writable.
    const std::string path = RunningExeVerInfo().ExeName + ".sample.hdr";
    {
        std::string bytes(348, '\0');
        // 0x5C and 0x01 are 348 in little-endian order, the value expected for key.sizeof_hdr
        // below.
        bytes[0] = 0x5C;
        bytes[1] = 0x01;
        // Binary mode stops Windows from changing line-feed bytes. The unnamed stream closes at
        // the end of the statement, so the file is complete before it is loaded.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    TAnalyzeHeaderLoader loader;
    loader.LoadFromFile(path);
    Check("Load Status", LoadStatusName(loader.Status), "OK");
    Check("Memory Layout", MemoryLayoutName(loader.Layout), "LilEndian");
    Check("key.sizeof_hdr", loader.GetFieldText(0), "348");
    // This and the ProgramName check hold only while the program runs as NimboAnalyzeHeader.exe.
    Check("FileName", loader.FileName, "NimboAnalyzeHeader.exe.sample.hdr");
    Check("FileDir ends in \\", loader.FileDir.substr(loader.FileDir.size() - 1), "\\");
    std::remove(path.c_str());
    return failures == 0 ? 0 : 1;
}
