#pragma once
// S3 configured the way its users configure the AWS command line: the endpoint, the region and
// the credentials from the environment, requests path-style (ENDPOINT/BUCKET/KEY) so that a
// dotted bucket name needs no certificate of its own, and signed only when credentials are set
// and anonymous requests were not asked for.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "RemoteUrl.h"

// Looks a variable up; none when it is unset. Empty values count as unset, as the AWS command
// line takes them.
using TEnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;

TEnvironmentLookup ProcessEnvironment();

struct TS3Credentials {
    std::string AccessKeyId;
    std::string SecretAccessKey;
    std::string SessionToken;  // empty for long-term keys
};

struct TS3Settings {
    std::string Endpoint;  // scheme and host, no trailing '/'
    std::string Region;
    std::optional<TS3Credentials> Credentials;  // none: anonymous requests
};

// `anonymous` is the command line's --no-sign-request: credentials in the environment are then
// left unread.
TS3Settings S3SettingsFrom(const TEnvironmentLookup& environment, bool anonymous);

// Percent-encodes all but the unreserved bytes (and '/' where it separates a key's parts), as
// S3's signing and its keys of any bytes need.
std::string PercentEncoded(std::string_view text, bool keepSlashes);

// The request for an object: ENDPOINT/BUCKET/KEY, with its version as a query.
std::string S3ObjectRequestUrl(const TS3Settings& settings, const TRemoteUrl& url);

// One page of ListObjectsV2 under `prefix`; `token` is the previous page's continuation token,
// empty for the first.
std::string S3ListRequestUrl(const TS3Settings& settings, std::string_view bucket,
                             std::string_view prefix, std::string_view token, unsigned maxKeys);
