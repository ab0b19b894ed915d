#include "CheckedOutput.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Posix.h"
#include "TextEscapes.h"

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}

void TCheckedOutput::Write(std::string_view text) {
    if (Failed()) return;
    if (buffer_.size() + text.size() > kBufferSize) {
        Send(buffer_);
        buffer_.clear();
        if (text.size() >= kBufferSize) return Send(text);
    }
    buffer_.append(text);
}

bool TCheckedOutput::Flush() {
    if (!buffer_.empty() && !Failed()) Send(buffer_);
    buffer_.clear();
    return !Failed();
}

bool TCheckedOutput::IsTerminal() const {
    return ::isatty(fd_) == 1;
}

void TCheckedOutput::Send(std::string_view text) {
    // The terminal's line is the progress line's until it is erased.
    if (fd_ == STDOUT_FILENO) EraseStatusLine();
    while (!text.empty() && !Failed()) {
        const ssize_t wrote = ::write(fd_, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            error_ = LastError();
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

void TJsonObjectsOutput::Element(std::string_view text) {
    if (!lines_) {
        out_.Write(first_ ? eol_ : "," + eol_);
        out_.Write(text);
        first_ = false;
        return;
    }
    // Strings are escaped, so a line end in the text is one of the layout's, with the
    // indentation after it.
    std::string line;
    line.reserve(text.size());
    for (std::size_t at = text.find_first_not_of(' '); at < text.size();) {
        const std::size_t end = std::min(text.find(eol_, at), text.size());
        line.append(text.substr(at, end - at));
        at = end == text.size() ? end : text.find_first_not_of(' ', end + eol_.size());
    }
    out_.Write(line.append(eol_));
}

TCheckedOutput& StandardOutput() {
    static TCheckedOutput out(STDOUT_FILENO);
    return out;
}

bool FinishOutput(TCheckedOutput& out) {
    if (out.Flush()) return true;
    Diagnose("write error: " + out.Error().message());
    return false;
}

namespace {

bool statusShown = false;  // a status line stands on standard error, its cursor at its end

void WriteStandardError(std::string_view text) {
    TCheckedOutput err(STDERR_FILENO);
    err.Write(text);
    err.Flush();
}

TTextTarget StandardErrorTarget() {
    return ::isatty(STDERR_FILENO) == 1 ? TTextTarget::Terminal : TTextTarget::Pipe;
}

void WriteError(const std::string& line) {
    StandardOutput().Flush();
    EraseStatusLine();
    WriteStandardError(line);
}

}  // namespace

void ShowStatusLine(std::string_view line) {
    // Carriage return and erase to the end of the line: the line is drawn over the last one.
    WriteStandardError("\r\033[K" + std::string(line));
    statusShown = true;
}

void EraseStatusLine() {
    if (!statusShown) return;
    statusShown = false;
    WriteStandardError("\r\033[K");
}

void Diagnose(std::string_view path, std::string_view what) {
    std::string line(ProgramName);
    line.append(": ");
    AppendTableCell(line, path, StandardErrorTarget());
    line.append(": ").append(what).append("\n");
    WriteError(line);
}

void Diagnose(std::string_view what) {
    std::string line(ProgramName);
    line.append(": ");
    AppendVisible(line, what, StandardErrorTarget());
    WriteError(line.append("\n"));
}

void DiagnoseMore(std::string_view line) {
    WriteError(std::string(line) + "\n");
}
