/*
 * Runs many HTTP GETs at once on one libcurl multi handle and turns each into a single result.
 * Submitted requests wait in a queue; inside Wait() they become transfers, whose header and body
 * callbacks collect the reply while curl runs them. When curl reports a transfer done, its reply
 * state and curl's code are judged together: the outcome becomes a finished result or, for a
 * passing fault with tries left, a pause followed by another start. Queue, pauses, running
 * transfers and results are shared state without a lock, so only the interrupt may come from
 * another thread. A stop made on purpose reaches the judge as a curl write error, told apart by
 * flags the body callback sets.
 */
#include "RangeFetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <unordered_map>
#include <utility>

#include "HttpReplies.h"
#include "S3Xml.h"

namespace {

using TClock = std::chrono::steady_clock;

// The hash of an empty payload: S3 wants the payload's hash as a header of a signed request,
// and a GET has none.
constexpr const char* kEmptyPayloadHash =
    "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Enough of an error reply's body for S3's <Code>.
constexpr std::size_t kErrorBodyMost = 16u << 10;

// curl_global_init has to come before other curl use, and fetchers may be built on several
// threads, so the first constructor to get here runs it and the others wait for it.
void InitialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A request and the state of its current try.
struct TTransfer {
    // Kept whole for the transfer's life, since a retry configures a handle from it again.
    TRangeRequest Request;
    // Settings and Counts point into the TImpl that owns the transfer, so a transfer must not
    // outlive it.
    const TFetchSettings* Settings = nullptr;
    TFetchCounts* Counts = nullptr;
    // Tries started, the first included; Start counts up and Conclude compares it with Retries.
    unsigned Attempts = 0;
    // Set only while the transfer runs: a paused one has given its handle back and gets another at
    // its next Start.
    CURL* Easy = nullptr;
    // Owned here. Curl keeps using the list during the transfer, so it is freed only once the
    // handle has been removed and reset.
    curl_slist* Headers = nullptr;
    std::string RangeText;
    TClock::time_point ReadyAt;
    std::string LastFailure;

    // The reply being read.
    long Status = 0;
    // Absent both for a missing header and for one that does not parse; ContentRangeMalformed
    // tells the two apart for the failure's text.
    std::optional<TContentRange> ContentRange;
    bool ContentRangeMalformed = false;
    std::optional<std::uint64_t> ContentLength;
    std::string RetryAfter;
    std::string BucketRegion;  // S3 names it when a request went to another region's endpoint
    // Body bytes of this reply so far, kept or dropped. In a 200 reply to a range this is also the
    // position in the file of the next chunk.
    std::uint64_t Received = 0;
    std::string Body;
    std::string ErrorBody;
    bool Enough = false;    // stopped on purpose: the range was read from a whole-file reply
    bool TooLarge = false;  // stopped: a whole file past its bound

    // Needed before each try and at each status line. A leftover Received would shift the
    // positions of the next reply's bytes, and a leftover Body would be joined to them.
    void ResetReply() {
        Status = 0;
        ContentRange.reset();
        ContentRangeMalformed = false;
        ContentLength.reset();
        RetryAfter.clear();
        BucketRegion.clear();
        Received = 0;
        Body.clear();
        ErrorBody.clear();
        Enough = false;
        TooLarge = false;
    }
    // One past the last byte wanted. Offset + Length has to fit 64 bits.
    std::uint64_t RangeEnd() const { return Request.Offset + Request.Length; }
};

// Keeps the overlap of a chunk with the range. For the range [100, 150), a 64-byte chunk at 64
// gives from = 100 and to = 128, so 28 bytes from index 36; the next chunk, at 128, gives its
// first 22. A chunk wholly before or after the range leaves from >= to and adds nothing.
void KeepRangeOfWholeReply(TTransfer& t, std::string_view bytes, std::uint64_t start) {
    const std::uint64_t end = t.RangeEnd();
    const std::uint64_t from = std::max(start, t.Request.Offset);
    const std::uint64_t to = std::min(start + bytes.size(), end);
    if (from < to) t.Body.append(bytes.substr(from - start, to - from));
}

// Curl calls this for each piece of body. Returning anything but n makes curl end the transfer
// with CURLE_WRITE_ERROR, so each return of 0 first sets the flag by which Judge knows the reason.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<TTransfer*>(user);
    const std::size_t n = size * count;
    const std::string_view bytes(data, n);
    const std::uint64_t start = t.Received;
    t.Received += n;
    t.Counts->BodyBytes += n;
    const bool whole = t.Status == 200 || t.Status == 206;
    if (whole && t.Request.WholeFile) {
        // Checked before the append, so Body never grows past the bound; a file of exactly
        // WholeFileMost bytes still passes.
        if (t.Body.size() + n > t.Settings->WholeFileMost) {
            t.TooLarge = true;
            return 0;
        }
        t.Body.append(bytes);
    } else if (t.Status == 206) {
        // The inner min keeps the subtraction from wrapping below zero. With Length 50 and 40
        // bytes held, room is 10 and the rest of the chunk is dropped.
        const std::uint64_t room =
            t.Request.Length - std::min<std::uint64_t>(t.Body.size(), t.Request.Length);
        t.Body.append(bytes.substr(0, std::min<std::uint64_t>(n, room)));
        // A partial reply longer than the range asked for is read no further than the range.
        if (t.Received > t.Request.Length) {
            t.Enough = true;
            return 0;
        }
    } else if (t.Status == 200) {
        // The server ignored the range: read only as far as it reaches, then stop, unless the
        // reply ends there anyway.
        KeepRangeOfWholeReply(t, bytes, start);
        // A reply that ends here is left to finish with CURLE_OK, because breaking off an HTTP/1.1
        // reply costs its connection. Without a Content-Length the end cannot be known, so the
        // transfer is stopped.
        const bool ending = t.ContentLength && t.Received >= *t.ContentLength;
        if (t.Received >= t.RangeEnd() && !ending) {
            t.Enough = true;
            return 0;
        }
    } else if (t.ErrorBody.size() < kErrorBodyMost) {
        // Only the start of an error body is kept, but n is still returned, so the reply is read
        // to its end and its status is judged as usual.
        t.ErrorBody.append(bytes.substr(0, kErrorBodyMost - t.ErrorBody.size()));
    }
    return n;
}

// Takes the three digits after the first space. "HTTP/2 206" has its space at index 6 and just
// reaches the needed length of 10; a shorter line or a non-digit gives none, which OnHeader stores
// as status 0.
std::optional<long> StatusOfLine(std::string_view line) {
    // "HTTP/1.1 206 Partial Content" or "HTTP/2 206"
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
    long status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

// Curl calls this once for each header line, status lines included. The line lies in curl's buffer
// and is gone after the call, so what is kept is parsed into numbers or copied.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<TTransfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // Each reply of a redirect's chain starts anew.
        t.ResetReply();
        t.Status = StatusOfLine(line).value_or(0);
    } else if (const auto range = HeaderValue(line, "Content-Range")) {
        t.ContentRange = ParseContentRange(*range);
        t.ContentRangeMalformed = !t.ContentRange;
    } else if (const auto length = HeaderValue(line, "Content-Length")) {
        std::uint64_t value = 0;
        const auto [end, error] =
            std::from_chars(length->data(), length->data() + length->size(), value);
        // The number must fill the whole value and fit 64 bits; otherwise the length stays
        // unknown, as if the header were absent.
        if (error == std::errc() && end == length->data() + length->size()) t.ContentLength = value;
    } else if (const auto after = HeaderValue(line, "Retry-After")) {
        // Cut to 64 characters, which bounds what a server can make each transfer hold. It stays
        // text until Conclude, which has the current time that a date needs.
        t.RetryAfter = std::string(after->substr(0, 64));
    } else if (const auto region = HeaderValue(line, "x-amz-bucket-region")) {
        t.BucketRegion = std::string(region->substr(0, 64));
    }
    return n;
}

// Whether a word from a server can go into a failure's text as it is: letters, digits and '-'.
bool IsPlainWord(std::string_view word) {
    // An empty word is not plain, so RefusalText passes over a region header that was never sent.
    if (word.empty() || word.size() > 64) return false;
    for (const char c : word)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-'))
            return false;
    return true;
}

// S3's error code, as far as it is a plain word.
std::string ErrorCodeOf(const std::string& body) {
    std::string code = S3ErrorCode(body);
    return IsPlainWord(code) ? code : std::string();
}

// The order of the tests matters. A request to the wrong region can be answered with 403 as well,
// so the region is tried before the advice on credentials, which would mislead there. Targets
// other than S3 get the bare status.
std::string RefusalText(const TTransfer& t) {
    const std::string status = StatusText(t.Status);
    if (!t.Request.Target.S3) return status;
    if (IsPlainWord(t.BucketRegion) && t.BucketRegion != t.Request.Target.Region &&
        (t.Status == 301 || t.Status == 400 || t.Status == 403))
        return status + ": the bucket is in " + t.BucketRegion +
               " (set AWS_REGION=" + t.BucketRegion + ")";
    const std::string code = ErrorCodeOf(t.ErrorBody);
    if (t.Status == 403 && !t.Request.Target.Credentials)
        return status +
               ": the bucket wants credentials (set AWS_ACCESS_KEY_ID and "
               "AWS_SECRET_ACCESS_KEY, or --no-sign-request for a public bucket)";
    if (t.Status == 403)
        return status + ": the credentials were refused" + (code.empty() ? "" : " (" + code + ")");
    if (code == "NoSuchBucket") return status + ": no such bucket";
    if (code == "NoSuchVersion") return status + ": no such version";
    // NoSuchKey is left out of the text because it says no more than the status of a missing file.
    return code.empty() || code == "NoSuchKey" ? status : status + " (" + code + ")";
}

// For a range, 1200 of 4096 bytes reads "the server sent 1,200 bytes of a 4,096-byte range".
std::string ShortText(std::uint64_t got, std::uint64_t wanted, bool whole) {
    if (whole)
        return "the server sent " + GroupedDigits(got) + " of " + GroupedDigits(wanted) + " bytes";
    return "the server sent " + GroupedDigits(got) + " bytes of a " + GroupedDigits(wanted) +
           "-byte range";
}

// The bytes a range holds: the range, or less where the file ends first.
std::uint64_t WantedBytes(const TTransfer& t, std::optional<std::uint64_t> total) {
    if (!total) return t.Request.Length;
    // For Offset 900 and Length 200 in a file of 1000 bytes the answer is 100. This test comes
    // first because the subtraction below would wrap for an offset past the end. Without a total
    // the full Length is expected.
    if (*total <= t.Request.Offset) return 0;
    return std::min(t.Request.Length, *total - t.Request.Offset);
}

// How a try ended: a result to hand back, or a fault worth another try.
struct TVerdict {
    // Only says that another try could help; Conclude decides whether one is left.
    bool Retry = false;
    TFetchResult Result;
};

// Moves the body out of the transfer, so it has to be the last use of t.Body in a try. Tag, Status
// and Attempts are filled in by Conclude.
TVerdict Done(TTransfer& t, std::optional<std::uint64_t> total, bool rangeIgnored = false) {
    TVerdict verdict;
    verdict.Result.Ok = true;
    verdict.Result.Bytes = std::move(t.Body);
    verdict.Result.TotalSize = total;
    verdict.Result.RangeIgnored = rangeIgnored;
    return verdict;
}

TVerdict Failed(std::string failure, bool retry = false) {
    TVerdict verdict;
    verdict.Retry = retry;
    verdict.Result.Failure = std::move(failure);
    return verdict;
}

// Whole seconds print without a fraction, others with one digit, cut and not rounded: 10000 ms is
// "10 s" and 1250 ms is "1.2 s".
std::string Seconds(std::chrono::milliseconds time) {
    const auto ms = time.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

// Words for a transfer that curl itself gave up. Timeouts, cut bodies and broken connections ask
// for a retry; TLS, redirect, name and connect errors end the request at once, and so does any
// code not listed.
TVerdict JudgeTransportError(TTransfer& t, CURLcode code) {
    const TFetchSettings& s = *t.Settings;
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
            return Failed("TLS: certificate verify failed");
        case CURLE_SSL_CACERT_BADFILE:
            return Failed("TLS: the CA bundle could not be read");
        case CURLE_SSL_CONNECT_ERROR:
            return Failed("TLS: the handshake failed");
        // Configure limits the schemes a redirect may lead to, and curl reports a breach with this
        // code. The first URL's scheme tells which limit was in force.
        case CURLE_UNSUPPORTED_PROTOCOL:
            if (t.Request.Target.RequestUrl.starts_with("https:"))
                return Failed("a redirect from https to http (or another scheme) was refused");
            return Failed("a redirect to a scheme other than http or https was refused");
        case CURLE_TOO_MANY_REDIRECTS:
            return Failed("more than " + std::to_string(s.MaxRedirects) + " redirects");
        case CURLE_COULDNT_RESOLVE_HOST:
            return Failed("the host name could not be resolved");
        case CURLE_COULDNT_CONNECT:
            return Failed("the connection was refused");
        case CURLE_OPERATION_TIMEDOUT:
            // No status line and no body means the server never answered; otherwise the reply had
            // begun and then slowed below the limit.
            if (t.Status == 0 && t.Received == 0)
                return Failed("timed out waiting for the server (" + Seconds(s.ConnectTimeout) +
                                  " to connect, " + Seconds(s.LowSpeedTime) + " for a reply)",
                              true);
            return Failed("the transfer stalled (under " + std::to_string(s.LowSpeedBytes) +
                              " byte/s for " + Seconds(s.LowSpeedTime) + ")",
                          true);
        case CURLE_PARTIAL_FILE: {
            if (t.Request.WholeFile)
                return Failed(ShortText(t.Received, t.ContentLength.value_or(t.Received), true),
                              true);
            // With a Content-Range, the expected count allows for a file that ends inside the
            // range; without one, the reply's own length is the best measure.
            const std::uint64_t wanted = t.ContentRange
                                             ? WantedBytes(t, t.ContentRange->Total)
                                             : t.ContentLength.value_or(t.Request.Length);
            return Failed(ShortText(t.Body.size(), wanted, false), true);
        }
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return Failed("the connection was reset", true);
        default:
            return Failed(std::string("transfer failed: ") + curl_easy_strerror(code));
    }
}

// Judges a 200 or 206 answer to a ranged request. A 200 that arrives here from a completed
// transfer was read to its end, so Received is the file's size, even where the file ends before or
// inside the range.
TVerdict JudgeRangeReply(TTransfer& t) {
    if (t.Status == 200) return Done(t, t.Received, true);
    if (!t.ContentRange || !t.ContentRange->First)
        return Failed("the server's partial reply has " +
                      std::string(t.ContentRangeMalformed ? "a malformed" : "no") +
                      " Content-Range");
    // Bytes from another offset would be handed back as if they lay at Request.Offset, so the
    // start must match exactly.
    if (*t.ContentRange->First != t.Request.Offset)
        return Failed("the server sent a range from byte " + GroupedDigits(*t.ContentRange->First) +
                      ", not from byte " + GroupedDigits(t.Request.Offset));
    const std::uint64_t wanted = WantedBytes(t, t.ContentRange->Total);
    // Shorter than asked is accepted only where the total shows that the file ends there. No retry
    // is asked for, unlike after CURLE_PARTIAL_FILE, because here the transfer itself ended
    // without an error.
    if (t.Body.size() < wanted) return Failed(ShortText(t.Body.size(), wanted, false));
    return Done(t, t.ContentRange->Total);
}

// The deliberate stops are tested before other curl errors, since both arrive as CURLE_WRITE_ERROR
// and would otherwise be reported as failed transfers. The HTTP status decides only after curl's
// own result has been dealt with.
TVerdict Judge(TTransfer& t, CURLcode code) {
    if (code == CURLE_WRITE_ERROR && t.Enough) {
        ++t.Counts->StoppedTransfers;
        // A stopped 200 reply was not read to its end, so the size can come only from
        // Content-Length and stays unknown without it.
        return t.Status == 206 ? JudgeRangeReply(t) : Done(t, t.ContentLength, true);
    }
    if (code == CURLE_WRITE_ERROR && t.TooLarge)
        return Failed("the file is larger than the " +
                      GroupedDigits(t.Settings->WholeFileMost >> 20) + " MiB that is read whole");
    if (code != CURLE_OK) return JudgeTransportError(t, code);
    if ((t.Status == 200 || t.Status == 206) && t.Request.WholeFile) return Done(t, t.Body.size());
    if (t.Status == 200 || t.Status == 206) return JudgeRangeReply(t);
    if (t.Status == 416 && t.ContentRange && !t.ContentRange->First && t.ContentRange->Total &&
        *t.ContentRange->Total <= t.Request.Offset)
        return Done(t, t.ContentRange->Total);
    // A range from the first byte fails only for a file that has none, whether or not the
    // server says so with "bytes */0" (S3 servers do not all do).
    if (t.Status == 416 && t.Request.Offset == 0 && !t.Request.WholeFile &&
        (!t.ContentRange || !t.ContentRange->Total))
        return Done(t, 0);
    if (IsRetriedStatus(t.Status)) return Failed(StatusText(t.Status), true);
    return Failed(RefusalText(t));
}

}  // namespace

std::chrono::milliseconds RetryDelay(const TFetchSettings& settings, unsigned attempt,
                                     std::optional<std::uint64_t> retryAfterSeconds,
                                     double randomFraction) {
    if (retryAfterSeconds) {
        // Capped at a day before the multiplication by 1000, which could overflow for a huge
        // number from the server. With the default settings, 120 seconds asked for becomes the 30
        // seconds of RetryAfterMost.
        const auto asked = std::chrono::milliseconds(
            std::min<std::uint64_t>(*retryAfterSeconds, 24 * 3600) * 1000);
        return std::min(asked, settings.RetryAfterMost);
    }
    // Doubling from the first pause, within the most; half of it fixed and half drawn, so that
    // clients that failed together do not come back together.
    auto pause = settings.BackoffFirst;
    // Attempts 1, 2 and 3 give 250, 500 and 1000 ms by default. The loop ends once BackoffMost is
    // reached, so a large attempt cannot overflow the pause. For attempt 3 and a fraction of 0.5,
    // half is 500 and the result 500 + 250 = 750 ms.
    for (unsigned i = 1; i < attempt && pause < settings.BackoffMost; ++i) pause *= 2;
    pause = std::min(pause, settings.BackoffMost);
    const auto half = pause / 2;
    return half + std::chrono::milliseconds(static_cast<std::int64_t>(
                      static_cast<double>(half.count()) * std::clamp(randomFraction, 0.0, 1.0)));
}

// CURL_CA_BUNDLE wins when both variables are set, and an empty value counts as unset. The other
// settings keep their defaults.
TFetchSettings FetchSettingsFrom(const TEnvironmentLookup& environment) {
    TFetchSettings settings;
    for (const std::string_view name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
        if (std::optional<std::string> value = environment(name); value && !value->empty()) {
            settings.CaBundle = *value;
            break;
        }
    return settings;
}

// A URL that is not S3 gets neither credentials nor region, so Configure leaves its request
// unsigned. An S3 target without credentials goes out unsigned too, but keeps the S3 wording of
// refusals.
TFetchTarget TargetOf(const TRemoteUrl& url, const TS3Settings& s3) {
    if (url.Scheme != TRemoteScheme::S3) return {url.Text, false, std::nullopt, {}};
    return {S3ObjectRequestUrl(s3, url), true, s3.Credentials, s3.Region};
}

// Holds each request in one place at a time: Queued, Running, Pausing or, as a result, Finished.
// Its address must stay fixed, since transfers point to Settings and Counts.
struct TRangeFetcher::TImpl {
    TFetchSettings Settings;
    TFetchCounts Counts;
    CURLM* Multi = nullptr;
    // Easy handles between transfers, kept for reuse. Live connections belong to Multi, so it does
    // not matter which handle a later request gets.
    std::vector<CURL*> IdleHandles;
    // A queued request costs its own bytes alone: its transfer is made when it starts.
    std::deque<TRangeRequest> Queued;
    std::vector<std::unique_ptr<TTransfer>> Pausing;  // to be tried again at their ReadyAt
    // Keyed by the raw pointer that Configure stores in the handle, which is how Reap finds the
    // owner of a finished one.
    std::unordered_map<TTransfer*, std::unique_ptr<TTransfer>> Running;
    std::vector<TFetchResult> Finished;
    std::minstd_rand Random{std::random_device{}()};
    // Atomic because Interrupt sets it from other threads.
    std::atomic<bool> Interrupted{false};

    explicit TImpl(TFetchSettings settings) : Settings(std::move(settings)) {
        InitialiseCurlOnce();
        // With zero, StartReady would never start anything and Wait would loop for as long as a
        // request was queued.
        if (Settings.InFlight == 0) Settings.InFlight = 1;
        Multi = curl_multi_init();
        curl_multi_setopt(Multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_setopt(Multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                          static_cast<long>(Settings.InFlight));
        curl_multi_setopt(Multi, CURLMOPT_MAX_CONCURRENT_STREAMS,
                          static_cast<long>(Settings.InFlight));
    }
    ~TImpl() {
        // Release moves each running handle to IdleHandles, so the next line cleans up those as
        // well. Handles have to leave Multi before it is cleaned up; paused transfers have none.
        for (auto& [transfer, owned] : Running) Release(*owned);
        for (CURL* easy : IdleHandles) curl_easy_cleanup(easy);
        curl_multi_cleanup(Multi);
    }

    // The handle leaves Multi before it is reset, and the reset drops its pointers to the transfer
    // and to the header list before that list is freed. Without it, the next request on this
    // handle would inherit the old range, credentials and headers.
    void Release(TTransfer& t) {
        curl_multi_remove_handle(Multi, t.Easy);
        curl_easy_reset(t.Easy);
        IdleHandles.push_back(t.Easy);
        t.Easy = nullptr;
        curl_slist_free_all(t.Headers);
        t.Headers = nullptr;
    }

    // Sets every option afresh, since handles come new or reset. Curl receives the address of t,
    // so the transfer has to stay where it is until Release; moving the unique_ptr that owns it is
    // fine.
    void Configure(TTransfer& t) {
        CURL* easy = t.Easy;
        const TFetchTarget& target = t.Request.Target;
        curl_easy_setopt(easy, CURLOPT_URL, target.RequestUrl.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(Settings.MaxRedirects));
        // A request that begins on https may only be redirected to https, which
        // JudgeTransportError relies on for its wording.
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                         target.RequestUrl.starts_with("https:") ? "https" : "http,https");
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!Settings.CaBundle.empty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, Settings.CaBundle.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        // A new request waits for a connection that can carry it as one more stream, rather than
        // opening one of its own.
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(Settings.ConnectTimeout.count()));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, Settings.LowSpeedBytes);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(Settings.LowSpeedTime.count()));
        curl_easy_setopt(easy, CURLOPT_USERAGENT, Settings.UserAgent.c_str());
        if (!t.Request.WholeFile) {
            // HTTP ranges include their last byte: Offset 100 and Length 50 become "100-149".
            // Length must not be 0 here, which Submit sees to by answering empty ranges itself.
            t.RangeText = std::to_string(t.Request.Offset) + "-" + std::to_string(t.RangeEnd() - 1);
            curl_easy_setopt(easy, CURLOPT_RANGE, t.RangeText.c_str());
        }
        // Curl signs the request itself, taking the user name and password as the key pair and the
        // region from the provider string. The session token goes along as a header of its own.
        if (target.Credentials) {
            const std::string provider = "aws:amz:" + target.Region + ":s3";
            curl_easy_setopt(easy, CURLOPT_AWS_SIGV4, provider.c_str());
            curl_easy_setopt(easy, CURLOPT_USERNAME, target.Credentials->AccessKeyId.c_str());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, target.Credentials->SecretAccessKey.c_str());
            t.Headers = curl_slist_append(t.Headers, kEmptyPayloadHash);
            if (!target.Credentials->SessionToken.empty())
                t.Headers = curl_slist_append(
                    t.Headers,
                    ("x-amz-security-token: " + target.Credentials->SessionToken).c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.Headers);
        }
    }

    // Serves first tries and retries alike; the caller makes sure that a slot is free. Each call
    // counts as one request in Counts.
    void Start(std::unique_ptr<TTransfer> t) {
        if (IdleHandles.empty()) {
            t->Easy = curl_easy_init();
        } else {
            t->Easy = IdleHandles.back();
            IdleHandles.pop_back();
        }
        t->ResetReply();
        ++t->Attempts;
        ++Counts.Requests;
        Configure(*t);
        curl_multi_add_handle(Multi, t->Easy);
        // The key is read before ownership moves into the map.
        TTransfer* key = t.get();
        Running.emplace(key, std::move(t));
    }

    // Retries whose pause is over take free slots before new requests do, so a long queue cannot
    // hold them back.
    void StartReady() {
        const auto now = TClock::now();
        for (std::size_t i = 0; i < Pausing.size() && Running.size() < Settings.InFlight;) {
            if (Pausing[i]->ReadyAt <= now) {
                std::unique_ptr<TTransfer> t = std::move(Pausing[i]);
                // The next element slides into place i, so i advances only when nothing is
                // removed.
                Pausing.erase(Pausing.begin() + static_cast<std::ptrdiff_t>(i));
                Start(std::move(t));
            } else {
                ++i;
            }
        }
        while (!Queued.empty() && Running.size() < Settings.InFlight) {
            auto t = std::make_unique<TTransfer>();
            t->Request = std::move(Queued.front());
            t->Settings = &Settings;
            t->Counts = &Counts;
            Queued.pop_front();
            Start(std::move(t));
        }
    }

    // Turns a finished transfer into a result or a pause. The reply is judged before the handle is
    // released, and the handle is released in either case, so a paused request holds neither a
    // slot nor a handle.
    void Conclude(std::unique_ptr<TTransfer> t, CURLcode code) {
        TVerdict verdict = Judge(*t, code);
        const long status = t->Status;
        const std::string retryAfter = t->RetryAfter;
        Release(*t);
        // With Retries at 4, tries 1 to 4 may be followed by another and the fifth is final.
        if (verdict.Retry && t->Attempts <= Settings.Retries) {
            ++Counts.Retries;
            std::uniform_real_distribution<double> draw(0.0, 1.0);
            // A Retry-After that does not parse falls back to the doubling pause. A date in it is
            // measured against the wall clock, while ReadyAt uses the steady clock, so a clock
            // change does not stretch a pause already set.
            const auto delay = RetryDelay(
                Settings, t->Attempts,
                retryAfter.empty() ? std::nullopt
                                   : ParseRetryAfterSeconds(retryAfter, std::time(nullptr)),
                draw(Random));
            t->ReadyAt = TClock::now() + delay;
            t->LastFailure = verdict.Result.Failure;
            Pausing.push_back(std::move(t));
            return;
        }
        TFetchResult& result = verdict.Result;
        result.Tag = t->Request.Tag;
        result.Status = status;
        result.Attempts = t->Attempts;
        // The count of tries is added only to faults that were worth retrying; a refusal such as
        // 404 ends without it.
        if (!result.Ok && verdict.Retry)
            result.Failure += " (" + std::to_string(t->Attempts) + " tries)";
        Finished.push_back(std::move(result));
    }

    void Reap() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(Multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            TTransfer* key = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &key);
            // Read before Conclude, because removing the handle from Multi there ends the life of
            // the message.
            const CURLcode code = message->data.result;
            auto found = Running.find(key);
            // Found without a check: Start enters each handle it adds to Multi in Running, and it
            // leaves the map only here.
            std::unique_ptr<TTransfer> t = std::move(found->second);
            Running.erase(found);
            Conclude(std::move(t), code);
        }
    }

    // How long to wait for sockets before looking at the paused requests again.
    int PollMilliseconds() const {
        // At most a second. A pause due sooner shortens the wait, and one already over counts as
        // zero, never as a negative time, which poll would refuse.
        std::chrono::milliseconds wait{1000};
        const auto now = TClock::now();
        for (const auto& t : Pausing)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::max(t->ReadyAt - now, TClock::duration::zero())));
        return static_cast<int>(wait.count());
    }

    std::vector<TFetchResult> Wait() {
        for (;;) {
            // Results go out before the interrupt is looked at, so none is held back by it; the
            // flag then stays set for the next call.
            if (!Finished.empty()) return std::exchange(Finished, {});
            if (Interrupted.exchange(false)) return {};
            // An empty answer here means that no work is left, while after an interrupt there may
            // be some: callers tell the two apart with Busy().
            if (Queued.empty() && Pausing.empty() && Running.empty()) return {};
            StartReady();
            int running = 0;
            curl_multi_perform(Multi, &running);
            Reap();
            // Back to the top to hand the results over instead of sleeping on them. Past this
            // line, whatever was reaped went into a pause.
            if (!Finished.empty()) continue;
            // With nothing running this waits out the pause of a retry, as interruptible.
            curl_multi_poll(Multi, nullptr, 0, PollMilliseconds(), nullptr);
        }
    }
};

TRangeFetcher::TRangeFetcher(TFetchSettings settings)
    : impl_(std::make_unique<TImpl>(std::move(settings))) {}

TRangeFetcher::~TRangeFetcher() = default;

void TRangeFetcher::Submit(TRangeRequest request) {
    // An empty range cannot be written as a Range header, so it succeeds without a request, with
    // Status and Attempts at 0, and comes back from the next Wait().
    if (!request.WholeFile && request.Length == 0) {
        TFetchResult empty;
        empty.Tag = request.Tag;
        empty.Ok = true;
        impl_->Finished.push_back(std::move(empty));
        return;
    }
    impl_->Queued.push_back(std::move(request));
}

std::vector<TFetchResult> TRangeFetcher::Wait() {
    return impl_->Wait();
}

void TRangeFetcher::Interrupt() {
    // The flag is set before the wakeup, so the loop finds it when poll returns. A wakeup that
    // comes just before poll is kept by curl and makes that poll return at once, so none is lost
    // in between.
    impl_->Interrupted.store(true);
    curl_multi_wakeup(impl_->Multi);
}

// Finished results count as work too, so a loop on Busy() also collects the empty ranges that
// Submit answered itself.
bool TRangeFetcher::Busy() const {
    return !impl_->Queued.empty() || !impl_->Pausing.empty() || !impl_->Running.empty() ||
           !impl_->Finished.empty();
}

TFetchCounts TRangeFetcher::Counts() const {
    return impl_->Counts;
}

// Tags become indexes for the length of the call, so the caller's own may repeat. The fetcher must
// hold no other request: a foreign tag would be used as an index into results.
std::vector<TFetchResult> FetchAll(TRangeFetcher& fetcher, std::vector<TRangeRequest> requests) {
    std::vector<TFetchResult> results(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // The fetcher's tags are the places; the caller's come back in the results.
        results[i].Tag = requests[i].Tag;
        requests[i].Tag = i;
        fetcher.Submit(std::move(requests[i]));
    }
    // Loops on Busy() and not on an empty answer, since Wait() also returns nothing after an
    // interrupt.
    while (fetcher.Busy())
        for (TFetchResult& result : fetcher.Wait()) {
            const std::size_t place = result.Tag;
            // The slot has held the caller's tag since the submission; it is taken over before the
            // result replaces the slot.
            result.Tag = results[place].Tag;
            results[place] = std::move(result);
        }
    return results;
}

// With first.Offset 100, 40 bytes got and end 200, the next request is Offset 140 and Length 60.
// Tag and target are copied from the first.
TRangeRequest ContinuedRange(const TRangeRequest& first, const TFetchResult& got,
                             std::uint64_t end) {
    TRangeRequest next = first;
    next.WholeFile = false;
    next.Offset = first.Offset + got.Bytes.size();
    // Zero when the read already reached `end`, which also keeps the subtraction from wrapping;
    // Submit answers such a request without the network.
    next.Length = end > next.Offset ? end - next.Offset : 0;
    return next;
}
