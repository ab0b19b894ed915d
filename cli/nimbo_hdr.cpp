// nimbo-hdr: the header viewer's companion for terminals and scripts.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "CliOptions.h"
#include "NimboAnalyzeHeader_Class.h"
#include "NimboExeVerInfo.h"
#include "ReportWriters.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "nimbo-hdr";

bool HasHeaderExtension(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ending = name.substr(name.size() - 4);
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ending == ".hdr";
}

// Loads every file it is given and hands each outcome to the writer, one file at a time.
class HeaderRun {
public:
    HeaderRun(ReportWriter& writer, bool recursive) : writer_(writer), recursive_(recursive) {}

    bool AllLoaded() const { return allLoaded_; }

    void Visit(const std::string& path) {
        AnalyzeHeaderLoader->LoadFromFile(path);
        if (AnalyzeHeaderLoader->Status == TLoadStatus::OK)
            return writer_.Write(*AnalyzeHeaderLoader);
        // Only a load that failed needs to know what the path names.
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (error || !fs::exists(status)) return Fail(path, "No such file or directory");
        if (!fs::is_directory(status)) return Report(path);
        if (!recursive_) return Fail(path, "Is a directory (use -r to search it for .hdr files)");
        Walk(path);
    }

private:
    void Load(const std::string& path) {
        AnalyzeHeaderLoader->LoadFromFile(path);
        Report(path);
    }

    void Report(const std::string& path) {
        if (AnalyzeHeaderLoader->Status == TLoadStatus::None) return Fail(path, "cannot be opened");
        writer_.Write(*AnalyzeHeaderLoader);
        if (AnalyzeHeaderLoader->Status != TLoadStatus::OK) allLoaded_ = false;
    }

    // Depth first, each directory's entries in sorted order; links to directories are not
    // followed, so a loop of links cannot trap the walk.
    void Walk(const fs::path& directory) {
        std::error_code error;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(directory, error), end; !error && it != end;
             it.increment(error))
            entries.push_back(*it);
        if (error) Fail(directory.string(), error.message());
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().filename() < b.path().filename();
        });
        for (const fs::directory_entry& entry : entries) {
            std::error_code ignored;
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                Walk(entry.path());
            else if (HasHeaderExtension(entry.path().filename().string()))
                Load(entry.path().string());
        }
    }

    void Fail(const std::string& path, const std::string& why) {
        std::cerr << kName << ": " << path << ": " << why << '\n';
        allLoaded_ = false;
    }

    ReportWriter& writer_;
    bool recursive_;
    bool allLoaded_ = true;
};

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const CliOptions options = ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.error.empty()) {
        std::cerr << kName << ": " << options.error << "\nTry '" << kName
                  << " --help' for more information.\n";
        return 2;
    }
    if (options.help) {
        std::cout << UsageText();
        return 0;
    }
    if (options.version) {
        std::cout << kName << " (Nimbo Analyze Header) " << ExeVerInfo->FileVersion << '\n';
        return 0;
    }

    const auto writer = MakeReportWriter(options.mode, std::cout, options.crlf ? "\r\n" : "\n",
                                         ViewerReportIdentity());
    HeaderRun run(*writer, options.recursive);
    writer->Begin();
    for (const std::string& file : options.files) run.Visit(file);
    writer->End();
    std::cout.flush();
    if (!std::cout) {
        std::cerr << kName << ": write error\n";
        return 1;
    }
    return run.AllLoaded() ? 0 : 1;
}
