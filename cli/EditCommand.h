#pragma once
// nimbo-hdr --set and --fix: each file's header changed in place by atomic replacement (see
// FileReplace.h), one line per changed field, "PATH: FIELD: OLD -> NEW"; with --dry-run the same
// lines and nothing written. --fix lists the errors and warnings it leaves and ends with a count
// on stderr.

#include <memory>
#include <string>

#include "FileWriter.h"

std::unique_ptr<TFileWriter> MakeEditWriter(const TCliOptions& options, TCheckedOutput& out);

// The repairs of --fix as --help lists them, from the repair table.
std::string FixRepairsHelp();
