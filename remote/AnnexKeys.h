#pragma once
// git-annex as DataLad leaves it: a file is a symbolic link into .git/annex/objects/ whose last
// part is the key of its content (SHA256E-s123456--HEX.nii.gz), and the content may never have
// been fetched. The key tells the size; the repository's git-annex branch tells where copies
// are (the web remote's URLs in KEY.log.web, S3 special remotes in remote.log), read with git as
// git-annex itself lays it out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AnnexBranch.h"

struct TAnnexKey {
    std::string Text;     // the whole key
    std::string Backend;  // SHA256E, MD5E, WORM, URL...
    std::optional<std::uint64_t> Size;
    std::string Name;  // the hash (and extension) or, for WORM and URL keys, the name
};

// A key's parts; none when the text is no key (a backend, then fields each led by a letter,
// then "--" and the name).
std::optional<TAnnexKey> ParseAnnexKey(std::string_view text);

// The key of a symbolic link's target, when it leads into .git/annex/objects/.
std::optional<TAnnexKey> AnnexKeyOfLinkTarget(std::string_view target);

struct TAnnexLink {
    TAnnexKey Key;
    std::string GitDirectory;  // the .git the link leads into, as a path from where `path` is
    bool ContentPresent = false;
};

// What a local path is, if it is a symbolic link into an annex; none for anything else.
std::optional<TAnnexLink> InspectAnnexLink(const std::string& path);

// The path of a key's log on the git-annex branch: two levels named by the MD5 of the key
// (three hex digits each, lower case), then the key and `suffix` (".log.web").
std::string AnnexBranchLogPath(std::string_view key, std::string_view suffix);

// The URLs of a web log that stand: for each URL its newest line decides, 1 present and 0
// removed; in the order the URLs first appear. Lines that are not "TIME STATUS URL" are skipped.
std::vector<std::string> StandingWebUrls(std::string_view log);

// What the git-annex branch says of a key besides its web URLs.
struct TAnnexLogs {
    std::string Location;     // KEY.log: "TIME 1|0 UUID", the repositories that hold it
    std::string Remotes;      // remote.log: "UUID type=S3 publicurl=... key=value..."
    std::string RemoteState;  // KEY.log.rmet: "TIME UUID:V +VERSION#PATH" for a versioned export
};

// The public URLs of the key in the S3 special remotes that hold it and have a publicurl: the
// key's own object, or for an exported tree the file's path with the version recorded for it
// (a tree exported to an unversioned bucket names no path that the logs tell).
std::vector<std::string> S3RemoteUrls(const TAnnexKey& key, const TAnnexLogs& logs);

struct TAnnexUrls {
    std::vector<std::string> Urls;
    std::string Failure;  // why none could be found; empty when some were
};

// The URLs of `key` that the repository's git-annex branch records: the web remote's first, then
// those of S3 special remotes.
TAnnexUrls AnnexKeyUrls(TAnnexBranch& branch, const TAnnexKey& key);

// "annexed, content not present (KEY): datalad get or git annex get fetches it"
std::string AbsentContentText(const TAnnexKey& key);
