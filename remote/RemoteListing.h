#pragma once
// The files under a remote folder, as -r finds local ones: an s3:// prefix listed with
// ListObjectsV2, page after page, in the order the local walk takes names (each folder's
// entries in byte order, depth first). An https:// folder has no listing to ask for.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RangeFetcher.h"
#include "RemoteUrl.h"
#include "S3Settings.h"

struct TRemoteEntry {
    std::string Url;  // s3://BUCKET/KEY, the path shown for it
    std::string Key;
    std::uint64_t Size = 0;
};

struct TRemoteListing {
    std::vector<TRemoteEntry> Entries;
    unsigned Pages = 0;
    std::string Failure;  // why the folder could not be listed; empty when it was
};

// Whether `a` comes before `b` in the local walk's order: part by part between the '/', each
// part in byte order, a folder's entries before a longer name that its name begins.
bool ComesFirstInWalk(std::string_view a, std::string_view b);

// Lists `folder` (its key is the prefix; a '/' is added where it lacks one) with `maxKeys` a
// page, on a fetcher with nothing else to do. The folder markers that some tools store (keys ending
// in '/') are no files.
TRemoteListing ListRemoteFolder(TRangeFetcher& fetcher, const TS3Settings& settings,
                                const TRemoteUrl& folder, unsigned maxKeys = 1000);
