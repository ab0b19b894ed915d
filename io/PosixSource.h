#pragma once
// The local file system as a byte source: a location is a name in an open folder (or a path
// from the working directory), reached by openat, fstat and pread: one open and one fstat for a
// regular file, as io/HeaderFile.cpp reads one. A FIFO, a device or a socket is named by its kind
// and never read, and a FIFO's open does not wait for a writer; a git-annex link whose content
// was never fetched is named as such, with the size its key tells.

#include "ByteSource.h"

class TPosixSource : public TByteSource {
public:
    std::unique_ptr<TSourceFile> Open(const TLocation& location) override;
    // The entries of a folder, but "." and "..", in byte order of their names; the listing's
    // entries are reached through the folder's own descriptor, so no path grows past PATH_MAX.
    using TByteSource::List;
    TFolderListing List(const TLocation& folder, const TListFilter& keep) override;
    TLocation SiblingLocation(const TLocation& beside, std::string_view name) const override;
    TLocation InsideLocation(const TLocation& folder, std::string_view name) const override;
};

// A file already open, which stays open and stays the caller's: an editor's locked file, read
// as any opened file is, so that its repairs are made from the read that its checks judged.
std::unique_ptr<TSourceFile> OpenedDescriptor(int fd);

// The location of `name` in the folder open as `folder`, which stays the caller's and must stay
// open while the location is used.
TLocation InOpenFolder(int folder, std::string name);
