#include "BoundedRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Posix.h"

namespace {

// What a path names when it is not a regular file, in the words of ls(1)'s file types.
std::string KindText(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "a special file";
}

}  // namespace

TSmallFile ReadSmallFile(const std::string& path, std::size_t limit) {
    TSmallFile file;
    // O_NONBLOCK: a FIFO without a writer would hold the open forever.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) {
        file.Error = LastError().message();
        return file;
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        file.Error = LastError().message();
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.Error = KindText(status.st_mode) + ", not a regular file";
        return file;
    }
    if (static_cast<std::size_t>(status.st_size) > limit) {
        file.Error = std::to_string(status.st_size) + " bytes, more than the " +
                     std::to_string(limit) + " that a sidecar may have";
        return file;
    }
    // One byte past the size: a file that grew since fstat is read no further than the limit.
    file.Bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::error_code error;
    const std::size_t got = ReadFullyAt(
        fd.Get(), 0,
        std::span(reinterpret_cast<std::uint8_t*>(file.Bytes.data()), file.Bytes.size()), error);
    if (error) {
        file.Bytes.clear();
        file.Error = error.message();
        return file;
    }
    if (got > limit) {
        file.Bytes.clear();
        file.Error = "more than the " + std::to_string(limit) + " bytes that a sidecar may have";
        return file;
    }
    file.Bytes.resize(got);
    return file;
}
