#include "CheckedOutput.h"

#include <unistd.h>

#include <cerrno>

#include "TextEscapes.h"

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}

void CheckedOutput::Write(std::string_view text) {
    if (Failed()) return;
    if (buffer_.size() + text.size() > kBufferSize) {
        Send(buffer_);
        buffer_.clear();
        if (text.size() >= kBufferSize) return Send(text);
    }
    buffer_.append(text);
}

bool CheckedOutput::Flush() {
    if (!buffer_.empty() && !Failed()) Send(buffer_);
    buffer_.clear();
    return !Failed();
}

bool CheckedOutput::IsTerminal() const {
    return ::isatty(fd_) == 1;
}

void CheckedOutput::Send(std::string_view text) {
    while (!text.empty() && !Failed()) {
        const ssize_t wrote = ::write(fd_, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            error_ = std::error_code(errno, std::generic_category());
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

bool FinishOutput(CheckedOutput& out) {
    if (out.Flush()) return true;
    Diagnose("write error: " + out.Error().message());
    return false;
}

void Diagnose(std::string_view path, std::string_view what) {
    std::string line(ProgramName);
    line.append(": ");
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    AppendTableCell(line, path, terminal ? TextTarget::Terminal : TextTarget::Pipe);
    line.append(": ").append(what).append("\n");
    CheckedOutput err(STDERR_FILENO);
    err.Write(line);
    err.Flush();
}

void Diagnose(std::string_view what) {
    CheckedOutput err(STDERR_FILENO);
    err.Write(std::string(ProgramName) + ": " + std::string(what) + "\n");
    err.Flush();
}
