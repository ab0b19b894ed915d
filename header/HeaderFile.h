#pragma once
// Reading a candidate header file, once, without ever blocking: one open and one fstat tell what
// the path names, and only a regular file is read. The outcome is plain data, so that it can be
// produced on one thread and loaded on another.

#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

#include "AnalyzeCatalogue.h"

// What the path named, as far as one open could tell.
enum class TPathKind : std::uint8_t {
    Unopened,   // the open failed; the error says why
    Directory,  // opened, but a directory
    Special,    // opened, but a FIFO, a device or another file that is not regular
    Regular,
};

struct THeaderRead {
    TPathKind Kind = TPathKind::Unopened;
    std::error_code Error;  // why the open or the read failed
    std::int64_t Size = 0;  // in bytes, when opened
    bool Complete = false;  // all 348 bytes were read (only tried at exactly that size)
    // A longer file's first 348 bytes were read: they tell a single-file NIfTI-1 image, whose
    // header comes first, from any other file. Never a header to load.
    bool PrefixRead = false;
    THeaderBytes Bytes{};  // all zero unless Complete or PrefixRead
};

// Opens, measures and, at 348 bytes or more, reads the file's first 348 bytes. Never throws.
THeaderRead ReadHeaderFile(const std::string& path);

// Reads a stream to its end: its size is what it delivered, its first 348 bytes the header.
THeaderRead ReadHeaderStream(std::FILE* stream);

// True when the open failed because there is nothing at the path (no such file, a link to
// nothing or in a loop, a name too long), as opposed to something there that cannot be opened.
bool NamesNothing(const THeaderRead& read);
