#pragma once
// Many ranged GETs at once, over libcurl's multi interface: HTTP/2 streams share one connection
// where the server offers it, HTTP/1.1 connections are kept and reused otherwise, and at most a
// set number of requests are in flight. Results come back one per request, as they finish; the
// caller puts them in its own order by their tags.
//
// A request asks for bytes [Offset, Offset + Length) of a file, or for a whole small file
// (a listing's page, a sidecar) within a bound. The size of the whole file comes from
// Content-Range. A server that ignores the range and sends the whole file is read only as far as
// the range reaches, then the transfer is stopped. Faults that pass (429, 500, 502, 503, 504, a
// reset, a timeout, a cut body) are retried a bounded number of times after a pause that doubles
// each time, with jitter, or that the server's Retry-After asks for (within a bound). Redirects
// are followed a bounded number of times and never from https to http; TLS is always verified.
//
// A failure is one text naming its reason in words; no text holds a credential. A fetcher is used
// by one thread at a time, but for Interrupt(); the transfers run inside Wait().

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "S3Settings.h"

struct TFetchSettings {
    unsigned InFlight = 16;
    unsigned Retries = 4;  // tries after the first
    std::chrono::milliseconds BackoffFirst{250};
    std::chrono::milliseconds BackoffMost{8000};
    std::chrono::milliseconds RetryAfterMost{30000};
    std::chrono::milliseconds ConnectTimeout{10000};
    // A transfer slower than LowSpeedBytes a second for LowSpeedTime is given up (and retried).
    long LowSpeedBytes = 1;
    std::chrono::seconds LowSpeedTime{20};
    unsigned MaxRedirects = 5;
    std::uint64_t WholeFileMost = 16u << 20;
    std::string CaBundle;  // empty: the system's
    std::string UserAgent = "nimbo-remote";
};

// The transfer settings with the CA bundle from CURL_CA_BUNDLE or SSL_CERT_FILE.
TFetchSettings FetchSettingsFrom(const TEnvironmentLookup& environment);

// Where a request goes and how it is signed.
struct TFetchTarget {
    std::string RequestUrl;
    bool S3 = false;                            // the wording of a refusal names S3's settings
    std::optional<TS3Credentials> Credentials;  // SigV4 when set
    std::string Region;
};

// The target of a URL operand; S3 settings matter only to s3:// URLs.
TFetchTarget TargetOf(const TRemoteUrl& url, const TS3Settings& s3);

struct TRangeRequest {
    std::uint64_t Tag = 0;
    TFetchTarget Target;
    std::uint64_t Offset = 0;
    std::uint64_t Length = 0;
    bool WholeFile = false;  // the whole file, up to TFetchSettings::WholeFileMost
};

struct TFetchResult {
    std::uint64_t Tag = 0;
    bool Ok = false;
    // The bytes asked for; fewer only where the file ends first.
    std::string Bytes;
    std::optional<std::uint64_t> TotalSize;
    long Status = 0;        // the last reply's HTTP status, 0 when none came
    unsigned Attempts = 0;  // requests sent for it
    bool RangeIgnored = false;
    std::string Failure;  // why it failed, in words
};

// What the fetcher has done so far, for tests and benchmarks.
struct TFetchCounts {
    std::uint64_t Requests = 0;
    std::uint64_t BodyBytes = 0;  // received, kept or not
    std::uint64_t Retries = 0;
    std::uint64_t StoppedTransfers = 0;
};

class TRangeFetcher {
public:
    explicit TRangeFetcher(TFetchSettings settings);
    ~TRangeFetcher();
    TRangeFetcher(const TRangeFetcher&) = delete;
    TRangeFetcher& operator=(const TRangeFetcher&) = delete;

    // Queues a request; it starts when fewer than InFlight are running. Cheap: a later range of
    // a file already read goes over the connection that is already open.
    void Submit(TRangeRequest request);
    // Runs the transfers until at least one request has finished, and returns those that have;
    // empty when nothing is queued or running, or when Interrupt() was called.
    std::vector<TFetchResult> Wait();
    // Makes a Wait() on another thread return soon, so that its caller can submit what was
    // asked for meanwhile; the next Wait() returns at once when none was waiting. Any thread.
    void Interrupt();
    bool Busy() const;
    TFetchCounts Counts() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// The pause before try `attempt` + 1: what Retry-After asked, within RetryAfterMost, or a pause
// that doubles from BackoffFirst to BackoffMost, half of it drawn by `randomFraction` (0 to 1).
std::chrono::milliseconds RetryDelay(const TFetchSettings& settings, unsigned attempt,
                                     std::optional<std::uint64_t> retryAfterSeconds,
                                     double randomFraction);

// Every request's result, in the order of the requests, from a fetcher with nothing else to do, in
// the order of the requests.
std::vector<TFetchResult> FetchAll(TRangeFetcher& fetcher, std::vector<TRangeRequest> requests);

// The request for what follows a read that fell short of `end`: the bytes from where `got`
// stopped to `end`, of the same file.
TRangeRequest ContinuedRange(const TRangeRequest& first, const TFetchResult& got,
                             std::uint64_t end);
