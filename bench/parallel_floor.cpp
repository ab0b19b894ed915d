// The floor for reading many headers with many reads in flight: N threads take the files named
// on the command line in turn, and each opens, reads 348 bytes and closes them, nothing else.
// Usage: parallel_floor N FILE...
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int threads = std::atoi(argv[1]);
    std::atomic<int> next{2};
    std::atomic<unsigned long> sum{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            unsigned char bytes[348];
            for (int i; (i = next++) < argc;) {
                const int fd = open(argv[i], O_RDONLY);
                if (fd < 0) continue;
                if (pread(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes))
                    sum += bytes[0];
                close(fd);
            }
        });
    for (std::thread& thread : pool) thread.join();
    std::printf("%lu\n", sum.load());  // keeps the reads from being optimised away
    return 0;
}
