#include "HeaderWalk.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "CheckedOutput.h"

namespace fs = std::filesystem;

namespace {

// The entry's own type, links not followed. Where the directory listing carries the type (as on
// Linux and Windows) this costs no system call; entry.symlink_status() would always cost one.
fs::file_type OwnType(const fs::directory_entry& entry) {
    std::error_code ignored;
    if (entry.is_symlink(ignored)) return fs::file_type::symlink;
    if (entry.is_directory(ignored)) return fs::file_type::directory;
    if (entry.is_regular_file(ignored)) return fs::file_type::regular;
    return fs::file_type::unknown;
}

}  // namespace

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
    // Each name is taken out of its path once: sorting by paths would build two per comparison.
    std::vector<std::pair<std::string, fs::directory_entry>> entries;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        entries.emplace_back(it->path().filename().string(), *it);
    if (error) Fail(directory, error.message());
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, entry] : entries) {
        const fs::file_type type = OwnType(entry);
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
    ++failures_;
}
