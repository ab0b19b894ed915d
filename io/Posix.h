#pragma once
// The few POSIX calls that every file access makes the same way, written once: errno as an
// error code, and a positioned read that goes on after a signal and after a short read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <utility>

// Room for a large array that is written soon after, freed with std::free; null where there is
// none. On Linux, where it spans huge pages, they are asked for (a hint the system may refuse),
// so that filling it takes a fault every 2 MiB rather than every 4 KiB.
void* LargeMemory(std::size_t bytes);
struct TLargeMemoryFree {
    void operator()(void* memory) const;
};

// The cores this process may run on: its affinity mask where the system has one (taskset, a
// container's or a batch system's cpuset), else the machine's; at least 1. Every pool of threads
// is sized from it, so that none starts threads for cores it may not use.
unsigned UsableCores();

// errno (or `error`) as the system's error code, whose message is strerror's text.
std::error_code ErrnoError(int error);
std::error_code LastError();

#ifndef _WIN32
// An open file descriptor, closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }

    void Reset(int fd = -1);
    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(fd_, -1); }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Reads into `into` from `offset` until it is full or the file ends; returns how many bytes
// came. A failed read leaves the system's error in `error` and returns what came before it.
std::size_t ReadFullyAt(int fd, std::int64_t offset, std::span<std::uint8_t> into,
                        std::error_code& error);
#endif
