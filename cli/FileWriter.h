#pragma once
// What nimbo-hdr makes of the files of a run, one class per command and output format: each
// file is prepared on whichever thread read it, written in the order of the run, and the run
// closes with what needs every file.

#include <string>
#include <vector>

#include "CheckedOutput.h"
#include "CliOptions.h"
#include "HeaderWalk.h"
#include "TextEscapes.h"

// A usage error, a failed write, or (with --diff) any file that could not be compared.
inline constexpr int kExitTrouble = 2;

// How lines end and who reads them, set once per run.
struct TOutputStyle {
    std::string Eol = "\n";
    TTextTarget Target = TTextTarget::Pipe;
    bool Color = false;  // severity words coloured, as --color and NO_COLOR say
};

class TFileWriter {
public:
    virtual ~TFileWriter() = default;
    // What each file's read is to cover.
    virtual TWalkReads Reads() const { return {}; }
    // Before any file of the run is read: what needs to see every file first (--fix plans the
    // repairs of the whole run, to judge each against the study as repaired).
    virtual void PlanRun(const std::vector<std::string>& files, const WalkRefusals& refused) {
        (void)files;
        (void)refused;
    }
    virtual void Begin() {}
    // What depends on this file alone: left in the item's payload, of the writer's own type.
    // Called for files that were read, on several threads at once.
    virtual void Prepare(TWalkItem& item) const = 0;
    // Writes one prepared file, in the order of the run.
    virtual void Emit(const TWalkItem& item) = 0;
    // A path that could not be opened, read or searched, in the order of the run: it is named
    // on stderr already, and counted in End's `unreadable`.
    virtual void Failed(const TWalkItem& item, const std::string& why) {
        (void)item;
        (void)why;
    }
    // After the last file; `unreadable` paths could not be opened, read or searched.
    virtual void End(int unreadable) { (void)unreadable; }
    // The exit status, once everything was written.
    virtual int ExitStatus(int unreadable) const = 0;
};
