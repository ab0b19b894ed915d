/*
 * Takes git-annex keys apart by scanning the text from left to right, giving up on the whole key
 * at the first part that does not fit. A link's target must contain the annex objects path before
 * its last part goes through the same parser as a bare key. No function touches the file system or
 * keeps state.
 */
#include "AnnexKey.h"

#include <charconv>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsBackendCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c);
}

std::optional<std::uint64_t> Digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (!IsDigit(c)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number past 64 bits, such as 18446744073709551616, is reported as an error by from_chars,
    // so it refuses the key instead of wrapping.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view LastPart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<TAnnexKey> ParseAnnexKey(std::string_view text) {
    // The first "--" splits, so the name may hold more of them. "MD5E-s12-m7--a--b.nii" gives the
    // backend MD5E, a Size of 12 and the name "a--b.nii".
    const std::size_t split = text.find("--");
    if (split == std::string_view::npos || text.find('/') != std::string_view::npos)
        return std::nullopt;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    TAnnexKey key;
    key.Text = std::string(text);
    key.Name = std::string(text.substr(split + 2));
    std::string_view fields = text.substr(0, split);
    const std::size_t dash = fields.find('-');
    key.Backend = std::string(fields.substr(0, dash));
    if (key.Backend.empty() || key.Name.empty()) return std::nullopt;
    for (const char c : key.Backend)
        if (!IsBackendCharacter(c)) return std::nullopt;
    fields = dash == std::string_view::npos ? std::string_view() : fields.substr(dash + 1);
    while (!fields.empty()) {
        const std::size_t next = fields.find('-');
        const std::string_view field = fields.substr(0, next);
        fields = next == std::string_view::npos ? std::string_view() : fields.substr(next + 1);
        // s: size, m: modification time, S and C: chunk size and number.
        if (field.size() < 2 || std::string_view("smSC").find(field[0]) == std::string_view::npos)
            return std::nullopt;
        const std::optional<std::uint64_t> value = Digits(field.substr(1));
        if (!value) return std::nullopt;
        // The other fields must be well formed too, but their values live on only in Text. Should
        // s come twice, the last one counts.
        if (field[0] == 's') key.Size = value;
    }
    return key;
}

std::optional<TAnnexKey> AnnexKeyOfLinkTarget(std::string_view target) {
    if (target.find(AnnexObjectsPath) == std::string_view::npos) return std::nullopt;
    return ParseAnnexKey(LastPart(target));
}

std::string AbsentContentText(const TAnnexKey& key) {
    return "annexed, content not present (" + key.Text +
           "): datalad get or git annex get fetches it";
}
