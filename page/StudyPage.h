#pragma once
// The study page of nimbo-hdr --html: one self-contained HTML5 document (no script, no external
// style sheet, font or image), written a file's section at a time as the files come, and closed
// by an overview of the counts and a link to each section, which the style sheet shows first.
// Every text from a file or a header is escaped here; the caller gives texts for people as
// valid UTF-8 (control characters already made visible) and a path as its bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MidSlices.h"

// Text between tags: &, <, >, " and ' as character references.
void AppendHtmlText(std::string& out, std::string_view text);
// A value between double quotes: those five and the control characters as character references,
// every other byte as it is, so that a path's bytes stay as the file system has them.
void AppendHtmlAttribute(std::string& out, std::string_view bytes);

struct TPageFinding {
    std::string_view Severity;  // "note", "warning" or "error"
    std::string_view Rule;
    std::string Message;
};

using TPageRows = std::vector<std::pair<std::string, std::string>>;  // label, value

struct TPageFile {
    std::size_t Place = 0;  // in the order of the run, from 0: names the section
    std::string Path;       // as given, bytes
    std::string ShownPath;  // for people
    TPageRows Summary;      // empty when no header was read
    std::vector<TPageFinding> Findings;
    // Errors that no rule names: why the file could not be opened or read, or why its voxels
    // could not be, as --check --data says and counts them.
    std::vector<std::string> Failures;
    TPageRows Stats;  // empty when the voxels were not read
    std::vector<TPicture> Pictures;
    std::string Problem;  // why the voxels, and so the pictures, are missing
    std::string Run;      // a 4-D image's run summarised (RunSummary.h), as HTML
};

// A line of the overview: the file's section and what it carries.
struct TPageEntry {
    std::size_t Place = 0;
    std::string ShownPath;
    std::array<int, 3> Findings{};  // notes, warnings, errors (the failures among them)
    bool Unread = false;            // the file could not be opened or read
};

// What the entries carry, summed: the counts at the top of the page.
struct TPageCounts {
    int Files = 0;
    int Errors = 0;
    int Warnings = 0;
    int Notes = 0;
    int Unreadable = 0;  // files that could not be opened or read, named on stderr
};

// The entry of `file` in the overview.
TPageEntry PageEntryOf(const TPageFile& file, bool unread);
TPageCounts PageCountsOf(const std::vector<TPageEntry>& entries);

// What a page records of the run that made it, each a text for people.
struct TPageRecord {
    std::string Subject;      // the folder or the first file it shows ("study/ and 2 more")
    std::string Version;      // "nimbo-hdr 1.4.0"
    std::string Date;         // when it was made, "2027-01-03T06:04:10Z"
    std::string CommandLine;  // as a shell takes it back
};

void AppendPageStart(std::string& out, const TPageRecord& record);
void AppendFileSection(std::string& out, const TPageFile& file);
// The overview of `entries`, under their counts and the record, and the end of the page.
void AppendPageEnd(std::string& out, const TPageRecord& record,
                   const std::vector<TPageEntry>& entries);

// The id of the section of the file at `place`.
std::string SectionId(std::size_t place);
