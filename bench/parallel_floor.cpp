// The floor for reading many headers with many reads in flight: N threads take the files in
// turn, and each opens, reads 348 bytes and closes them, nothing else. The files are those named
// on the command line, or with --list DIR the names in DIR ending in .hdr, listed and sorted as
// nimbo-hdr -r does, so that both pay for the listing.
// Usage: parallel_floor N FILE... | parallel_floor N --list DIR
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> ListedHeaders(const std::string& directory) {
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing)) {
        const std::size_t length = std::strlen(entry->d_name);
        if (length > 4 && strcasecmp(entry->d_name + length - 4, ".hdr") == 0)
            names.emplace_back(entry->d_name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    for (std::string& name : names) name = directory + "/" + name;
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int threads = std::atoi(argv[1]);
    std::vector<std::string> files;
    if (argc == 4 && std::strcmp(argv[2], "--list") == 0)
        files = ListedHeaders(argv[3]);
    else
        files.assign(argv + 2, argv + argc);
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned long> sum{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            unsigned char bytes[348];
            for (std::size_t i; (i = next++) < files.size();) {
                const int fd = open(files[i].c_str(), O_RDONLY);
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
