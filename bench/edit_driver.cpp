// ReplaceFileHead over every file named on the command line, changing the same byte as
// edit_floor does, so that the two can be timed against each other. Usage: edit_driver FILE...
#include <cstdio>

#include "FileReplace.h"

int main(int argc, char** argv) {
    constexpr std::size_t kDescrip = 148;  // the first byte of hist.descrip
    TReplaceRequest request;
    request.Rewrite = [](const TFileHead& head) -> std::optional<std::string> {
        if (head.Bytes.size() <= kDescrip) return std::nullopt;
        std::string bytes(head.Bytes);
        bytes[kDescrip] = bytes[kDescrip] == 'A' ? 'B' : 'A';
        return bytes;
    };
    int edited = 0;
    for (int i = 1; i < argc; ++i) {
        request.Path = argv[i];
        const TReplaceOutcome outcome = ReplaceFileHead(request);
        if (outcome.Status == TReplaceStatus::Replaced)
            ++edited;
        else
            std::fprintf(stderr, "%s: %s\n", argv[i], FailureText(outcome).c_str());
    }
    std::printf("%d\n", edited);
    return 0;
}
