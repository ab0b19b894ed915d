#pragma once
// Splitting a path into its directory and name, by the rules of one host family. On POSIX only
// "/" separates; on Windows "\" and a drive's ":" do. Both rules are available on every host so
// that each can be tested anywhere; the program itself uses HostPathStyle.

#include <cstdint>
#include <string>
#include <string_view>

enum class PathStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr PathStyle HostPathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle HostPathStyle = PathStyle::Posix;
#endif

char PathSeparator(PathStyle style);

// The directory part, always ending in the separator: "C:\scans\brain.hdr" gives "C:\scans\",
// "C:\brain.hdr" gives "C:\", a bare name gives a lone separator.
std::string PathDirPart(std::string_view path, PathStyle style);

// The text after the last delimiter, or the whole path when there is none.
std::string PathNamePart(std::string_view path, PathStyle style);

// What a name says of the file, by its ending in any case: a pair's header (.hdr), a single file
// (.nii), either one compressed (.gz after it), or neither.
enum class THeaderNameKind : std::uint8_t { Other, PairHeader, SingleFile };

struct THeaderName {
    THeaderNameKind Kind = THeaderNameKind::Other;
    bool Compressed = false;

    bool operator==(const THeaderName&) const = default;
};

THeaderName HeaderNameOf(std::string_view name);

// True for the names that hold a header: .hdr, .hdr.gz, .nii and .nii.gz, in any case.
bool IsHeaderFileName(std::string_view name);

// True for a name ending in .gz, in any case.
bool HasCompressedExtension(std::string_view name);

// The image file's name beside a header named `headerName` (ending in .hdr or .hdr.gz): the same
// name with .img, each letter in the case of the letter it replaces (".HDR" gives ".IMG", ".Hdr"
// ".Img"), and a compressed header's .gz kept as it is (".hdr.GZ" gives ".img.GZ").
std::string ImageNameFor(std::string_view headerName);
