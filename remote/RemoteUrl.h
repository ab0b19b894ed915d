#pragma once
// A FILE operand that names bytes elsewhere: an http:// or https:// URL, or s3://BUCKET/KEY with
// an optional ?versionId=V. The operand's text is kept as given, since it is the path shown for
// the file wherever a local path would be.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class TRemoteScheme : std::uint8_t { Http, Https, S3 };

struct TRemoteUrl {
    TRemoteScheme Scheme = TRemoteScheme::Https;
    std::string Text;  // the operand, byte for byte
    // s3:// only: the key is empty for a whole bucket, and ends in '/' for a folder.
    std::string Bucket;
    std::string Key;
    std::string VersionId;
};

struct TRemoteUrlParse {
    std::optional<TRemoteUrl> Url;
    std::string Error;  // why the operand is no URL that can be read; empty with a Url
};

// Whether the operand is meant as a URL (its scheme is one of the three, in any case), so that a
// malformed one is reported as such rather than as a missing local file.
bool NamesRemoteFile(std::string_view operand);

TRemoteUrlParse ParseRemoteUrl(std::string_view operand);

// The URL shown for an object of a listing: s3://BUCKET/KEY.
std::string S3UrlText(std::string_view bucket, std::string_view key);
