// Many small ranged reads behind a server that delays each reply: the time of COUNT reads at
// IN_FLIGHT against COUNT x DELAY / IN_FLIGHT, the requests made and the peak memory of the run.
// Usage: remote_bench URL_PREFIX COUNT IN_FLIGHT DELAY_MS (the reads go to URL_PREFIX0 ...
// URL_PREFIX{COUNT-1}, 64 bytes each; CURL_CA_BUNDLE for a certificate of the bench's own)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "RangeFetcher.h"
#include "RemoteUrl.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: remote_bench URL_PREFIX COUNT IN_FLIGHT DELAY_MS\n");
        return 2;
    }
    const std::string prefix = argv[1];
    const std::size_t count = std::stoul(argv[2]);
    TFetchSettings settings = FetchSettingsFrom(ProcessEnvironment());
    settings.InFlight = static_cast<unsigned>(std::stoul(argv[3]));
    const double delay = std::stod(argv[4]) / 1000.0;
    const TS3Settings s3 = S3SettingsFrom(ProcessEnvironment(), true);

    std::vector<TRangeRequest> requests;
    requests.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TRemoteUrlParse url = ParseRemoteUrl(prefix + std::to_string(i));
        if (!url.Url) {
            std::fprintf(stderr, "remote_bench: %s\n", url.Error.c_str());
            return 2;
        }
        requests.push_back({i, TargetOf(*url.Url, s3), 0, 64, false});
    }
    TRangeFetcher fetcher(settings);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<TFetchResult> results = FetchAll(fetcher, std::move(requests));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t failed = 0;
    for (const TFetchResult& result : results)
        if (!result.Ok || result.Bytes.size() != 64) ++failed;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double ideal = static_cast<double>(count) * delay / settings.InFlight;
    const TFetchCounts counts = fetcher.Counts();
    std::printf("%zu reads at %u in flight: %.3f s", count, settings.InFlight, seconds);
    if (delay > 0)
        std::printf(", ideal %.3f s (%zu x %.0f ms / %u), ratio %.2f", ideal, count, delay * 1000,
                    settings.InFlight, seconds / ideal);
    std::printf(
        "; %llu requests, %llu retries, %zu failed, %.1f MB received, %llu stopped; peak "
        "memory %.1f MB\n",
        static_cast<unsigned long long>(counts.Requests),
        static_cast<unsigned long long>(counts.Retries), failed,
        static_cast<double>(counts.BodyBytes) / 1e6,
        static_cast<unsigned long long>(counts.StoppedTransfers),
        static_cast<double>(usage.ru_maxrss) / 1024.0);
    return failed == 0 ? 0 : 1;
}
