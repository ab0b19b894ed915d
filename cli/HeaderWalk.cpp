#include "HeaderWalk.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "CheckedOutput.h"

namespace fs = std::filesystem;

bool HeaderWalk::Visit(const std::string& path) {
    if (path == "-") return Take(path, ReadHeaderStream(stdin));
    const THeaderRead read = ReadHeaderFile(path);
    if (read.Kind != TPathKind::Directory) return Take(path, read);
    if (recursive_) return Walk(path);
    Fail(path, "Is a directory (use -r to search it for .hdr files)");
    return true;
}

bool HeaderWalk::Take(const std::string& path, const THeaderRead& read) {
    if (read.Kind != TPathKind::Unopened) return consumer_(path, read);
    Fail(path, read.Error.message());
    return true;
}

// Depth first, each directory's entries in sorted order. Links to directories are not followed,
// so a loop of links cannot trap the walk; of the rest only regular files (after following a
// link) are taken, and a link that cannot be opened is named on stderr.
bool HeaderWalk::Walk(const std::string& directory) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error) Fail(directory, error.message());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const fs::directory_entry& entry : entries) {
        // The entry's own type comes with the directory listing: no system call.
        std::error_code ignored;
        const fs::file_type type = entry.symlink_status(ignored).type();
        bool goOn = true;
        if (type == fs::file_type::directory) {
            goOn = Walk(entry.path().string());
        } else if ((type == fs::file_type::regular || type == fs::file_type::symlink) &&
                   HasHeaderExtension(entry.path().filename().string())) {
            const std::string path = entry.path().string();
            const THeaderRead read = ReadHeaderFile(path);
            if (read.Kind == TPathKind::Regular || read.Kind == TPathKind::Unopened)
                goOn = Take(path, read);
        }
        if (!goOn) return false;
    }
    return true;
}

void HeaderWalk::Fail(const std::string& path, const std::string& why) {
    Diagnose(path, why);
    ++failures_;
}
