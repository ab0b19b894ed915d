// What the remote layer reads from servers and repositories, on any bytes: a ListObjectsV2 page
// and an error reply, a Content-Range and a Retry-After value, an annex key and a web log. None
// may crash, hang or grow without bound; what parses keeps its own promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "AnnexKeys.h"
#include "HttpReplies.h"
#include "RemoteUrl.h"
#include "S3Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const TS3ListPage page = ParseS3ListPage(bytes);
    if (!page.Error.empty() && !page.Objects.empty()) std::abort();
    if (page.Error.empty() && page.Truncated && page.ContinuationToken.empty()) std::abort();
    S3ErrorCode(bytes);

    if (const auto range = ParseContentRange(bytes)) {
        if (range->First && range->Last < *range->First) std::abort();
        if (range->Total && range->First && range->Last >= *range->Total) std::abort();
        if (!range->First && !range->Total) std::abort();
    }
    ParseRetryAfterSeconds(bytes.substr(0, 80), 0);

    if (const auto key = ParseAnnexKey(bytes)) {
        if (key->Text != bytes || key->Backend.empty() || key->Name.empty()) std::abort();
        if (bytes.find("--") == std::string_view::npos) std::abort();
    }
    for (const std::string& url : StandingWebUrls(bytes))
        if (!NamesRemoteFile(url) || url.find('\n') != std::string::npos) std::abort();

    const TRemoteUrlParse parse = ParseRemoteUrl(bytes);
    if (parse.Url.has_value() == !parse.Error.empty()) std::abort();
    if (parse.Url && parse.Url->Text != bytes) std::abort();
    return 0;
}
