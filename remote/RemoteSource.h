#pragma once
// URLs as a byte source: an open is one ranged GET of a file's first KiB, whose Content-Range
// tells the size; a read past those bytes asks for the range it needs and no more; a sibling is
// opened the same way; an s3:// folder is listed with ListObjectsV2, one level at a time, in the
// walk's order. Many opens are in flight at once (OpenEach), up to the fetch settings' InFlight:
// a walk's -j N.
//
// The location's Reach is the URL (s3://BUCKET/KEY?versionId=V, https://...), its Shown the
// text shown for it. Nothing here holds a credential in a text it gives back.

#include <memory>

#include "ByteSource.h"
#include "RangeFetcher.h"
#include "S3Settings.h"

class TRemoteSource : public TByteSource {
public:
    // The bytes an open asks for: a header and its extender, in all but odd gzip files.
    static constexpr std::uint64_t OpeningBytes = 1024;

    TRemoteSource(TFetchSettings fetch, TS3Settings s3, unsigned maxKeys = 1000);
    ~TRemoteSource() override;

    std::unique_ptr<TSourceFile> Open(const TLocation& location) override;
    void OpenEach(std::span<const TLocation> locations, const TOpenedEach& opened) override;
    using TByteSource::List;
    TFolderListing List(const TLocation& folder, const TListFilter& keep) override;
    std::optional<TFolderListing> ListTree(const TLocation& folder) override;
    TLocation SiblingLocation(const TLocation& beside, std::string_view name) const override;
    TLocation InsideLocation(const TLocation& folder, std::string_view name) const override;

    // Requests and bytes so far, of files and of listings together.
    TFetchCounts Counts() const;

    struct TShared;

private:
    std::shared_ptr<TShared> shared_;
};
