#pragma once
// Reading a small file whole (a sidecar, a .bval), never blocking and never unbounded: it is
// opened without waiting (a FIFO opens and is refused), measured by fstat, and read only when it
// is a regular file within the limit.

#include <cstddef>
#include <string>

struct TSmallFile {
    std::string Bytes;
    std::string Error;  // why it was not read ("a FIFO, not a regular file"); empty when it was
};

// Sidecars are a few kilobytes; one of this size is a mistake, and reading it would cost the
// run its memory.
inline constexpr std::size_t SidecarSizeLimit = std::size_t{16} << 20;

TSmallFile ReadSmallFile(const std::string& path, std::size_t limit = SidecarSizeLimit);
