#include "HttpReplies.h"

#include <curl/curl.h>

#include <array>
#include <charconv>

namespace {

struct TStatusName {
    long Status;
    std::string_view Name;
};

constexpr std::array<TStatusName, 21> kStatusNames{{
    {301, "Moved Permanently"},
    {302, "Found"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {410, "Gone"},
    {412, "Precondition Failed"},
    {416, "Range Not Satisfiable"},
    {429, "Too Many Requests"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
}};

constexpr std::array<long, 5> kRetriedStatuses{429, 500, 502, 503, 504};

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// A whole run of decimal digits, nothing else; none on overflow.
std::optional<std::uint64_t> Decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<TContentRange> ParseContentRange(std::string_view value) {
    value = Trimmed(value);
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos || !EqualNoCase(value.substr(0, space), "bytes"))
        return std::nullopt;
    const std::string_view spec = Trimmed(value.substr(space + 1));
    const std::size_t slash = spec.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view span = spec.substr(0, slash);
    const std::string_view total = spec.substr(slash + 1);
    TContentRange range;
    if (total != "*") {
        range.Total = Decimal(total);
        if (!range.Total) return std::nullopt;
    }
    if (span == "*") return range.Total ? std::optional(range) : std::nullopt;
    const std::size_t dash = span.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    range.First = Decimal(span.substr(0, dash));
    const std::optional<std::uint64_t> last = Decimal(span.substr(dash + 1));
    if (!range.First || !last || *last < *range.First) return std::nullopt;
    if (range.Total && *last >= *range.Total) return std::nullopt;
    range.Last = *last;
    return range;
}

std::optional<std::uint64_t> ParseRetryAfterSeconds(std::string_view value, std::int64_t now) {
    value = Trimmed(value);
    if (std::optional<std::uint64_t> seconds = Decimal(value)) return seconds;
    if (value.empty() || value.size() > 64) return std::nullopt;
    const std::string date(value);
    const std::int64_t when = curl_getdate(date.c_str(), nullptr);
    if (when < 0) return std::nullopt;
    return when > now ? static_cast<std::uint64_t>(when - now) : 0;
}

bool IsRetriedStatus(long status) {
    for (const long retried : kRetriedStatuses)
        if (status == retried) return true;
    return false;
}

std::string StatusText(long status) {
    for (const TStatusName& name : kStatusNames)
        if (name.Status == status) return std::to_string(status) + " " + std::string(name.Name);
    if (status >= 500 && status < 600) return std::to_string(status) + " (a server error)";
    if (status >= 400 && status < 500) return std::to_string(status) + " (a refused request)";
    return std::to_string(status) + " (an unexpected status)";
}

std::string GroupedDigits(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return grouped;
}

std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':' ||
        !EqualNoCase(line.substr(0, name.size()), name))
        return std::nullopt;
    return Trimmed(line.substr(name.size() + 1));
}
