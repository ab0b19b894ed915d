#pragma once
// What every command's writer shares: the output's style, the load of a file that the walk read
// and why it did not load, the text a writer makes of a file on a reader thread, and the columns
// that say which file a table line or a JSON object is of.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "FileWriter.h"
#include "HeaderLoader.h"
#include "JsonEmitter.h"

TOutputStyle StyleFor(const TCliOptions& options, const TCheckedOutput& out);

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
void AppendJsonFileStart(TJsonEmitter& json, const TAnalyzeHeaderLoader& loader,
                         TJsonFileObject object = TJsonFileObject::Findings);

// The load of a read file for nimbo-hdr: a fresh loader each time, so that no file's output
// depends on another's. A NIfTI-2 header is read only when asked (--nifti, --check).
TAnalyzeHeaderLoader LoadedFile(const TWalkItem& item, bool nifti2 = false);

// Why the file at `path` did not load as a header, for stderr: "not a header (10 bytes, not
// 348)", "not a regular file (a FIFO)", a NIfTI-2 header that only --nifti reads; empty when it
// loaded.
std::string NotLoadedText(const std::string& path, const TAnalyzeHeaderLoader& loader);
