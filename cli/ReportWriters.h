#pragma once
// The field reports of nimbo-hdr: the viewer's copy text, one table, or one JSON array, each
// written file by file as the loads happen.

#include <memory>
#include <string>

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
