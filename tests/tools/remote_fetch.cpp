// Prints what the remote layer returns, for the script tests: the ranges of URLs read at once,
// a folder's listing, an annexed link's key and URLs, or the operands opened by the remote byte
// source. One line per operand, in their order:
//   URL<TAB>ok<TAB>OFFSET<TAB>BYTES<TAB>TOTAL<TAB>TRIES<TAB>HEX   (TOTAL "-" when unknown)
//   URL<TAB>failed<TAB>TRIES<TAB>REASON
// and with --open, one line per operand in the order the source handed them over:
//   URL<TAB>opened<TAB>PLACE<TAB>KIND<TAB>SIZE<TAB>PROBLEM
// Options: --jobs=N --range=OFFSET:LENGTH (for the operands after it) --whole --then=END (ask for
// the rest up to END after the first reads) --no-sign-request --retries=N --backoff-ms=N
// --retry-after-most-ms=N --low-speed-seconds=N --connect-timeout-ms=N --list --max-keys=N
// --annex --open --counts
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AnnexKeys.h"
#include "RangeFetcher.h"
#include "RemoteListing.h"
#include "RemoteSource.h"
#include "RemoteUrl.h"
#include "S3Settings.h"

namespace {

// One operand with the range settings in force when it was read from the command line. Without
// options, it asks for 1024 bytes from offset 0.
struct TOperand {
    std::string Text;
    std::uint64_t Offset = 0;
    std::uint64_t Length = 1024;
    bool Whole = false;
};

// Each byte gives two lowercase digits, high half first, so 0x1F becomes "1f" and empty input
// gives an empty string. The cast to unsigned char matters where char is signed: a byte such as
// 0xFF would otherwise shift to a negative index.
std::string Hex(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(kHex[static_cast<unsigned char>(c) & 0xf]);
    }
    return hex;
}

// The offset comes from the caller's request. The byte count is the number of bytes received,
// which need not equal the length asked for.
void PrintResult(const std::string& url, std::uint64_t offset, const TFetchResult& result) {
    if (result.Ok)
        std::printf("%s\tok\t%llu\t%zu\t%s\t%u\t%s\n", url.c_str(),
                    static_cast<unsigned long long>(offset), result.Bytes.size(),
                    result.TotalSize ? std::to_string(*result.TotalSize).c_str() : "-",
                    result.Attempts, Hex(result.Bytes).c_str());
    else
        std::printf("%s\tfailed\t%u\t%s\n", url.c_str(), result.Attempts, result.Failure.c_str());
}

// Lists the folders one after another through the shared fetcher. A folder that fails gets one
// failed line and sets the status to 1, and the loop goes on to the next. A URL that does not
// parse reports 0, as nothing was requested for it; a failed listing reports its page count in the
// same column.
int ListFolders(TRangeFetcher& fetcher, const TS3Settings& s3,
                const std::vector<TOperand>& operands, unsigned maxKeys) {
    int status = 0;
    for (const TOperand& operand : operands) {
        const TRemoteUrlParse parse = ParseRemoteUrl(operand.Text);
        if (!parse.Url) {
            std::printf("%s\tfailed\t0\t%s\n", operand.Text.c_str(), parse.Error.c_str());
            status = 1;
            continue;
        }
        const TRemoteListing listing = ListRemoteFolder(fetcher, s3, *parse.Url, maxKeys);
        // The failure is tested before any entry is printed, so entries gathered before a later
        // page failed are not shown as if they were the whole folder.
        if (!listing.Failure.empty()) {
            std::printf("%s\tfailed\t%u\t%s\n", operand.Text.c_str(), listing.Pages,
                        listing.Failure.c_str());
            status = 1;
            continue;
        }
        for (const TRemoteEntry& entry : listing.Entries)
            std::printf("%s\t%llu\n", entry.Url.c_str(),
                        static_cast<unsigned long long>(entry.Size));
        std::printf("pages\t%u\n", listing.Pages);
    }
    return status;
}

// Prints a line for each link with its key, size and presence, then the URLs found for that key.
// Only an operand that is not an annexed link sets the status to 1; a failure to find URLs is
// printed but leaves the status alone.
int InspectLinks(const std::vector<TOperand>& operands) {
    int status = 0;
    // One reader of each repository's branch, kept for all the links into it.
    std::map<std::string, std::unique_ptr<TAnnexBranch>> branches;
    for (const TOperand& operand : operands) {
        const std::optional<TAnnexLink> link = InspectAnnexLink(operand.Text);
        if (!link) {
            std::printf("%s\tnot annexed\n", operand.Text.c_str());
            status = 1;
            continue;
        }
        std::printf("%s\t%s\t%s\t%s\n", operand.Text.c_str(), link->Key.Text.c_str(),
                    link->Key.Size ? std::to_string(*link->Key.Size).c_str() : "-",
                    link->ContentPresent ? "present" : AbsentContentText(link->Key).c_str());
        // The lookup adds a null pointer the first time a git directory is seen, and the next line
        // fills it. Three links into one repository therefore share a single reader.
        auto& branch = branches[link->GitDirectory];
        if (!branch) branch = std::make_unique<TAnnexBranch>(link->GitDirectory);
        const TAnnexUrls urls = AnnexKeyUrls(*branch, link->Key);
        // Failure and URLs are not exclusive: URLs returned along with a failure are still
        // printed.
        if (!urls.Failure.empty()) std::printf("failed\t%s\n", urls.Failure.c_str());
        for (const std::string& url : urls.Urls) std::printf("url\t%s\n", url.c_str());
    }
    return status;
}

// Hands all the operands to the source in one call and prints each file as the callback receives
// it. Any file whose kind is not Regular sets the status to 1, but the others are still reported.
int OpenThroughSource(const TFetchSettings& settings, const TS3Settings& s3,
                      const std::vector<TOperand>& operands) {
    TRemoteSource source(settings, s3);
    std::vector<TLocation> locations;
    for (const TOperand& operand : operands) {
        TLocation location;
        location.Shown = location.Reach = operand.Text;
        locations.push_back(std::move(location));
    }
    int status = 0;
    // The place is an index into locations, which ties a file to its operand even when files
    // arrive out of order. The facts are a reference obtained from the file, so they are used only
    // while the callback still owns it.
    source.OpenEach(locations, [&](std::size_t place, std::unique_ptr<TSourceFile> file) {
        const TSourceFacts& facts = file->Facts();
        if (facts.Kind != TSourceKind::Regular) status = 1;
        std::printf("%s\topened\t%zu\t%s\t%llu\t%s\n", locations[place].Shown.c_str(), place,
                    SourceKindName(facts.Kind), static_cast<unsigned long long>(facts.Size),
                    facts.Problem.Text.c_str());
        // Flushed line by line, so that a script reading through a pipe sees each file when it is
        // handed over and not when the program ends.
        std::fflush(stdout);
    });
    return status;
}

}  // namespace

// Exits with 0 when every operand succeeded, 1 when some operand failed and 2 for a bad option. If
// several modes are given, annex wins over open, and open over list.
int main(int argc, char** argv) {
    // The environment is read first, so that the options parsed below override it.
    TFetchSettings settings = FetchSettingsFrom(ProcessEnvironment());
    bool anonymous = false, list = false, annex = false, counts = false, open = false;
    unsigned maxKeys = 1000;
    // Left empty unless the option is given, so that an END of 0 still differs from no second
    // round.
    std::optional<std::uint64_t> then;
    TOperand next;
    std::vector<TOperand> operands;
    static const option kOptions[] = {
        {"jobs", required_argument, nullptr, 'j'},
        {"range", required_argument, nullptr, 'r'},
        {"whole", no_argument, nullptr, 'w'},
        {"then", required_argument, nullptr, 't'},
        {"no-sign-request", no_argument, nullptr, 'n'},
        {"retries", required_argument, nullptr, 'R'},
        {"backoff-ms", required_argument, nullptr, 'b'},
        {"retry-after-most-ms", required_argument, nullptr, 'a'},
        {"low-speed-seconds", required_argument, nullptr, 'l'},
        {"connect-timeout-ms", required_argument, nullptr, 'c'},
        {"list", no_argument, nullptr, 'L'},
        {"max-keys", required_argument, nullptr, 'k'},
        {"annex", no_argument, nullptr, 'A'},
        {"counts", no_argument, nullptr, 'C'},
        {"open", no_argument, nullptr, 'O'},
        {nullptr, 0, nullptr, 0},
    };
    // Options and operands in their order: a range applies to the operands after it.
    for (;;) {
        // The leading "-" makes GNU getopt return each operand as option 1, in its place among the
        // options, instead of moving operands to the end. Without it, a range could not apply to
        // just the operands after it.
        const int option = getopt_long(argc, argv, "-", kOptions, nullptr);
        if (option == -1) break;
        const std::string value = optarg != nullptr ? optarg : "";
        switch (option) {
            case 1:
                next.Text = value;
                // A copy is stored and next keeps its settings. With --range=100:50 A B --whole C,
                // both A and B get 50 bytes from 100, and C is read whole.
                operands.push_back(next);
                break;
            case 'j':
                settings.InFlight = static_cast<unsigned>(std::stoul(value));
                break;
            case 'r': {
                const std::size_t colon = value.find(':');
                next.Offset = std::stoull(value.substr(0, colon));
                next.Length = std::stoull(value.substr(colon + 1));
                // A range cancels an earlier --whole for the operands that follow.
                next.Whole = false;
                break;
            }
            case 'w':
                next.Whole = true;
                break;
            case 't':
                then = std::stoull(value);
                break;
            case 'n':
                anonymous = true;
                break;
            case 'R':
                settings.Retries = static_cast<unsigned>(std::stoul(value));
                break;
            case 'b':
                settings.BackoffFirst = std::chrono::milliseconds(std::stoll(value));
                // The upper limit follows the first wait, so a test that shortens one shortens
                // both: 50 ms gives a limit of 400 ms.
                settings.BackoffMost = settings.BackoffFirst * 8;
                break;
            case 'a':
                settings.RetryAfterMost = std::chrono::milliseconds(std::stoll(value));
                break;
            case 'l':
                settings.LowSpeedTime = std::chrono::seconds(std::stoll(value));
                break;
            case 'c':
                settings.ConnectTimeout = std::chrono::milliseconds(std::stoll(value));
                break;
            case 'L':
                list = true;
                break;
            case 'k':
                maxKeys = static_cast<unsigned>(std::stoul(value));
                break;
            case 'A':
                annex = true;
                break;
            case 'C':
                counts = true;
                break;
            case 'O':
                open = true;
                break;
            default:
                return 2;
        }
    }
    // Links are inspected without a fetcher or S3 settings. This mode and the next return early,
    // so --counts prints nothing for them.
    if (annex) return InspectLinks(operands);
    const TS3Settings s3 = S3SettingsFrom(ProcessEnvironment(), anonymous);
    if (open) return OpenThroughSource(settings, s3, operands);
    TRangeFetcher fetcher(settings);
    int status = 0;
    if (list) {
        status = ListFolders(fetcher, s3, operands, maxKeys);
    } else {
        std::vector<TRangeRequest> requests;
        std::vector<std::size_t> places;
        for (std::size_t i = 0; i < operands.size(); ++i) {
            const TRemoteUrlParse parse = ParseRemoteUrl(operands[i].Text);
            if (!parse.Url) {
                std::printf("%s\tfailed\t0\t%s\n", operands[i].Text.c_str(), parse.Error.c_str());
                status = 1;
                continue;
            }
            // The tag carries the operand's index, because URLs that fail to parse are left out.
            // If the first of two operands is bad, the second becomes request 0 with tag 1.
            requests.push_back({i, TargetOf(*parse.Url, s3), operands[i].Offset, operands[i].Length,
                                operands[i].Whole});
        }
        const std::vector<TRangeRequest> asked = requests;
        const std::vector<TFetchResult> results = FetchAll(fetcher, requests);
        std::vector<TRangeRequest> rests;
        for (std::size_t i = 0; i < results.size(); ++i) {
            // The tag finds the operand, but the offset is taken from the request at the same
            // position, so this relies on results coming back in request order.
            PrintResult(operands[results[i].Tag].Text, asked[i].Offset, results[i]);
            if (!results[i].Ok) status = 1;
            // Only successful reads are continued, since the next range is worked out from the
            // result as well as the request. Each rest keeps its place in rests, which the loop
            // below uses for its offset.
            if (then && results[i].Ok) rests.push_back(ContinuedRange(asked[i], results[i], *then));
        }
        // With no --then, rests is empty and this round prints nothing.
        const std::vector<TFetchResult> restResults = FetchAll(fetcher, rests);
        for (std::size_t i = 0; i < restResults.size(); ++i) {
            PrintResult(operands[restResults[i].Tag].Text, rests[i].Offset, restResults[i]);
            if (!restResults[i].Ok) status = 1;
        }
    }
    // Read after both rounds, so the totals cover the first reads and their continuations, or the
    // listing.
    if (counts) {
        const TFetchCounts c = fetcher.Counts();
        std::printf("counts\trequests=%llu\tbytes=%llu\tretries=%llu\tstopped=%llu\n",
                    static_cast<unsigned long long>(c.Requests),
                    static_cast<unsigned long long>(c.BodyBytes),
                    static_cast<unsigned long long>(c.Retries),
                    static_cast<unsigned long long>(c.StoppedTransfers));
    }
    return status;
}
