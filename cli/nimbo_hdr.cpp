// nimbo-hdr: the header viewer's companion for terminals and scripts.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "CheckedOutput.h"
#include "CliOptions.h"
#include "NimboAnalyzeHeader_Class.h"
#include "NimboExeVerInfo.h"
#include "ReportWriters.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitTrouble = 2;

bool HasHeaderExtension(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ending = name.substr(name.size() - 4);
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ending == ".hdr";
}

// Reads every file it is given, each with a fresh loader so that no file's report depends on
// another's, and hands each outcome to the writer, one file at a time. Stops at the first
// failed write.
class HeaderRun {
public:
    HeaderRun(ReportWriter& writer, CheckedOutput& out, bool recursive)
        : writer_(writer), out_(out), recursive_(recursive) {}

    bool AllLoaded() const { return allLoaded_; }

    void Visit(const std::string& path) {
        if (path == "-") return Report(path, ReadHeaderStream(stdin));
        const THeaderRead read = ReadHeaderFile(path);
        if (read.Kind != TPathKind::Directory) return Report(path, read);
        if (!recursive_) return Fail(path, "Is a directory (use -r to search it for .hdr files)");
        Walk(path);
    }

private:
    void Report(const std::string& path, const THeaderRead& read) {
        if (read.Kind == TPathKind::Unopened) return Fail(path, read.Error.message());
        TAnalyzeHeaderLoader loader;
        loader.LoadFromRead(path, read);
        writer_.Write(loader);
        if (loader.Status != TLoadStatus::OK) allLoaded_ = false;
    }

    // Depth first, each directory's entries in sorted order. Links to directories are not
    // followed, so a loop of links cannot trap the walk; of the rest only regular files (after
    // following a link) are reported, and a link that cannot be opened is named on stderr.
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
            if (out_.Failed()) return;
            // The entry's own type comes with the directory listing: no system call.
            std::error_code ignored;
            const fs::file_type type = entry.symlink_status(ignored).type();
            if (type == fs::file_type::directory) {
                Walk(entry.path());
            } else if ((type == fs::file_type::regular || type == fs::file_type::symlink) &&
                       HasHeaderExtension(entry.path().filename().string())) {
                const std::string path = entry.path().string();
                const THeaderRead read = ReadHeaderFile(path);
                if (read.Kind == TPathKind::Regular || read.Kind == TPathKind::Unopened)
                    Report(path, read);
            }
        }
    }

    void Fail(const std::string& path, const std::string& why) {
        Diagnose(path, why);
        allLoaded_ = false;
    }

    ReportWriter& writer_;
    CheckedOutput& out_;
    bool recursive_;
    bool allLoaded_ = true;
};

// Flushes standard output and, if any write failed, says so once.
bool FinishOutput(CheckedOutput& out) {
    if (out.Flush()) return true;
    Diagnose("write error: " + out.Error().message());
    return false;
}

ReportIdentity ViewerReportIdentity() {
    return {std::string(ViewerProgramName()), ExeVerInfo->FileVersion, std::string(ProgramCredit)};
}

}  // namespace

int main(int argc, char** argv) {
    const CliOptions options = ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
    CheckedOutput out(STDOUT_FILENO);
    if (!options.error.empty()) {
        Diagnose(options.error + "\nTry '" + std::string(ProgramName) +
                 " --help' for more information.");
        return kExitTrouble;
    }
    if (options.help || options.version) {
        if (options.help)
            out.Write(UsageText());
        else
            out.Write(std::string(ProgramName) + " (Nimbo Analyze Header) " +
                      ExeVerInfo->FileVersion + "\n");
        return FinishOutput(out) ? 0 : kExitTrouble;
    }

    WriterSettings settings;
    settings.eol = options.crlf ? "\r\n" : "\n";
    settings.target = out.IsTerminal() ? TextTarget::Terminal : TextTarget::Pipe;
    settings.identity = ViewerReportIdentity();
    const auto writer = MakeReportWriter(options.mode, out, std::move(settings));
    HeaderRun run(*writer, out, options.recursive);
    writer->Begin();
    for (const std::string& file : options.files) {
        if (out.Failed()) break;
        run.Visit(file);
    }
    writer->End();
    if (!FinishOutput(out)) return kExitTrouble;
    return run.AllLoaded() ? 0 : 1;
}
