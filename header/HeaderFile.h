#pragma once
// Read-only access to a candidate header file that never blocks: special files (FIFOs, devices,
// directories) are opened without waiting and measured, but only a regular file is read.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// True when `path` names something that exists and is not a directory.
bool NamesExistingFile(const std::string& path);

class HeaderFile {
public:
    explicit HeaderFile(const std::string& path);
    ~HeaderFile();
    HeaderFile(const HeaderFile&) = delete;
    HeaderFile& operator=(const HeaderFile&) = delete;

    // False when the file could not be found or opened: nothing was measured.
    bool Measured() const { return measured_; }
    std::int64_t Size() const { return size_; }
    bool IsRegular() const { return regular_; }
    // Reads exactly `count` bytes from the start; false on any failure or a short file.
    bool ReadExactly(std::uint8_t* destination, std::size_t count);

private:
    bool measured_ = false;
    bool regular_ = false;
    std::int64_t size_ = 0;
#ifdef _WIN32
    std::FILE* file_ = nullptr;
#else
    int fd_ = -1;
#endif
};
