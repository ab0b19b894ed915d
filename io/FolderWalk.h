#pragma once
// What one argument names, as the walk of nimbo-hdr's arguments takes it: "-" is standard input;
// under -r a directory is searched, depth first and each folder in sorted order, for files named
// .hdr, .hdr.gz, .nii or .nii.gz (any case), each folder listed by the walk's byte source, which
// reaches what lies in it from the folder itself (a local one through its open descriptor, so
// that depth is limited by descriptors, not by PATH_MAX); anything else is a file to read. A
// folder that cannot be listed or opened is named in its place in that order.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ByteSource.h"
#include "ImageFile.h"

enum class TFoundOrigin : std::uint8_t {
    Argument,       // a FILE argument
    Entry,          // a header name found under -r: reported only if regular
    StandardInput,  // "-"
    Problem,        // a directory that could not be searched: Problem says why
};

struct TFoundFile {
    // Where it is, as the source reaches it; Shown is its path as the walk made it (an entry's
    // is reached through its folder, which stays open while anything in it is still to be read).
    TLocation Location;
    TFoundOrigin Origin = TFoundOrigin::Argument;
    std::string Problem;
    // The listing of an entry's folder, which the walk made anyway: the image lookup needs none
    // of its own.
    std::shared_ptr<const TFolderNames> Folder;
};

// Called for each file found, in order; false stops the walk.
using TFoundEmit = std::function<bool(TFoundFile&&)>;

// An entry of a folder as a listing gives it: its name and its own type (a dirent's d_type,
// links not followed; DT_UNKNOWN where the file system does not tell).
struct TWalkEntry {
    std::string Name;
    unsigned char Type = 0;
};

// A listing of the folder that the walk reached as `directory` which another reader of the run
// made already (the dataset survey's), taken in place of listing it again: false when there is
// none. It holds at least the folders and the names of headers and image files, in any order.
using TListingSource =
    std::function<bool(const std::string& directory, std::vector<TWalkEntry>& entries)>;

// True for the names of an entry that a taken listing must hold: any folder's, and those that
// may name a header or an image file.
bool WalkWantsEntry(std::string_view name, unsigned char type);

// Emits what `path` names in `source` (a directory searched only when `recursive`). False when
// `emit` stopped the walk.
bool FindFiles(TByteSource& source, const std::string& path, bool recursive, const TFoundEmit& emit,
               const TListingSource& listed = nullptr);
