#pragma once
// The image file of an Analyze pair: the header's name with .img in place of .hdr. Found by one
// stat of the name in the header's own case, and only when that fails by a look at the
// directory's names, listed at most once per directory for all the headers in it, so that a tree
// of well-named pairs costs one system call per pair and a folder of lone headers one listing.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

struct TImageFile {
    bool LookedFor = false;  // only a header named .hdr or .hdr.gz has an image file
    bool Found = false;
    std::string Path;  // the file found, else the same-case name looked for
    // What the image file holds: for a compressed one (.img.gz) its size once inflated.
    std::int64_t Size = 0;
    // Why the directory could not be listed when the same-case name was not there: then whether
    // an image file exists is not known.
    std::error_code ListError;
    // Why a compressed image file found could not be measured (its data is corrupt or ends
    // early, or it could not be read).
    std::error_code SizeError;
    // When no regular file was found but Path names a file of another kind (a FIFO, a folder, a
    // device), that kind, as NonRegularKind says it; it is never opened.
    std::string_view NotRegular;
    // A compressed image file found and not measured: its gzip trailer's size (see
    // GzipTrailerSize), for a check that measures it only when that disagrees with the header.
    std::optional<std::uint32_t> TrailerSize;
};

// The names in one directory that may name an image file (ending in .img or .img.gz in any
// case), sorted, or why the directory could not be listed.
struct TFolderNames {
    std::vector<std::string> Names;
    std::error_code Error;
};

// What a name leads to (links followed) when that is no regular file: "a FIFO", "a folder", "a
// character device", "a block device", "a socket", or "a file of another kind"; empty for a
// regular file or a name that leads nowhere. Found by stat alone: a FIFO is never opened.
std::string_view NonRegularKind(const std::string& path);

#ifndef _WIN32
// The same for a stat's mode (its S_IFMT bits).
std::string_view FileKindOfMode(unsigned mode);
#endif

// "not a regular file (a FIFO)", or without the kind when it is not known.
inline std::string NotRegularFileText(std::string_view kind) {
    return "not a regular file" + (kind.empty() ? std::string() : " (" + std::string(kind) + ")");
}

// True for a name that TFolderNames keeps.
bool MayNameImageFile(std::string_view name);

// Lists `directory` ("" is the working directory) for the names that may name an image file.
TFolderNames ListImageNames(const std::string& directory);

// Looks for the image file beside `headerPath`: the same name with .img in the case of .hdr
// (.img.gz beside .hdr.gz), else a regular file whose name differs from that one only in the
// case of its extension (the first such name in sorted order), taken from `folder`, the listing
// of the header's directory. An uncompressed image file is never read; a compressed one is
// inflated to measure what it holds. Never throws.
TImageFile FindImageFile(const std::string& headerPath, const TFolderNames& folder);

// Finds image files beside headers named one after another, keeping the listings of the last few
// directories it had to list, so that the headers of one directory share one listing. Safe to
// use from several threads at once; a directory is listed by one thread while the others wait.
class TImageFinder {
public:
    // `folder`, when given, is the listing of the header's directory, made by the caller.
    // Without `measure`, a compressed image file keeps its stored size, as LocateImageFile's.
    // `byTrailer`: a compressed image file whose gzip trailer can be read is not measured but
    // has its TrailerSize (MeasureCompressedImage measures it when that is not enough).
    TImageFile Find(const std::string& headerPath,
                    std::shared_ptr<const TFolderNames> folder = nullptr, bool measure = true,
                    bool byTrailer = false);

private:
    std::shared_ptr<const TFolderNames> Listing(const std::string& directory);

    static constexpr std::size_t kKept = 8;
    std::mutex mutex_;
    // Most recently used first.
    std::list<std::pair<std::string, std::shared_ptr<const TFolderNames>>> kept_;
};

// Looks for the image file beside `headerPath`, listing its directory when needed.
TImageFile FindImageFile(const std::string& headerPath);

// Measures a compressed image file found by inflating it to its end, as a Find that measures.
void MeasureCompressedImage(TImageFile& image);

// The same without measuring a compressed image file (Size is then its stored size): for a
// caller that reads it whole anyway.
TImageFile LocateImageFile(const std::string& headerPath);
