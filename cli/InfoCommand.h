#pragma once
// nimbo-hdr info and ls: what a person looks for first in each header (HeaderFacts.h), as a
// block of lines per file (info), one aligned line per file (ls), one table or one JSON array.

#include <memory>

#include "FileWriter.h"

std::unique_ptr<TFileWriter> MakeInfoWriter(const TCliOptions& options, TCheckedOutput& out);
