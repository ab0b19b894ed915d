#pragma once
// The three outputs of nimbo-hdr, each written file by file as the loads happen.

#include <memory>
#include <string>

#include "CheckedOutput.h"
#include "CliOptions.h"
#include "FieldSelection.h"
#include "HeaderReport.h"
#include "NimboAnalyzeHeader_Class.h"
#include "TextEscapes.h"

struct WriterSettings {
    std::string eol = "\n";
    TextTarget target = TextTarget::Pipe;
    ReportIdentity identity;
    TFieldIndexes fields = AllFieldIndexes();  // for the table and JSON
};

class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    virtual void Begin() {}
    // Writes the outcome of a load of an existing file; the loader's path is the one given.
    virtual void Write(const TAnalyzeHeaderLoader& loader) = 0;
    virtual void End() {}
};

std::unique_ptr<ReportWriter> MakeReportWriter(OutputMode mode, CheckedOutput& out,
                                               WriterSettings settings);

// The path that the summary lines show: absolute, as the viewer always gets it from a drop, but
// with no link resolved; "-" (standard input) stays as it is.
std::string SummaryPath(const std::string& given);

// The viewer's shown report for a file loaded by nimbo-hdr, with its summary path.
ShownReport CommandLineReport(const TAnalyzeHeaderLoader& loader, const ReportIdentity& identity);

// The JSON number of a decoded numeric field: integers as integers, singles as the shortest
// decimal that reads back as the same single, "null" for NaN, infinities and unknown byte order.
std::string JsonNumber(const TFieldValue& value);
