#include "HeaderFile.h"

#include <filesystem>
#include <system_error>

bool NamesExistingFile(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

#ifdef _WIN32

HeaderFile::HeaderFile(const std::string& path) {
    std::error_code error;
    const std::filesystem::path name(path);
    const auto status = std::filesystem::status(name, error);
    if (error) return;
    regular_ = std::filesystem::is_regular_file(status);
    if (!regular_) {
        measured_ = true;
        return;
    }
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) return;
    const auto size = std::filesystem::file_size(name, error);
    if (error) return;
    size_ = static_cast<std::int64_t>(size);
    measured_ = true;
}

HeaderFile::~HeaderFile() {
    if (file_ != nullptr) std::fclose(file_);
}

bool HeaderFile::ReadExactly(std::uint8_t* destination, std::size_t count) {
    if (file_ == nullptr) return false;
    return std::fread(destination, 1, count, file_) == count;
}

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

HeaderFile::HeaderFile(const std::string& path) {
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; O_NOCTTY: a terminal
    // device never becomes ours. Only what fstat calls a regular file is read afterwards.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return;
    measured_ = true;
    regular_ = S_ISREG(info.st_mode);
    size_ = info.st_size;
}

HeaderFile::~HeaderFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool HeaderFile::ReadExactly(std::uint8_t* destination, std::size_t count) {
    if (fd_ < 0 || !regular_) return false;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(fd_, destination + done, count - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

#endif
