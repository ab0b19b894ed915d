#pragma once
// The image file of an Analyze pair: the header's name with .img in place of .hdr. Found by one
// stat of the name in the header's own case, and only when that fails by one listing of the
// directory, so that a tree of well-named pairs costs one system call per pair.

#include <cstdint>
#include <string>

struct TImageFile {
    bool LookedFor = false;  // only a header whose name ends in .hdr has an image file
    bool Found = false;
    std::string Path;  // the file found, else the same-case name looked for
    std::int64_t Size = 0;
};

// Looks for the image file beside `headerPath`: the same name with .img in the case of .hdr,
// else a regular file whose name differs from that one only in the case of its extension (the
// first such name in sorted order). Never reads the image file and never throws.
TImageFile FindImageFile(const std::string& headerPath);
