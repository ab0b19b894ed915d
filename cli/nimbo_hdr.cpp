// nimbo-hdr: the header viewer's companion for terminals and scripts.
#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "CheckCommand.h"
#include "CheckedOutput.h"
#include "CliOptions.h"
#include "DiffCommand.h"
#include "EditCommand.h"
#include "ExtensionsCommand.h"
#include "FileReplace.h"
#include "FileWriter.h"
#include "HeaderWalk.h"
#include "HelpText.h"
#include "HtmlCommand.h"
#include "InfoCommand.h"
#include "NimboExeVerInfo.h"
#include "OperandSources.h"
#include "Posix.h"
#include "ProgressLine.h"
#include "ReportWriters.h"

namespace {

ReportIdentity ViewerReportIdentity() {
    return {std::string(ViewerProgramName()), RunningExeVerInfo().FileVersion,
            std::string(ProgramCredit)};
}

std::unique_ptr<TFileWriter> MakeWriter(const TCliOptions& options, TCheckedOutput& out) {
    switch (options.Command) {
        case TCommand::Check:
            return MakeCheckWriter(options, out);
        case TCommand::Diff:
            return MakeDiffWriter(options, out);
        case TCommand::Html:
#ifdef M_TRIM_THRESHOLD
            // Each file's pictures, PNG data and section are made and freed in turn beside the
            // voxels' read buffers: with glibc's default thresholds the top of the heap is given
            // back and faulted in anew for every file, which cost as much as the inflate.
            mallopt(M_MMAP_THRESHOLD, 4 << 20);
            mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
            return MakeHtmlWriter(options, out);
        case TCommand::Set:
        case TCommand::Fix:
            // A file size limit then fails a write, which is reported and cleaned up, instead
            // of killing the process beside its temporary file.
            std::signal(SIGXFSZ, SIG_IGN);
            if (!options.DryRun) RemoveTemporariesOnInterrupt();
            return MakeEditWriter(options, out);
        case TCommand::Info:
        case TCommand::Ls:
            return MakeInfoWriter(options, out);
        case TCommand::Extensions:
            return MakeExtensionsWriter(options, out);
        case TCommand::Report:
            break;
    }
    return MakeReportWriter(options, out, ViewerReportIdentity());
}

// The names of --files0-from: each ended by a NUL (the last may lack it), taken as they are, never
// as options. An empty name, and "-", which the list cannot mean as standard input, are refused:
// named on stderr at their place in the run, and counted as files that could not be read. False
// when the list cannot be read.
bool ReadNameList(const std::string& source, std::vector<std::string>& names,
                  WalkRefusals& refused) {
    std::FILE* list = source == "-" ? stdin : std::fopen(source.c_str(), "rb");
    if (list == nullptr) {
        Diagnose(source, LastError().message());
        return false;
    }
    std::string name;
    const auto take = [&] {
        if (name.empty() || name == "-")
            refused.emplace(names.size(), name.empty()
                                              ? "invalid zero-length file name in --files0-from"
                                              : "a name in --files0-from is not standard input");
        names.push_back(name);
        name.clear();
    };
    for (int c; (c = std::getc(list)) != EOF;) {
        if (c == '\0')
            take();
        else
            name.push_back(static_cast<char>(c));
    }
    if (!name.empty()) take();
    const bool failed = std::ferror(list) != 0;
    const std::error_code error = LastError();
    if (list != stdin) std::fclose(list);
    if (failed) Diagnose(source, error.message());
    return !failed;
}

// Every command goes over its files the same way: each file read (and prepared) once, written
// in order, and the run stopped at the first failed write.
int RunFiles(const TCliOptions& options, TCheckedOutput& out) {
    std::vector<std::string> listed;
    WalkRefusals refused;
    if (options.Files0From && !ReadNameList(*options.Files0From, listed, refused))
        return kExitTrouble;
    const std::vector<std::string>& files = options.Files0From ? listed : options.Files;
    const std::unique_ptr<TFileWriter> writer = MakeWriter(options, out);
    std::optional<TProgressLine> progress;
    if (TProgressLine::Wanted(options)) progress.emplace(files, options.Recursive);
    THeaderWalk walk(
        options.Recursive, options.Jobs,
        [&](const TWalkItem& item) {
            writer->Emit(item);
            if (progress) progress->Done(item);
            return !out.Failed();
        },
        [&writer](TWalkItem& item) { writer->Prepare(item); }, writer->Reads(),
        [&](const TWalkItem& item, const std::string& why) {
            writer->Failed(item, why);
            if (progress) progress->Done(item);  // a file that failed is done with too
        },
        OperandSource);
    writer->PlanRun(files, refused);
    writer->Begin();
    const bool ran = walk.Run(files, refused);
    progress.reset();  // erased before what the end of the run says
    if (ran) writer->End(walk.FailureCount());
    if (!FinishOutput(out)) return kExitTrouble;
    return writer->ExitStatus(walk.FailureCount());
}

int Run(const std::vector<std::string>& arguments) {
    const TCliOptions options = ParseCliOptions(arguments);
    TCheckedOutput& out = StandardOutput();
    if (!options.Error.empty()) {
        Diagnose(options.Error);
        const std::string command = options.CommandName.empty() || options.CommandName == "help"
                                        ? std::string()
                                        : options.CommandName + " ";
        DiagnoseMore("Try '" + std::string(ProgramName) + " " + command +
                     "--help' for more information.");
        return kExitTrouble;
    }
    if (options.Help || options.Version) {
        if (options.Help)
            out.Write(HelpText(options.HelpTopic));
        else
            out.Write(std::string(ProgramName) + " (Nimbo Analyze Header) " +
                      RunningExeVerInfo().FileVersion + "\n");
        return FinishOutput(out) ? 0 : kExitTrouble;
    }
    return RunFiles(options, out);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef M_ARENA_MAX
    // With an arena per thread, each arena keeps the memory its thread once needed, and the
    // whole grows with -j. Threads that allocate at the same time in one arena wait for its
    // lock, a system call each time: the writing thread, the lister and each reader that reads
    // while reads are fast have one of their own, and the readers that join once reads are
    // slow share them.
    mallopt(M_ARENA_MAX, 2 + kMostEagerReaders);
#endif
    // A walk holds a descriptor open for each folder of the path it is in, as find does: as
    // deep as the hard limit allows, not the soft one's few thousand.
    if (struct rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Whatever goes wrong past the checks (memory that runs out, a thread that cannot be
    // started) ends the run with one line, never with an abort.
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        Diagnose(error.what());
    } catch (...) {
        Diagnose("unexpected failure");
    }
    return kExitTrouble;
}
