#pragma once
// The image file of an Analyze pair: the header's name with .img in place of .hdr, beside it in
// the header's source. Found by one open of the name in the header's own case, and only when that
// fails by a look at the folder's names, listed at most once per folder for all the headers in
// it, so that a tree of well-named pairs costs one open per pair and a folder of lone headers one
// listing.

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

#include "ByteSource.h"

struct TImageFile {
    bool LookedFor = false;  // only a header named .hdr or .hdr.gz has an image file
    bool Found = false;
    std::string Path;  // the file found, else the same-case name looked for, as shown
    // What the image file holds: for a compressed one (.img.gz) its size once inflated, unless
    // SizeStored.
    std::int64_t Size = 0;
    // Why the folder could not be listed when the same-case name was not there: then whether
    // an image file exists is not known.
    std::error_code ListError;
    // Why a compressed image file found could not be measured (its data is corrupt or ends
    // early, or it could not be read).
    std::error_code SizeError;
    // When no regular file was found but Path names a file of another kind (a FIFO, a folder, a
    // device), that kind, as FileKindOfMode says it; it is never read.
    std::string_view NotRegular;
    // A compressed image file found and not measured: its gzip trailer's size (see
    // GzipTrailerSize), for a check that measures it only when that disagrees with the header.
    std::optional<std::uint32_t> TrailerSize;
    TLocation Location;  // Path, as its source reaches it
    // A compressed image file found and not measured: Size is its stored size, for a reader that
    // inflates it anyway and measures it on the way (see TakeMeasure).
    bool SizeStored = false;
};

// The names in one folder that may name an image file (ending in .img or .img.gz in any case),
// sorted, or why the folder could not be listed.
struct TFolderNames {
    std::vector<std::string> Names;
    std::error_code Error;
};

// The kind of a file that is no regular file, for a stat's mode (its S_IFMT bits): "a FIFO", "a
// folder", "a character device", "a block device", "a socket", or "a file of another kind";
// empty for a regular file.
std::string_view FileKindOfMode(unsigned mode);

// What a local path leads to (links followed) when that is no regular file, as FileKindOfMode
// words it; empty for a regular file or a name that leads nowhere. A FIFO is never read.
std::string_view NonRegularKind(const std::string& path);

// "not a regular file (a FIFO)", or without the kind when it is not known.
inline std::string NotRegularFileText(std::string_view kind) {
    return "not a regular file" + (kind.empty() ? std::string() : " (" + std::string(kind) + ")");
}

// True for a name that TFolderNames keeps.
bool MayNameImageFile(std::string_view name);

// How a compressed image file found is measured. Stored: not at all (SizeStored), for a reader
// of its voxels that measures it on the way. Whole: inflated to its end. ByTrailer: its gzip
// trailer's size read where it can be (TrailerSize), else as Whole.
enum class TImageMeasure : std::uint8_t { Stored, Whole, ByTrailer };

// Finds image files beside headers, keeping the listings of the last few folders it had to list,
// so that the headers of one folder share one listing. Safe to use from several threads at once;
// a folder is listed by one thread while the others wait.
class TImageFinder {
public:
    explicit TImageFinder(TByteSource& source) : source_(source) {}

    // Looks for the image file beside `header`: the same name with .img in the case of .hdr
    // (.img.gz beside .hdr.gz), else a regular file whose name differs from that one only in the
    // case of its extension (the first such name in sorted order), taken from `folder`, the
    // listing of the header's folder, when the caller made it. An uncompressed image file is
    // never read. Never throws.
    TImageFile Find(const TLocation& header, std::shared_ptr<const TFolderNames> folder = nullptr,
                    TImageMeasure measure = TImageMeasure::Whole);

    // Measures a compressed image file found by inflating it to its end, as a Find that measures.
    void Measure(TImageFile& image);

private:
    std::shared_ptr<const TFolderNames> Listing(const TLocation& folder);

    TByteSource& source_;
    static constexpr std::size_t kKept = 8;
    std::mutex mutex_;
    // Most recently used first, by the folder as shown and as reached.
    struct TKept {
        std::string Shown, Reach;
        std::shared_ptr<const TFolderNames> Names;
    };
    std::list<TKept> kept_;
};

// Looks for the image file beside the local `headerPath`, listing its folder when needed.
TImageFile FindImageFile(const std::string& headerPath);

// The names of a listing that may name image files, sorted, as TFolderNames keeps them.
TFolderNames ImageNamesOf(const TFolderListing& listing);

// The size that a voxels' read measured of a compressed image file found without its size
// (`measured`: none where it could not), which a check then judges; without one, the file is
// measured by `finder` after all.
void TakeMeasure(TImageFile& image, std::optional<std::int64_t> measured, TImageFinder& finder);
