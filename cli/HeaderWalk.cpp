#include "HeaderWalk.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "CheckedOutput.h"

namespace fs = std::filesystem;

bool HasHeaderExtension(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ending = name.substr(name.size() - 4);
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ending == ".hdr";
}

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
    // Sorted by name, each name taken out of its path once.
    std::vector<std::pair<std::string, fs::directory_entry>> named;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        named.emplace_back(it->path().filename().string(), *it);
    if (error) Fail(directory, error.message());
    std::sort(named.begin(), named.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, entry] : named) {
        // The entry's own type comes with the directory listing: no system call.
        std::error_code ignored;
        const fs::file_type type = entry.symlink_status(ignored).type();
        bool goOn = true;
        if (type == fs::file_type::directory) {
            goOn = Walk(entry.path().string());
        } else if ((type == fs::file_type::regular || type == fs::file_type::symlink) &&
                   HasHeaderExtension(name)) {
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
    anyFailed_ = true;
}
