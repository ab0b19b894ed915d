// The floor for reading the headers of many compressed files: for each file named on the
// command line, open it, read its first 4 KiB, inflate the first 348 bytes with zlib and close
// it, one file after another, nothing else. Usage: gzip_floor FILE...
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>

int main(int argc, char** argv) {
    unsigned char stored[4096];
    unsigned char header[348];
    unsigned long sum = 0;
    for (int i = 1; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY);
        if (fd < 0) continue;
        const ssize_t got = read(fd, stored, sizeof stored);
        close(fd);
        if (got <= 0) continue;
        z_stream stream{};
        if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return 1;
        stream.next_in = stored;
        stream.avail_in = static_cast<uInt>(got);
        stream.next_out = header;
        stream.avail_out = sizeof header;
        inflate(&stream, Z_SYNC_FLUSH);
        if (stream.avail_out == 0) sum += header[0];
        inflateEnd(&stream);
    }
    std::printf("%lu\n", sum);  // keeps the work from being optimised away
    return 0;
}
