/*
 * Wraps the system's memory, error, read and processor calls so that callers get plain results: a
 * pointer or null, a std::error_code, a byte count, or a core count of at least 1.
 */
#include "Posix.h"

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/mman.h>
#endif

void* LargeMemory(std::size_t bytes) {
#ifdef __linux__
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (bytes >= kHugePage) {
        // aligned_alloc wants a multiple of the alignment: 3 MiB becomes 4 MiB, two whole huge
        // pages.
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* memory = std::aligned_alloc(kHugePage, rounded);
        if (memory != nullptr) ::madvise(memory, rounded, MADV_HUGEPAGE);
        return memory;
    }
#endif
    // malloc(0) may return null, which callers would take for a lack of memory.
    return std::malloc(std::max<std::size_t>(bytes, 1));
}

void TLargeMemoryFree::operator()(void* memory) const {
    std::free(memory);
}

std::error_code ErrnoError(int error) {
    return {error, std::generic_category()};
}

std::error_code LastError() {
    return ErrnoError(errno);
}

#ifndef _WIN32
void Descriptor::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::size_t ReadFullyAt(int fd, std::int64_t offset, std::span<std::uint8_t> into,
                        std::error_code& error) {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t got = ::pread(fd, into.data() + done, into.size() - done,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = LastError();
        // Zero is the file's end: error stays untouched, so the short count alone marks it.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}
#endif

unsigned UsableCores() {
#ifdef __linux__
    cpu_set_t usable;
    if (::sched_getaffinity(0, sizeof usable, &usable) == 0)
        return static_cast<unsigned>(std::max(CPU_COUNT(&usable), 1));
#endif
    // hardware_concurrency may return 0 when it cannot tell.
    return std::max(std::thread::hardware_concurrency(), 1U);
}
