#pragma once
// Standard output and standard error as nimbo-hdr uses them. Every write is checked: the first
// failure is kept with its errno so that the run can stop at once and say why.

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

class TCheckedOutput {
public:
    explicit TCheckedOutput(int fd) : fd_(fd) {}
    TCheckedOutput(const TCheckedOutput&) = delete;
    TCheckedOutput& operator=(const TCheckedOutput&) = delete;

    // Buffers `text`; a full buffer goes out at once.
    void Write(std::string_view text);
    // Sends what is buffered; false once any write has failed.
    bool Flush();
    bool Failed() const { return static_cast<bool>(error_); }
    const std::error_code& Error() const { return error_; }
    bool IsTerminal() const;

private:
    void Send(std::string_view text);

    int fd_;
    std::string buffer_;
    std::error_code error_;
};

// JSON objects written one by one as the files come: as one array ("[", each object on lines of
// its own after a comma, "]"), or as JSON Lines (each object on one line, nothing around them),
// whose parts made on many machines concatenate into one valid file.
class TJsonObjectsOutput {
public:
    TJsonObjectsOutput(TCheckedOutput& out, std::string eol, bool lines)
        : out_(out), eol_(std::move(eol)), lines_(lines) {}

    void Begin() {
        if (!lines_) out_.Write("[");
    }
    // `text` as the array has it: its lines ended by the run's line end and indented.
    void Element(std::string_view text);
    void End() {
        if (!lines_) out_.Write((first_ ? "" : eol_) + "]" + eol_);
    }

private:
    TCheckedOutput& out_;
    std::string eol_;
    bool lines_;
    bool first_ = true;
};

// Standard output, for the whole process: diagnostics flush it first.
TCheckedOutput& StandardOutput();

// Flushes `out` and, if any write failed, says so once on stderr; false then.
bool FinishOutput(TCheckedOutput& out);

// One diagnostic line on standard error: "nimbo-hdr: PATH: what". The path is escaped as a
// table cell, so that no byte of it can split the line or drive a terminal. Standard output is
// flushed first, so that on a terminal the line stands after the output it follows.
void Diagnose(std::string_view path, std::string_view what);
// A line without a path: "nimbo-hdr: what", made visible on a terminal.
void Diagnose(std::string_view what);
// A line of its own after a diagnostic, without the program's name.
void DiagnoseMore(std::string_view line);

inline constexpr std::string_view ProgramName = "nimbo-hdr";

// A line on standard error that the next one replaces, for a terminal only: the caller makes
// sure that standard error is one. A diagnostic, and output to standard output, erase it first.
void ShowStatusLine(std::string_view line);
void EraseStatusLine();
