// The floor for reading many headers: open, fstat, read 348 bytes and close each file named on
// the command line, and nothing else. Usage: read_floor FILE...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    unsigned char bytes[348];
    unsigned long sum = 0;
    for (int i = 1; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY);
        if (fd < 0) continue;
        struct stat info;
        fstat(fd, &info);
        if (read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) sum += bytes[0];
        close(fd);
    }
    std::printf("%lu\n", sum);  // keeps the reads from being optimised away
    return 0;
}
