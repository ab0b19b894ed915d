#include "RemoteUrl.h"

#include <array>

namespace {

struct TSchemeName {
    std::string_view Prefix;
    TRemoteScheme Scheme;
};

// Prefixes must be in lower case, since StartsWithNoCase lowers only the operand's letters. None
// begins another, so their order does not matter.
constexpr std::array<TSchemeName, 3> kSchemes{{
    {"https://", TRemoteScheme::Https},
    {"http://", TRemoteScheme::Http},
    {"s3://", TRemoteScheme::S3},
}};

constexpr std::string_view kVersionQuery = "?versionId=";

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != prefix[i]) return false;
    return true;
}

const TSchemeName* SchemeOf(std::string_view operand) {
    for (const TSchemeName& scheme : kSchemes)
        if (StartsWithNoCase(operand, scheme.Prefix)) return &scheme;
    return nullptr;
}

bool IsBucketCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// Where char is signed, bytes from 0x80 up are negative; without the cast they would count as
// below 0x20 and UTF-8 names would be refused.
bool HasControlBytes(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

TRemoteUrlParse Refused(std::string error) {
    return {std::nullopt, std::move(error)};
}

TRemoteUrlParse ParseS3(std::string_view operand, std::string_view rest) {
    TRemoteUrl url{TRemoteScheme::S3, std::string(operand), {}, {}, {}};
    // A key may hold '?' itself: only a last part naming a version is taken as the query.
    const std::size_t query = rest.rfind(kVersionQuery);
    if (query != std::string_view::npos) {
        url.VersionId = rest.substr(query + kVersionQuery.size());
        rest = rest.substr(0, query);
        if (url.VersionId.empty()) return Refused("the version id after ?versionId= is empty");
        // Refuses "?versionId=V&x=1" instead of taking "V&x=1" as the version.
        if (url.VersionId.find_first_of("&?#") != std::string::npos)
            return Refused("a version id holds no '&', '?' or '#'");
    }
    // With no slash, substr takes all of `rest` as the bucket. Both "b" and "b/" leave the key
    // empty, which means the whole bucket.
    const std::size_t slash = rest.find('/');
    url.Bucket = rest.substr(0, slash);
    if (slash != std::string_view::npos) url.Key = rest.substr(slash + 1);
    if (url.Bucket.empty()) return Refused("the URL names no bucket (s3://BUCKET/KEY)");
    // The S3 request URLs carry the bucket unencoded, so a character such as '?' or '%' must be
    // stopped here.
    for (const char c : url.Bucket)
        if (!IsBucketCharacter(c))
            return Refused("a bucket name holds only letters, digits, '.', '-' and '_'");
    if (!url.VersionId.empty() && (url.Key.empty() || url.Key.ends_with('/')))
        return Refused("a version id pins an object, not a folder");
    return {std::move(url), {}};
}

TRemoteUrlParse ParseHttp(std::string_view operand, std::string_view rest, TRemoteScheme scheme) {
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) return Refused("the URL names no host");
    // A password in the URL would be shown wherever the path is: credentials come only from
    // the environment.
    if (authority.find('@') != std::string_view::npos)
        return Refused("a URL with a user name or password in it is not taken");
    return {TRemoteUrl{scheme, std::string(operand), {}, {}, {}}, {}};
}

}  // namespace

bool NamesRemoteFile(std::string_view operand) {
    return SchemeOf(operand) != nullptr;
}

TRemoteUrlParse ParseRemoteUrl(std::string_view operand) {
    const TSchemeName* scheme = SchemeOf(operand);
    if (scheme == nullptr) return Refused("not an http://, https:// or s3:// URL");
    if (HasControlBytes(operand)) return Refused("a URL holds no control characters");
    const std::string_view rest = operand.substr(scheme->Prefix.size());
    if (scheme->Scheme == TRemoteScheme::S3) return ParseS3(operand, rest);
    return ParseHttp(operand, rest, scheme->Scheme);
}

// The key goes in unencoded, matching ParseS3, which takes a key as written.
std::string S3UrlText(std::string_view bucket, std::string_view key) {
    std::string text = "s3://";
    text.append(bucket).append("/").append(key);
    return text;
}
