/*
 * Lists the objects under an S3 prefix, sorted, or gives a failure with no entries. Each round
 * builds a list request, fetches and parses one page and appends the keys it keeps; the page's
 * continuation token goes into the next request. Sorting waits until the last page is in.
 */
#include "RemoteListing.h"

#include <algorithm>

#include "S3Xml.h"

namespace {

// Cuts the first part off `rest`: "a/b" gives "a" and leaves "b"; without a slash the whole text
// is the part and `rest` becomes empty.
std::string_view NextPart(std::string_view& rest) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    return part;
}

// The closing '/' keeps a folder "logs" from matching "logs2/x". An empty key stays empty, so that
// it matches the whole bucket.
std::string FolderPrefix(const TRemoteUrl& folder) {
    std::string prefix = folder.Key;
    if (!prefix.empty() && !prefix.ends_with('/')) prefix.push_back('/');
    return prefix;
}

TFetchTarget ListTarget(const TS3Settings& settings, const TRemoteUrl& folder,
                        std::string_view prefix, std::string_view token, unsigned maxKeys) {
    return {S3ListRequestUrl(settings, folder.Bucket, prefix, token, maxKeys), true,
            settings.Credentials, settings.Region};
}

}  // namespace

// Plain byte order would put "a-c" before "a/b", since '-' is less than '/'; by parts, "a" comes
// before "a-c", so "a/b" is first. Equal keys give false, as std::sort requires.
bool ComesFirstInWalk(std::string_view a, std::string_view b) {
    for (;;) {
        if (a.empty() || b.empty()) return a.empty() && !b.empty();
        const std::string_view partA = NextPart(a);
        const std::string_view partB = NextPart(b);
        if (partA != partB) return partA < partB;
    }
}

TRemoteListing ListRemoteFolder(TRangeFetcher& fetcher, const TS3Settings& settings,
                                const TRemoteUrl& folder, unsigned maxKeys) {
    TRemoteListing listing;
    if (folder.Scheme != TRemoteScheme::S3) {
        listing.Failure =
            "an http:// or https:// folder cannot be listed: name its files with --files0-from";
        return listing;
    }
    const std::string prefix = FolderPrefix(folder);
    std::string token;
    do {
        TRangeRequest request;
        request.Target = ListTarget(settings, folder, prefix, token, std::max(maxKeys, 1u));
        request.WholeFile = true;
        const TFetchResult reply = std::move(FetchAll(fetcher, {std::move(request)}).front());
        ++listing.Pages;
        if (!reply.Ok) {
            listing.Failure = reply.Failure;
            break;
        }
        TS3ListPage page = ParseS3ListPage(reply.Bytes);
        if (!page.Error.empty()) {
            listing.Failure =
                "the listing's page " + std::to_string(listing.Pages) + ": " + page.Error;
            break;
        }
        for (TS3Object& object : page.Objects) {
            if (object.Key.ends_with('/') || !object.Key.starts_with(prefix)) continue;
            // A braced list is evaluated from left to right, so the URL is built from the key
            // before the key is moved away.
            listing.Entries.push_back(
                {S3UrlText(folder.Bucket, object.Key), std::move(object.Key), object.Size});
        }
        // A server that hands back the token it was given would page for ever.
        if (page.Truncated && page.ContinuationToken == token) {
            listing.Failure = "the listing's continuation token does not move on";
            break;
        }
        token = page.Truncated ? page.ContinuationToken : std::string();
    } while (!token.empty());
    if (!listing.Failure.empty()) {
        // Entries of earlier pages go too, so that part of a folder is never taken for the whole;
        // `Pages` keeps its count.
        listing.Entries.clear();
        return listing;
    }
    std::sort(listing.Entries.begin(), listing.Entries.end(),
              [](const TRemoteEntry& a, const TRemoteEntry& b) {
                  return ComesFirstInWalk(a.Key, b.Key);
              });
    return listing;
}
