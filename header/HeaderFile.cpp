/*
 * Turns a path or an open stream into a THeaderRead with the size seen, any error and at most the
 * first 348 bytes. Both ways in end in SettleBytes, which alone decides between a complete header,
 * the prefix of something longer and no bytes at all. On Windows the path's status is checked
 * before the file is opened; elsewhere the file is opened first and the descriptor is asked what
 * it is. Failures are returned in the result's Error.
 */
#include "HeaderFile.h"

#include <algorithm>
#include <cerrno>

namespace {

// Uses the generic category, which NamesNothing demands before it takes the number for an errc.
std::error_code ErrnoCode(int error) {
    return {error, std::generic_category()};
}

// What a read of the first 348 bytes gave: a header at exactly that size, the prefix of a
// longer file; a read that was not whole keeps no bytes.
void SettleBytes(THeaderRead& read, bool whole) {
    // At most one flag is set: 348 bytes give Complete, 349 or more PrefixRead. Otherwise the
    // buffer is wiped, so that the first 200 bytes of a stream that ended there are not taken for
    // part of a header.
    read.Complete = whole && read.Size == AnalyzeHeaderSize;
    read.PrefixRead = whole && read.Size > AnalyzeHeaderSize;
    if (!read.Complete && !read.PrefixRead) read.Bytes.fill(0);
}

}  // namespace

bool NamesNothing(const THeaderRead& read) {
    if (read.Kind != TPathKind::Unopened) return false;
    // The number has this meaning only in the generic category; in another, the same number may be
    // a different error, hence the category test below.
    const std::errc error = static_cast<std::errc>(read.Error.value());
    return read.Error.category() == std::generic_category() &&
           (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
            error == std::errc::too_many_symbolic_link_levels ||
            error == std::errc::filename_too_long);
}

THeaderRead ReadHeaderStream(std::FILE* stream) {
    THeaderRead read;
    read.Kind = TPathKind::Regular;
    char chunk[64 * 1024];
    // Reads on after the header is full, because a stream's size is known only by counting. A
    // first pass of 65536 bytes keeps 348 and later passes keep none; had it brought only 100, the
    // next would add up to 248.
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, stream)) > 0;) {
        const auto kept = static_cast<std::size_t>(read.Size);
        if (kept < read.Bytes.size())
            std::copy_n(chunk, std::min(got, read.Bytes.size() - kept), read.Bytes.begin() + kept);
        read.Size += static_cast<std::int64_t>(got);
    }
    // The end of the stream is not an error: a short stream has a Size below 348 and an empty
    // Error.
    if (std::ferror(stream)) read.Error = ErrnoCode(errno);
    SettleBytes(read, !read.Error && read.Size >= AnalyzeHeaderSize);
    return read;
}

#ifdef _WIN32

#include <filesystem>

THeaderRead ReadHeaderFile(const std::string& path) {
    THeaderRead read;
    std::error_code error;
    const std::filesystem::path name(path);
    const auto status = std::filesystem::status(name, error);
    if (error || !std::filesystem::exists(status)) {
        // A missing path can be reported with no error set; ENOENT then supplies the reason that
        // an Unopened result should carry.
        read.Error = error ? error : ErrnoCode(ENOENT);
        return read;
    }
    if (std::filesystem::is_directory(status)) {
        read.Kind = TPathKind::Directory;
        return read;
    }
    if (!std::filesystem::is_regular_file(status)) {
        read.Kind = TPathKind::Special;
        return read;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        read.Error = ErrnoCode(errno);
        return read;
    }
    read.Kind = TPathKind::Regular;
    const auto size = std::filesystem::file_size(name, error);
    // A size that cannot be had counts as 0, and below 348 the && that follows skips the read.
    read.Size = error ? 0 : static_cast<std::int64_t>(size);
    SettleBytes(read,
                read.Size >= AnalyzeHeaderSize &&
                    std::fread(read.Bytes.data(), 1, read.Bytes.size(), file) == read.Bytes.size());
    std::fclose(file);
    return read;
}

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TPathKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return TPathKind::Regular;
    if (S_ISDIR(mode)) return TPathKind::Directory;
    return TPathKind::Special;
}

// A short read is a failure: the size was at least 348 a moment ago.
bool ReadAll(int fd, THeaderBytes& bytes, std::error_code& error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        // A signal came before any byte was read, so the same offset is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = ErrnoCode(errno);
        // Zero is the end of the file, met when it shrank after fstat: the read fails but `error`
        // stays empty. A shorter count than asked for is no failure, and the loop fetches the
        // rest.
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

THeaderRead ReadHeaderFile(const std::string& path) {
    THeaderRead read;
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; O_NOCTTY: a terminal
    // device never becomes ours. Only what fstat calls a regular file is read afterwards.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        read.Error = ErrnoCode(errno);
        return read;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Kind stays Unopened here although the open succeeded; the error is that of fstat.
        read.Error = ErrnoCode(errno);
    } else {
        read.Kind = KindOf(info.st_mode);
        read.Size = info.st_size;
        // The order of the && matters: only a regular file of sufficient size is read. ReadAll
        // fills the bytes, and perhaps the error, before SettleBytes judges them.
        SettleBytes(read, read.Kind == TPathKind::Regular && read.Size >= AnalyzeHeaderSize &&
                              ReadAll(fd, read.Bytes, read.Error));
    }
    ::close(fd);
    return read;
}

#endif
