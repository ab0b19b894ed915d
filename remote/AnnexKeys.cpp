#include "AnnexKeys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <unordered_map>

#include "Md5.h"
#include "RemoteUrl.h"

namespace {

constexpr std::string_view kObjects = ".git/annex/objects/";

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
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view LastPart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> LinkTarget(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
    if (size < 0 || static_cast<std::size_t>(size) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(size));
    return target;
}

bool IsReadableUrl(std::string_view url) {
    return NamesRemoteFile(url);
}

}  // namespace

std::optional<TAnnexKey> ParseAnnexKey(std::string_view text) {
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
        if (field[0] == 's') key.Size = value;
    }
    return key;
}

std::optional<TAnnexKey> AnnexKeyOfLinkTarget(std::string_view target) {
    if (target.find(kObjects) == std::string_view::npos) return std::nullopt;
    return ParseAnnexKey(LastPart(target));
}

std::optional<TAnnexLink> InspectAnnexLink(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
    const std::optional<std::string> target = LinkTarget(path);
    if (!target) return std::nullopt;
    std::optional<TAnnexKey> key = AnnexKeyOfLinkTarget(*target);
    if (!key) return std::nullopt;
    TAnnexLink link;
    link.Key = std::move(*key);
    // The .git the link leads into: its target up to ".git", from the link's own folder.
    const std::size_t objects = target->find(kObjects);
    const std::string gitPart = target->substr(0, objects + 4);
    link.GitDirectory = gitPart.starts_with('/') ? gitPart : FolderOf(path) + "/" + gitPart;
    struct stat content {};
    link.ContentPresent = ::stat(path.c_str(), &content) == 0 && S_ISREG(content.st_mode);
    return link;
}

std::string AnnexBranchLogPath(std::string_view key, std::string_view suffix) {
    const std::string hash = Md5Hex(key);
    std::string path = hash.substr(0, 3) + "/" + hash.substr(3, 3) + "/";
    path.append(key).append(suffix);
    return path;
}

namespace {

std::string_view NextLine(std::string_view& log) {
    const std::size_t end = log.find('\n');
    std::string_view line = log.substr(0, end);
    log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// A log's time stamp, "1507541153.566038s"; none when it is no number of seconds.
std::optional<double> LogTime(std::string_view time) {
    if (time.ends_with('s')) time.remove_suffix(1);
    if (time.empty() || time.size() > 40 || !IsDigit(time.front())) return std::nullopt;
    const std::string text(time);
    char* end = nullptr;
    const double when = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return when;
}

// The values of a log of "TIME STATUS VALUE" lines that stand: for each value its newest line
// decides, 1 present and 0 removed; in the order the values first appear.
std::vector<std::string> StandingValues(std::string_view log) {
    struct TNewest {
        double Time = 0;
        bool Present = false;
    };
    std::unordered_map<std::string, TNewest> newest;
    std::vector<std::string> order;
    while (!log.empty()) {
        const std::string_view line = NextLine(log);
        const std::size_t first = line.find(' ');
        if (first == std::string_view::npos) continue;
        const std::size_t second = line.find(' ', first + 1);
        if (second == std::string_view::npos) continue;
        const std::optional<double> when = LogTime(line.substr(0, first));
        const std::string_view status = line.substr(first + 1, second - first - 1);
        const std::string_view value = line.substr(second + 1);
        if (!when || (status != "0" && status != "1") || value.empty()) continue;
        auto [place, added] = newest.try_emplace(std::string(value));
        if (added) order.emplace_back(value);
        if (added || *when >= place->second.Time) place->second = {*when, status == "1"};
    }
    std::vector<std::string> standing;
    for (std::string& value : order)
        if (newest.at(value).Present) standing.push_back(std::move(value));
    return standing;
}

// "key=value" of a line of remote.log, empty when the line lacks it.
std::string_view FieldOf(std::string_view line, std::string_view name) {
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string_view field = line.substr(at, end - at);
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == '=')
            return field.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

// The newest "+VERSION#PATH" that a remote's state log gives the remote `uuid`.
std::optional<std::pair<std::string, std::string>> VersionedPath(std::string_view stateLog,
                                                                 std::string_view uuid) {
    std::optional<std::pair<std::string, std::string>> newest;
    double newestTime = 0;
    const std::string field = std::string(uuid) + ":V";
    while (!stateLog.empty()) {
        const std::string_view line = NextLine(stateLog);
        const std::size_t first = line.find(' ');
        if (first == std::string_view::npos) continue;
        const std::size_t second = line.find(' ', first + 1);
        if (second == std::string_view::npos || line.substr(first + 1, second - first - 1) != field)
            continue;
        const std::optional<double> when = LogTime(line.substr(0, first));
        const std::string_view value = line.substr(second + 1);
        const std::size_t hash = value.find('#');
        if (!when || !value.starts_with('+') || hash == std::string_view::npos || hash < 2 ||
            hash + 1 == value.size() || (newest && *when < newestTime))
            continue;
        newest.emplace(std::string(value.substr(1, hash - 1)), std::string(value.substr(hash + 1)));
        newestTime = *when;
    }
    return newest;
}

}  // namespace

std::vector<std::string> StandingWebUrls(std::string_view log) {
    std::vector<std::string> urls;
    for (std::string& value : StandingValues(log)) {
        // URLs that a special remote claimed are written with a leading ':'.
        std::string_view url = value;
        if (url.starts_with(':')) url.remove_prefix(1);
        if (IsReadableUrl(url)) urls.emplace_back(url);
    }
    return urls;
}

std::vector<std::string> S3RemoteUrls(const TAnnexKey& key, const TAnnexLogs& logs) {
    std::vector<std::string> urls;
    const std::vector<std::string> holders = StandingValues(logs.Location);
    std::string_view remotes = logs.Remotes;
    std::unordered_map<std::string, std::string> newestLine;
    std::vector<std::string> order;
    while (!remotes.empty()) {
        const std::string_view line = NextLine(remotes);
        const std::string uuid(line.substr(0, line.find(' ')));
        if (uuid.empty() || uuid.size() == line.size()) continue;
        if (newestLine.insert_or_assign(uuid, std::string(line)).second) order.push_back(uuid);
    }
    for (const std::string& uuid : order) {
        const std::string_view line = newestLine.at(uuid);
        std::string publicUrl(FieldOf(line, "publicurl"));
        if (FieldOf(line, "type") != "S3" || !IsReadableUrl(publicUrl) ||
            std::find(holders.begin(), holders.end(), uuid) == holders.end())
            continue;
        if (!publicUrl.ends_with('/')) publicUrl.push_back('/');
        if (FieldOf(line, "exporttree") != "yes") {
            urls.push_back(publicUrl + std::string(FieldOf(line, "fileprefix")) + key.Text);
        } else if (const auto versioned = VersionedPath(logs.RemoteState, uuid)) {
            // An exported tree names the object by the file's path; a versioned bucket keeps
            // this content under the version recorded for it, whatever was exported since.
            urls.push_back(publicUrl + versioned->second + "?versionId=" + versioned->first);
        }
    }
    return urls;
}

TAnnexUrls AnnexKeyUrls(TAnnexBranch& branch, const TAnnexKey& key) {
    if (!branch.Failure().empty()) return {{}, branch.Failure()};
    TAnnexUrls found;
    if (const auto web = branch.Read(AnnexBranchLogPath(key.Text, ".log.web")))
        found.Urls = StandingWebUrls(*web);
    TAnnexLogs logs;
    logs.Location = branch.Read(AnnexBranchLogPath(key.Text, ".log")).value_or("");
    if (!logs.Location.empty()) {
        logs.Remotes = branch.RemoteLog();
        logs.RemoteState = branch.Read(AnnexBranchLogPath(key.Text, ".log.rmet")).value_or("");
        for (std::string& url : S3RemoteUrls(key, logs)) found.Urls.push_back(std::move(url));
    }
    if (found.Urls.empty())
        found.Failure = branch.Failure().empty()
                            ? "the git-annex branch records no URL of " + key.Text
                            : branch.Failure();
    return found;
}

std::string AbsentContentText(const TAnnexKey& key) {
    return "annexed, content not present (" + key.Text +
           "): datalad get or git annex get fetches it";
}
