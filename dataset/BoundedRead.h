#pragma once
// Reading a small file whole (a sidecar, a .bval) from a byte source, never blocking and never
// unbounded: its open tells its kind and size (a FIFO is refused, never read), and it is read
// only when it is a regular file within the limit.

#include <cstddef>
#include <string>

#include "ByteSource.h"

struct TSmallFile {
    std::string Bytes;
    std::string Error;  // why it was not read ("a FIFO, not a regular file"); empty when it was
};

// Sidecars are a few kilobytes; one of this size is a mistake, and reading it would cost the
// run its memory.
inline constexpr std::size_t SidecarSizeLimit = std::size_t{16} << 20;

TSmallFile ReadSmallFile(TByteSource& source, const TLocation& location,
                         std::size_t limit = SidecarSizeLimit);
// The same for a local path, through LocalSource.
TSmallFile ReadSmallFile(const std::string& path, std::size_t limit = SidecarSizeLimit);
