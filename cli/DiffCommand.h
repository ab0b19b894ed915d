#pragma once
// nimbo-hdr --diff: reads every file first, then writes the rows in which they differ, as a
// tab-separated table or as JSON.

#include <string>
#include <vector>

#include "CheckedOutput.h"
#include "CliOptions.h"
#include "HeaderDiff.h"
#include "TextEscapes.h"

// Compares the files that the options name and writes the differences to `out`, unflushed.
// Returns the exit status, as diff(1) has it: 0 all agree, 1 some row differs, 2 trouble.
int RunDiff(const CliOptions& options, CheckedOutput& out);

// The table: "field", "offset" and each path, then one line per row; a value not compared is an
// empty cell.
std::string DiffTableText(const std::vector<std::string>& paths, const std::vector<TDiffRow>& rows,
                          const std::string& eol, TextTarget target);

// A JSON array with an object per row: name, offset (null for status and layout) and values,
// one object per file with its path, its value (null when not compared) and, for a number, the
// number.
std::string DiffJsonText(const std::vector<std::string>& paths,
                         const std::vector<TComparedHeader>& headers,
                         const std::vector<TDiffRow>& rows, const std::string& eol);
