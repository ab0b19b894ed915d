// The floor for editing many headers: for each file named on the command line, open it, read its
// 348 bytes, change one, write them to a new file beside it, fsync that, rename it over the file
// and fsync the folder, and nothing else. Usage: edit_floor FILE...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    unsigned char bytes[348];
    int edited = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string temporary = path + ".floor";
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) continue;
        const bool read_whole = read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
        close(fd);
        if (!read_whole) continue;
        bytes[148] = bytes[148] == 'A' ? 'B' : 'A';  // the first byte of hist.descrip
        const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (out < 0) continue;
        const bool written = write(out, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
        fsync(out);
        close(out);
        if (!written || rename(temporary.c_str(), path.c_str()) != 0) continue;
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        fsync(dir);
        close(dir);
        ++edited;
    }
    std::printf("%d\n", edited);
    return 0;
}
