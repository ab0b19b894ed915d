#pragma once
// nimbo-hdr --diff: keeps the bytes of every header as the files are read, then writes the rows
// in which they differ, one by one, as a tab-separated table or as JSON.

#include <memory>
#include <string>
#include <vector>

#include "FileWriter.h"
#include "HeaderDiff.h"

std::unique_ptr<FileWriter> MakeDiffWriter(const CliOptions& options, CheckedOutput& out);

// The table's first line: "field", "offset" and each path.
void AppendDiffTableHead(std::string& text, const std::vector<std::string>& paths,
                         const OutputStyle& style);
// One row: its name, its offset and each value; a value not compared is an empty cell.
void AppendDiffTableRow(std::string& text, const TDiffRow& row, const OutputStyle& style);

// One row as a JSON object: name, offset (null for status and layout) and values, one object per
// file with its path, its value (null when not compared) and, for a number, the number.
void AppendDiffJsonRow(std::string& text, const std::vector<std::string>& paths,
                       const TComparedHeaders& headers, const TDiffRow& row,
                       const std::string& eol);
