// nimbo-hdr: the header viewer's companion for terminals and scripts.
#include <unistd.h>

#include <string>
#include <vector>

#include "CheckCommand.h"
#include "CheckedOutput.h"
#include "CliOptions.h"
#include "DiffCommand.h"
#include "HeaderWalk.h"
#include "NimboAnalyzeHeader_Class.h"
#include "NimboExeVerInfo.h"
#include "ReportWriters.h"

namespace {

constexpr int kExitTrouble = 2;

ReportIdentity ViewerReportIdentity() {
    return {std::string(ViewerProgramName()), ExeVerInfo->FileVersion, std::string(ProgramCredit)};
}

// The field reports: each file read by a fresh loader, so that no file's report depends on
// another's, and written as soon as it is read.
int RunReports(const CliOptions& options, CheckedOutput& out) {
    WriterSettings settings;
    settings.eol = options.crlf ? "\r\n" : "\n";
    settings.target = out.IsTerminal() ? TextTarget::Terminal : TextTarget::Pipe;
    settings.identity = ViewerReportIdentity();
    settings.fields = options.fields;
    const auto writer = MakeReportWriter(options.mode, out, std::move(settings));
    bool allLoaded = true;
    HeaderWalk walk(options.recursive, options.jobs, [&](const WalkItem& item) {
        writer->Emit(item.prepared);
        if (!item.loaded) allLoaded = false;
        return !out.Failed();
    });
    walk.SetPreparer([&writer](WalkItem& item) {
        TAnalyzeHeaderLoader loader;
        loader.LoadFromRead(item.path, item.read);
        writer->Format(loader, item.prepared);
        item.loaded = loader.Status == TLoadStatus::OK;
    });
    writer->Begin();
    walk.Run(options.files);
    writer->End();
    if (!FinishOutput(out)) return kExitTrouble;
    return allLoaded && !walk.AnyFailed() ? 0 : 1;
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
    if (options.check) return RunCheck(options, out);
    if (options.diff) {
        const int status = RunDiff(options, out);
        return FinishOutput(out) ? status : kExitTrouble;
    }
    return RunReports(options, out);
}
