/*
 * Splits a path's text into directory and name, and judges a file name by its ending, without
 * touching the disk. Both path parts cut at the last delimiter of the given style. The header
 * checks and the image name rest on one table of endings, matched in any case.
 */
#include "PathParts.h"

#include "AsciiText.h"

namespace {

// The colon counts on Windows so that "C:a.hdr" has the name "a.hdr".
std::string_view Delimiters(PathStyle style) {
    return style == PathStyle::Windows ? "\\:" : "/";
}

bool IsDelimiter(char c, PathStyle style) {
    return Delimiters(style).find(c) != std::string_view::npos;
}

}  // namespace

char PathSeparator(PathStyle style) {
    return style == PathStyle::Windows ? '\\' : '/';
}

std::string PathDirPart(std::string_view path, PathStyle style) {
    const char separator = PathSeparator(style);
    const auto last = path.find_last_of(Delimiters(style));
    std::string dir;
    if (last != std::string_view::npos) {
        dir = path.substr(0, last + 1);
        // A trailing separator goes, unless it follows another delimiter: that keeps a root
        // ("C:\", "/") intact while "C:\scans\" loses the one it is about to get back.
        const bool keepsRoot = last > 0 && IsDelimiter(path[last - 1], style);
        if (path[last] == separator && !keepsRoot) dir.pop_back();
    }
    // "C:" ends in a delimiter that is not the separator, so "C:a.hdr" gives "C:\".
    if (dir.empty() || dir.back() != separator) dir.push_back(separator);
    return dir;
}

std::string PathNamePart(std::string_view path, PathStyle style) {
    const auto last = path.find_last_of(Delimiters(style));
    return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

namespace {

struct THeaderNameEnding {
    std::string_view Ending;
    THeaderName Name;
};

// No ending here is the tail of another, so their order does not matter.
constexpr THeaderNameEnding kHeaderNameEndings[] = {
    {".hdr", {THeaderNameKind::PairHeader, false}},
    {".hdr.gz", {THeaderNameKind::PairHeader, true}},
    {".nii", {THeaderNameKind::SingleFile, false}},
    {".nii.gz", {THeaderNameKind::SingleFile, true}},
};

constexpr std::string_view kCompressedEnding = ".gz";

}  // namespace

THeaderName HeaderNameOf(std::string_view name) {
    for (const THeaderNameEnding& ending : kHeaderNameEndings)
        if (EndsWithIgnoringCase(name, ending.Ending)) return ending.Name;
    return {};
}

bool IsHeaderFileName(std::string_view name) {
    return HeaderNameOf(name).Kind != THeaderNameKind::Other;
}

// Wider than the header endings: "a.img.gz" passes too.
bool HasCompressedExtension(std::string_view name) {
    return EndsWithIgnoringCase(name, kCompressedEnding);
}

// Overwrites the three letters before any ".gz", each in the case of the letter it replaces. The
// name must already be known as a header's, since the subtraction is unsigned and would wrap on a
// shorter one.
std::string ImageNameFor(std::string_view headerName) {
    constexpr std::string_view kImageExtension = "img";
    std::string name(headerName);
    const std::size_t kept = HeaderNameOf(headerName).Compressed ? kCompressedEnding.size() : 0;
    // For "scan.HDR.gz" this is 11 - 3 - 3 = 5, which gives "scan.IMG.gz".
    const std::size_t first = name.size() - kept - kImageExtension.size();
    for (std::size_t i = 0; i < kImageExtension.size(); ++i) {
        const char letter = kImageExtension[i];
        name[first + i] =
            IsUpperAscii(name[first + i]) ? static_cast<char>(letter - 'a' + 'A') : letter;
    }
    return name;
}
