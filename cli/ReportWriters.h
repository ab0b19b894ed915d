#pragma once
// The three outputs of nimbo-hdr, each written file by file as the loads happen.

#include <memory>
#include <string>
#include <string_view>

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

// A file's text depends on that file alone, so it can be made on any thread (Format) and written
// later in order (Emit), which adds what lies between files.
class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    virtual void Begin() {}
    // Appends the text of a load of an existing file (the loader's path is the one given). Safe
    // to call on several threads at once.
    virtual void Format(const TAnalyzeHeaderLoader& loader, std::string& text) const = 0;
    // Writes one file's text, in order.
    virtual void Emit(std::string_view text) = 0;
    virtual void End() {}

    void Write(const TAnalyzeHeaderLoader& loader) {
        std::string text;
        Format(loader, text);
        Emit(text);
    }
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
