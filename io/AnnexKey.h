#pragma once
// The key of a git-annex file, as DataLad leaves it: a symbolic link into .git/annex/objects/
// whose last part is the key of its content (SHA256E-s123456--HEX.nii.gz). The key tells the
// content's size, so a file whose content was never fetched still has one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a link's target holds when it leads into an annex.
inline constexpr std::string_view AnnexObjectsPath = ".git/annex/objects/";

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

// "annexed, content not present (KEY): datalad get or git annex get fetches it"
std::string AbsentContentText(const TAnnexKey& key);
