#pragma once
// The one source of a run's operands: a local path goes to the POSIX source, a URL to the remote
// one (remote/RemoteSource.h), which lives in a module of its own (remote/RemoteModule.h) loaded
// at the first URL, so that a run of local files never loads the network's libraries; a build
// without the remote layer, or a module that is missing or fails to load, refuses a URL in words.
// With
// --annex-urls, a local git-annex link whose content was never fetched is read by range from
// the first of its key's URLs (on the repository's git-annex branch) that answers, under the
// link's own path.

#include <memory>
#include <string>
#include <string_view>

#include "ByteSource.h"

struct TOperandSettings {
    unsigned InFlight = 16;      // -j: requests in flight
    bool Anonymous = false;      // --no-sign-request
    bool AnnexUrls = false;      // --annex-urls
    unsigned ListedKeys = 1000;  // keys a listing page asks for
};

class TOperandSource : public TByteSource {
public:
    explicit TOperandSource(TOperandSettings settings);
    ~TOperandSource() override;

    std::unique_ptr<TSourceFile> Open(const TLocation& location) override;
    void OpenEach(std::span<const TLocation> locations, const TOpenedEach& opened) override;
    using TByteSource::List;
    TFolderListing List(const TLocation& folder, const TListFilter& keep) override;
    std::optional<TFolderListing> ListTree(const TLocation& folder) override;
    TLocation SiblingLocation(const TLocation& beside, std::string_view name) const override;
    TLocation InsideLocation(const TLocation& folder, std::string_view name) const override;

    struct TRemote;

private:
    TByteSource* RemoteFor(const TLocation& location) const;
    // Why a URL cannot be read here: the build lacks the remote layer, or its module failed.
    std::string NoRemoteText() const;
    std::unique_ptr<TSourceFile> OpenAnnexed(const TLocation& location,
                                             std::unique_ptr<TSourceFile> absent) const;

    std::unique_ptr<TRemote> remote_;
};

// Whether an operand names a remote file (http://, https:// or s3://, the scheme in any case),
// whether or not this build can read it.
bool IsUrlOperand(std::string_view operand);

// A URL as a diagnostic may show it: any user name and password before the host replaced by
// "***" (such a URL is refused, and what was typed in it is shown nowhere).
std::string ShownUrl(std::string_view url);

// Whether an operand is an s3:// URL, the one kind whose folders have listings.
bool IsS3Url(std::string_view operand);

// Whether the location is a URL's (no open folder, and a URL as its reach).
bool IsRemoteLocation(const TLocation& location);
