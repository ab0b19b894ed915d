#pragma once
// nimbo-hdr --extensions: what lies between each NIfTI header and its voxels. For each file its
// extension flag, then each extension (index, offset, esize, ecode and its name) with its
// content: text as text, NIfTI-MRS's JSON indented, anything else as a hex dump of its first
// bytes (all of them with --full); then what keeps the area from being what the header says.
// --table gives one row per extension, --json an object per file.

#include <memory>

#include "FileWriter.h"

std::unique_ptr<TFileWriter> MakeExtensionsWriter(const TCliOptions& options, TCheckedOutput& out);
