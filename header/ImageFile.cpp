/*
 * Looks for the image file that goes with a header path. The name derived from the header's is
 * tried first; if it is not a regular file, the directory is searched for names that match it
 * except in the case of the extension. These are tried in sorted order, so the choice does not
 * hang on the order of the listing. File system errors come out as an image not found.
 */
#include "ImageFile.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "PathParts.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
bool RegularFileSize(const std::string& path, std::int64_t& size) {
    std::error_code error;
    const fs::path name(path);
    // Status follows symbolic links, so a link to a regular file counts. A directory or a device
    // fails just as a missing file does.
    if (!fs::is_regular_file(fs::status(name, error)) || error) return false;
    const auto bytes = fs::file_size(name, error);
    if (error) return false;
    size = static_cast<std::int64_t>(bytes);
    return true;
}
#else
// Writes `size` only on success, so a failed attempt leaves the caller's value as it was. Links
// are followed.
bool RegularFileSize(const std::string& path, std::int64_t& size) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    size = info.st_size;
    return true;
}
#endif

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Folds A to Z only, whatever the locale, so the bytes of other letters must match exactly.
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // The sizes are compared first because std::equal is given no end for `b` and would read past
    // it.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// On Windows a name that the ANSI code page cannot hold throws as it is converted; such a name
// cannot be the one wanted, which came through that code page itself.
std::string NarrowName(const fs::path& name) {
    try {
        return name.string();
    } catch (const std::exception&) {
        // An empty name fails the caller's size test, so the entry is passed over and the listing
        // goes on.
        return {};
    }
}

// Names in `directory` that are `wanted` but for the case of the last `tailSize` characters.
std::vector<std::string> NamesDifferingInTailCase(const std::string& directory,
                                                  std::string_view wanted, std::size_t tailSize) {
    // `wanted` must have at least `tailSize` characters, or the subtraction wraps. "Brain.img"
    // with 4 splits into "Brain" and ".img": "Brain.IMG" matches, "brain.img" does not.
    const std::string_view stem = wanted.substr(0, wanted.size() - tailSize);
    const std::string_view tail = wanted.substr(wanted.size() - tailSize);
    std::vector<std::string> names;
    std::error_code error;
    // An empty directory means the header was named without one, so the current directory is
    // listed. Stepping with increment(error) matters, because ++ would throw on a failure; here a
    // failure ends the search with the names found so far.
    for (fs::directory_iterator it(directory.empty() ? "." : directory, error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = NarrowName(it->path().filename());
        if (name.size() == wanted.size() && name.starts_with(stem) &&
            SameIgnoringAsciiCase(std::string_view(name).substr(stem.size()), tail))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TImageFile FindImageFile(const std::string& headerPath) {
    TImageFile image;
    const std::string headerName = PathNamePart(headerPath, HostPathStyle);
    if (!HasHeaderExtension(headerName)) return image;
    image.LookedFor = true;
    // Cut off by length, so the separator stays and a file name can be appended directly; it is
    // empty for a bare file name.
    const std::string directory = headerPath.substr(0, headerPath.size() - headerName.size());
    const std::string imageName = ImageNameFor(headerName);
    image.Path = directory + imageName;
    image.Found = RegularFileSize(image.Path, image.Size);
    if (image.Found) return image;

    constexpr std::size_t kExtensionSize = 4;  // ".img"
    for (const std::string& name : NamesDifferingInTailCase(directory, imageName, kExtensionSize)) {
        // A candidate that is a directory, or has vanished since the listing, is skipped and the
        // next one tried.
        if (RegularFileSize(directory + name, image.Size)) {
            image.Found = true;
            image.Path = directory + name;
            return image;
        }
    }
    // Nothing matched: Path still holds the name tried first and Size is still 0.
    return image;
}
