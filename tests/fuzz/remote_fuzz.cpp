// What the remote layer reads from servers and repositories, on any bytes: a ListObjectsV2 page
// and an error reply, a Content-Range and a Retry-After value, an annex key, a web log and the logs
// of an S3 special remote. None may crash, hang or grow without bound; what parses keeps its own
// promises.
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

    // The three logs of an S3 special remote, split at the input's first two NUL bytes.
    TAnnexLogs logs;
    const std::size_t first = bytes.find('\0');
    const std::size_t second =
        first == std::string_view::npos ? first : bytes.find('\0', first + 1);
    logs.Location = std::string(bytes.substr(0, first));
    if (first != std::string_view::npos)
        logs.Remotes = std::string(bytes.substr(first + 1, second - first - 1));
    if (second != std::string_view::npos) logs.RemoteState = std::string(bytes.substr(second + 1));
    static const TAnnexKey kKey = *ParseAnnexKey("SHA256E-s352--ab.nii");
    for (const std::string& url : S3RemoteUrls(kKey, logs))
        if (!NamesRemoteFile(url) || url.find('\n') != std::string::npos) std::abort();

    const TRemoteUrlParse parse = ParseRemoteUrl(bytes);
    if (parse.Url.has_value() == !parse.Error.empty()) std::abort();
    if (parse.Url && parse.Url->Text != bytes) std::abort();
    return 0;
}
