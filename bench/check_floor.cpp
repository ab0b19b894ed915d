// The floor for checking many header/image pairs: for each header named on the command line,
// open, fstat, read 348 bytes and close it, then stat the image file beside it (the same name
// with .img), and nothing else. Usage: check_floor FILE.hdr...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    unsigned char bytes[348];
    unsigned long sum = 0;
    std::string image;
    for (int i = 1; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY);
        if (fd < 0) continue;
        struct stat info;
        fstat(fd, &info);
        if (read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) sum += bytes[0];
        close(fd);
        image.assign(argv[i]);
        image.replace(image.size() - 3, 3, "img");
        if (stat(image.c_str(), &info) == 0) sum += static_cast<unsigned long>(info.st_size);
    }
    std::printf("%lu\n", sum);  // keeps the calls from being optimised away
    return 0;
}
