#include "AnnexBranch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kFileMost = 1u << 20;

// Runs git to its end with `arguments`; its first line of output, none when it failed.
std::optional<std::string> GitLine(const std::string& gitDirectory,
                                   std::initializer_list<std::string> arguments) {
    std::vector<std::string> words{"git", "--git-dir=" + gitDirectory};
    words.insert(words.end(), arguments);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, "git", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string output;
    if (spawned == 0) {
        std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t got = ::read(pipe[0], buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            if (output.size() < 4096) output.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    ::close(pipe[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output.substr(0, output.find('\n'));
}

}  // namespace

TAnnexBranch::TAnnexBranch(std::string gitDirectory) : gitDirectory_(std::move(gitDirectory)) {
    Start();
}

TAnnexBranch::~TAnnexBranch() {
    Stop({});
}

bool TAnnexBranch::Start() {
    for (const char* branch : {"refs/heads/git-annex", "refs/remotes/origin/git-annex"})
        if (std::optional<std::string> commit =
                GitLine(gitDirectory_,
                        {"rev-parse", "--verify", "-q", branch + std::string("^{commit}")})) {
            commit_ = *commit;
            break;
        }
    if (commit_.empty()) {
        failure_ = GitLine(gitDirectory_, {"--version"}) ? "the repository has no git-annex branch"
                                                         : "git could not be run";
        return false;
    }
    // A socket rather than pipes, so that a git that went away fails a write instead of
    // raising SIGPIPE in this process.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        failure_ = "no socket for git";
        return false;
    }
    std::vector<std::string> words{"git", "--git-dir=" + gitDirectory_, "cat-file", "--batch"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&child_, "git", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        child_ = -1;
        failure_ = "git could not be run";
        return false;
    }
    socket_ = ends[0];
    return true;
}

void TAnnexBranch::Stop(std::string failure) {
    if (failure_.empty()) failure_ = std::move(failure);
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (child_ > 0) {
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    child_ = -1;
}

bool TAnnexBranch::ReadLine(std::string& line) {
    for (;;) {
        const std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        if (buffer_.size() > 4096) return false;
        std::array<char, 8192> chunk{};
        const ssize_t got = ::recv(socket_, chunk.data(), chunk.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer_.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

bool TAnnexBranch::ReadBytes(std::uint64_t count, std::string* bytes) {
    // Bytes past the bound are read and dropped as they come, never held.
    std::uint64_t left = count;
    for (;;) {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size()));
        if (bytes != nullptr) bytes->append(buffer_, 0, take);
        buffer_.erase(0, take);
        left -= take;
        if (left == 0) return true;
        std::array<char, 65536> chunk{};
        const ssize_t got = ::recv(socket_, chunk.data(), chunk.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer_.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

std::optional<std::string> TAnnexBranch::Read(std::string_view path) {
    if (socket_ < 0) return std::nullopt;
    // One request a line: a path that holds a line break would be two.
    if (path.find('\n') != std::string_view::npos || path.empty()) return std::nullopt;
    const std::string request = commit_ + ":" + std::string(path) + "\n";
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t put =
            ::send(socket_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            Stop("git stopped answering");
            return std::nullopt;
        }
        sent += static_cast<std::size_t>(put);
    }
    // "OID blob SIZE", then SIZE bytes and a line break; or "NAME missing".
    std::string header;
    if (!ReadLine(header)) {
        Stop("git stopped answering");
        return std::nullopt;
    }
    const std::size_t type = header.find(' ');
    const std::size_t size = type == std::string::npos ? type : header.find(' ', type + 1);
    if (size == std::string::npos) return std::nullopt;  // missing, or not one object
    std::uint64_t length = 0;
    const char* first = header.data() + size + 1;
    const char* last = header.data() + header.size();
    const auto [end, error] = std::from_chars(first, last, length);
    if (error != std::errc() || end != last || length == UINT64_MAX) {
        Stop("git's answer could not be read");
        return std::nullopt;
    }
    const bool wanted =
        header.compare(type + 1, size - type - 1, "blob") == 0 && length <= kFileMost;
    std::string bytes;
    if (!ReadBytes(length + 1, wanted ? &bytes : nullptr)) {
        Stop("git's answer could not be read");
        return std::nullopt;
    }
    if (!wanted) return std::nullopt;
    bytes.pop_back();
    return bytes;
}

const std::string& TAnnexBranch::RemoteLog() {
    if (!remoteLog_) remoteLog_ = Read("remote.log").value_or(std::string());
    return *remoteLog_;
}
