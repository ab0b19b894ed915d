#pragma once
// What S3 answers in XML, parsed with expat: a page of ListObjectsV2, and the code of an error
// reply. The bytes come from the server and are not trusted: any bytes give a result, never a
// crash, and a document that is not well formed is an error.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TS3Object {
    std::string Key;
    std::uint64_t Size = 0;
};

struct TS3ListPage {
    std::vector<TS3Object> Objects;
    bool Truncated = false;
    std::string ContinuationToken;  // NextContinuationToken, for the next page
    std::string Error;              // why the page could not be read; empty when it was
};

TS3ListPage ParseS3ListPage(std::string_view xml);

// The <Code> of an <Error> reply ("AccessDenied", "NoSuchKey"); empty when there is none.
std::string S3ErrorCode(std::string_view xml);
