/*
 * Reads S3 settings through an environment lookup and builds the URLs of object and list requests
 * from them. The bucket goes into the path after the endpoint as it stands, while keys, versions,
 * prefixes and tokens pass through PercentEncoded.
 */
#include "S3Settings.h"

#include <cstdlib>

namespace {

// Earlier names win, and a variable set to an empty text counts as unset: with AWS_REGION empty,
// AWS_DEFAULT_REGION is still tried.
std::optional<std::string> FirstSet(const TEnvironmentLookup& environment,
                                    std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names)
        if (std::optional<std::string> value = environment(name); value && !value->empty())
            return value;
    return std::nullopt;
}

// The request builders add their own '/' after the endpoint; one left here would double it.
std::string WithoutTrailingSlashes(std::string text) {
    while (text.ends_with('/')) text.pop_back();
    return text;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

}  // namespace

TEnvironmentLookup ProcessEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // A string_view need not end in a NUL, which getenv needs, hence the copy.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

TS3Settings S3SettingsFrom(const TEnvironmentLookup& environment, bool anonymous) {
    TS3Settings settings;
    settings.Region =
        FirstSet(environment, {"AWS_REGION", "AWS_DEFAULT_REGION"}).value_or("us-east-1");
    settings.Endpoint =
        WithoutTrailingSlashes(FirstSet(environment, {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"})
                                   .value_or("https://s3." + settings.Region + ".amazonaws.com"));
    if (anonymous) return settings;
    const std::optional<std::string> id = FirstSet(environment, {"AWS_ACCESS_KEY_ID"});
    const std::optional<std::string> secret = FirstSet(environment, {"AWS_SECRET_ACCESS_KEY"});
    // An id without a secret, or the reverse, leaves the credentials unset; the session token is
    // optional.
    if (id && secret)
        settings.Credentials = TS3Credentials{
            *id, *secret, FirstSet(environment, {"AWS_SESSION_TOKEN"}).value_or(std::string())};
    return settings;
}

std::string PercentEncoded(std::string_view text, bool keepSlashes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // An unsigned byte keeps both hex indexes within 0 to 15: 0xC3 gives 12 and 3, written
        // "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if (IsUnreserved(byte) || (keepSlashes && c == '/')) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0xf]);
        }
    }
    return encoded;
}

// Slashes in the key stay as path separators, so "a/b c" becomes "a/b%20c".
std::string S3ObjectRequestUrl(const TS3Settings& settings, const TRemoteUrl& url) {
    std::string request =
        settings.Endpoint + "/" + url.Bucket + "/" + PercentEncoded(url.Key, true);
    if (!url.VersionId.empty()) request += "?versionId=" + PercentEncoded(url.VersionId, false);
    return request;
}

std::string S3ListRequestUrl(const TS3Settings& settings, std::string_view bucket,
                             std::string_view prefix, std::string_view token, unsigned maxKeys) {
    // The parameters in the order of their names, as the signature's canonical query wants them.
    std::string request = settings.Endpoint + "/" + std::string(bucket) + "?";
    if (!token.empty()) request += "continuation-token=" + PercentEncoded(token, false) + "&";
    // The prefix is a query value, so its slashes are encoded too: "logs/" becomes "logs%2F". It
    // is sent even when empty.
    request += "list-type=2&max-keys=" + std::to_string(maxKeys) +
               "&prefix=" + PercentEncoded(prefix, false);
    return request;
}
