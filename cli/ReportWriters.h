#pragma once
// The field reports of nimbo-hdr: the viewer's copy text, one table, or one JSON array, each
// written file by file as the loads happen.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "FileWriter.h"
#include "HeaderLoader.h"
#include "HeaderReport.h"

std::unique_ptr<TFileWriter> MakeReportWriter(const TCliOptions& options, TCheckedOutput& out,
                                              ReportIdentity identity);

// The path that the summary lines show: absolute, as the viewer always gets it from a drop, but
// with no link resolved; "-" (standard input) and a URL stay as they are.
std::string SummaryPath(const std::string& given);

// The viewer's shown report for a file loaded by nimbo-hdr, with its summary path.
ShownReport CommandLineReport(const TAnalyzeHeaderLoader& loader, const ReportIdentity& identity);

// The JSON number of a decoded numeric field: integers as integers, singles as the shortest
// decimal that reads back as the same single (negative zero as -0.0, which JSON readers keep
// apart from 0), "null" for NaN, infinities and unknown byte order.
std::string JsonNumber(const TFieldValue& value);
// A double as the shortest decimal that reads back as the same double; null when not finite.
std::string JsonDouble(double value);

// The columns that say which file a table line or a JSON object is of and how it read, ahead of
// its fields; a new one is a row of this table, which the writers, the fuzzer and the tests take
// their names and count from.
// A file's text as a writer made it on a reader thread, and whether the file loaded.
struct TFileText final : TWalkPayload {
    std::string Text;
    bool Loaded = false;

    std::size_t Held() const override { return Text.capacity(); }
    void Clear() override {
        Text.clear();
        Loaded = false;
    }
};

struct TFileColumn {
    std::string_view Name;
    // The value as text: a table cell, and in JSON a string or, with `jsonLiteral`, a literal
    // (true, false, a number, null). `scratch` holds a text that the loader does not.
    std::string_view (*Text)(const TAnalyzeHeaderLoader& loader, std::string& scratch);
    bool JsonLiteral = false;
    // Every output that names files has it: --table, --json and --check --json; otherwise only
    // the --json report has it, after the others.
    bool Everywhere = true;
};
std::span<const TFileColumn> FileColumns();
// How many of them --table writes before the fields: those found everywhere.
std::size_t TableFileColumnCount();

// Which JSON object a file starts: --check's, with its findings, or the report's, with its fields.
enum class TJsonFileObject { Findings, Report };

// How a per-file JSON object begins: `  {"path": ..., "status": ...`, each FileColumns row that
// the object has.
void AppendJsonFileStart(std::string& text, const TAnalyzeHeaderLoader& loader,
                         TJsonFileObject object = TJsonFileObject::Findings);

// The load of a read file for nimbo-hdr: a fresh loader each time, so that no file's output
// depends on another's. A NIfTI-2 header is read only when asked (--nifti, --check).
TAnalyzeHeaderLoader LoadedFile(const TWalkItem& item, bool nifti2 = false);

// Why the file at `path` did not load as a header, for stderr: "not a header (10 bytes, not
// 348)", "not a regular file (a FIFO)", a NIfTI-2 header that only --nifti reads; empty when it
// loaded.
std::string NotLoadedText(const std::string& path, const TAnalyzeHeaderLoader& loader);
