#pragma once
// The study page of nimbo-hdr --html: one HTML5 document (no script, no external style sheet or
// font; its pictures inside it, or PNG files beside it), written a file at a time as the files
// come: by default a row (its path, a badge of its findings, nine small pictures) and a section;
// closed by the counts and the problems (or, with sections alone, a link to each section), which
// the style sheet shows first, the rows next, since they are known only once every file was.
// Every text from a file or a header is escaped here; the caller gives texts for people as
// valid UTF-8 (control characters already made visible) and a path as its bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MidSlices.h"
#include "Png.h"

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
    std::vector<TPicture> Thumbnails;  // the row's, when the page has rows
    // The PNG file of each picture beside the page, Pictures' then Thumbnails', as a relative
    // URL; empty: the pictures are inside the page.
    std::vector<std::string> PictureFiles;
    // Each picture's PNG made beforehand, Pictures' then Thumbnails'; where none is, the
    // picture is encoded as the page is written.
    std::vector<TPng> Pngs;
    std::string Problem;  // why the voxels, and so the pictures, are missing
    std::string Run;      // a 4-D image's run summarised (RunSummary.h), as HTML
};

// A line of the overview: the file's section and what it carries.
struct TPageEntry {
    std::size_t Place = 0;
    std::string ShownPath;
    std::array<int, 3> Findings{};  // notes, warnings, errors (the failures among them)
    bool Unread = false;            // the file could not be opened or read
    std::string Path;               // as given, bytes
    std::string Page;   // the page that holds its section, as a relative URL; empty: this one
    std::string First;  // the first error's message, else the first warning's, or why not read
    std::string Group;  // the images it is compared with: "BIDS suffix T1w", "depth 2, .nii"
    TPageRows Traits;   // what is compared ("orientation", "LPS"); empty: not compared
};

// A way in which an image is unlike most of the study's images of its kind.
struct TPageUnlike {
    std::size_t Entry = 0;  // into the entries
    std::string Trait;
    std::string Value;
    std::string Majority;
    int Count = 0;  // the images of the group with the majority value
    int Files = 0;  // the images of the group
};

// Of each group of 3 or more entries, the traits of an entry that differ from the one value more
// common than any other in the group; nothing where two values are equally common.
std::vector<TPageUnlike> UnlikeTheStudy(const std::vector<TPageEntry>& entries);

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

enum class TPageLayout : std::uint8_t {
    Rows,      // a row per file, its section after the rows
    Sections,  // a section per file, and a list of links to them
};

// How a page closes: its layout, and the pages it leads to (label, relative URL), for an index.
struct TPageClose {
    TPageLayout Layout = TPageLayout::Rows;
    TPageRows Pages;
    std::string Up;  // the index, as a relative URL; empty: none
    // The images unlike the study among the problems: off when --severity hides warnings, as
    // page-unlike's findings are.
    bool Unlike = true;
};

void AppendPageStart(std::string& out, const TPageRecord& record);
// The file's row: its path, the badge of its findings and its thumbnails, linked to its section.
void AppendFileRow(std::string& out, const TPageFile& file, const TPageEntry& entry);
void AppendFileSection(std::string& out, const TPageFile& file);
// The counts and the record, then the problems (rows) or the links to each section (sections),
// and the end of the page.
void AppendPageEnd(std::string& out, const TPageRecord& record,
                   const std::vector<TPageEntry>& entries, const TPageClose& close = {});

// The id of the section of the file at `place`.
std::string SectionId(std::size_t place);
