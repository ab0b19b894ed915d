#pragma once
// The three outputs of nimbo-hdr, each written file by file as the loads happen.

#include <memory>
#include <ostream>
#include <string>

#include "CliOptions.h"
#include "HeaderReport.h"
#include "NimboAnalyzeHeader_Class.h"

class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    virtual void Begin() {}
    // Writes the outcome of `loader`'s last load of an existing file.
    virtual void Write(const TAnalyzeHeaderLoader& loader) = 0;
    virtual void End() {}
};

std::unique_ptr<ReportWriter> MakeReportWriter(OutputMode mode, std::ostream& out, std::string eol,
                                               ReportIdentity identity);

// A value as one table cell: TAB, CR, LF and backslash written as \t, \r, \n and \\.
std::string EscapeTableCell(std::string_view text);

// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

// The JSON number of a numeric field: integers as integers, singles as the shortest decimal
// that reads back as the same single, "null" for NaN, infinities and unknown byte order.
std::string JsonFieldNumber(const TAnalyzeHeaderLoader& loader, std::int32_t index);
