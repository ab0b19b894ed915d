#pragma once
// The git-annex branch of one repository, read as DataLad reads it: through git, one
// `git cat-file --batch` for as long as the reader is kept, so that the logs of thousands of
// keys cost one process, not one each. The branch is the local one, or origin's in a clone that
// has none yet, taken at the commit it pointed to when the reader started.

#include <sys/types.h>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TAnnexBranch {
public:
    explicit TAnnexBranch(std::string gitDirectory);
    ~TAnnexBranch();
    TAnnexBranch(const TAnnexBranch&) = delete;
    TAnnexBranch& operator=(const TAnnexBranch&) = delete;

    // Why the branch cannot be read; empty when it can.
    const std::string& Failure() const { return failure_; }
    // A file of the branch, at most 1 MiB; none when the branch lacks it (or it is larger).
    std::optional<std::string> Read(std::string_view path);
    // remote.log, read once.
    const std::string& RemoteLog();

private:
    bool Start();
    bool ReadLine(std::string& line);
    bool ReadBytes(std::uint64_t count, std::string* bytes);
    void Stop(std::string failure);

    std::string gitDirectory_;
    std::string commit_;
    std::string failure_;
    std::optional<std::string> remoteLog_;
    std::string buffer_;
    int socket_ = -1;
    pid_t child_ = -1;
};
