// The walk's order from any list of arguments: standard input, headers, files that are not
// headers, missing names, a folder, a FIFO, each any number of times and in any order, give
// the same items to the consumer in the same order, and the same failures, at one job and at
// eight. Input: each byte picks the next argument.
// Speed: about 500 inputs a second, not thousands: each input is two real walks, one of which
// starts eight reader threads, over real files, a folder and a FIFO, opened and read through
// the kernel as a run reads them. The threads and the file system are what is under test, so
// they stay; the hand-off alone is tested without them in tests/cli/read_ahead_test.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "HeaderWalk.h"

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    Require(file != nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// The arguments an input picks from, made once: "-" reads a header from standard input.
const std::vector<std::string>& Arguments() {
    static const std::vector<std::string> arguments = [] {
        const std::string dir = "/tmp/nimbo-walk-fuzz-" + std::to_string(::getpid());
        std::filesystem::create_directories(dir + "/folder");
        std::string header(348, '\0');
        header[0] = '\x5C';
        header[1] = '\x01';
        WriteFile(dir + "/good.hdr", header);
        WriteFile(dir + "/short.hdr", "short");
        WriteFile(dir + "/folder/inner.hdr", header);
        ::mkfifo((dir + "/fifo.hdr").c_str(), 0600);
        WriteFile(dir + "/stdin.hdr", header);
        Require(std::freopen((dir + "/stdin.hdr").c_str(), "rb", stdin) != nullptr);
        return std::vector<std::string>{"-",
                                        dir + "/good.hdr",
                                        dir + "/short.hdr",
                                        dir + "/missing.hdr",
                                        dir + "/folder",
                                        dir + "/fifo.hdr",
                                        dir + "/folder/inner.hdr"};
    }();
    return arguments;
}

// What the preparer says of an item, for the consumer to note beside what was read.
struct TKindText final : TWalkPayload {
    std::string Text;

    std::size_t Held() const override { return Text.capacity(); }
    void Clear() override { Text.clear(); }
};

struct Seen {
    std::vector<std::string> items;  // what the consumer got, in order, with what was read
    int failures = 0;

    bool operator==(const Seen&) const = default;
};

Seen Walk(const std::vector<std::string>& files, bool recursive, unsigned jobs) {
    std::rewind(stdin);
    Seen seen;
    THeaderWalk walk(
        recursive, jobs,
        [&](const TWalkItem& item) {
            seen.items.push_back(item.Path + "|" + std::to_string(item.Read.Size.Bytes) + "|" +
                                 item.PayloadAs<TKindText>().Text);
            return true;
        },
        [](TWalkItem& item) {
            item.MakePayload<TKindText>().Text += std::to_string(static_cast<int>(item.Read.Kind));
        });
    Require(walk.Run(files));
    seen.failures = walk.FailureCount();
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string>& arguments = Arguments();
    std::vector<std::string> files;
    bool standardInput = false;
    for (std::size_t i = 1; i < size && files.size() < 600; ++i) {
        const std::string& pick = arguments[data[i] % arguments.size()];
        // Standard input can be named once, as the command line allows.
        if (pick == "-" && std::exchange(standardInput, true)) continue;
        files.push_back(pick);
    }
    const bool recursive = size > 0 && (data[0] & 1);
    const Seen one = Walk(files, recursive, 1);
    Require(one == Walk(files, recursive, 8));
    return 0;
}
