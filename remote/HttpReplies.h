#pragma once
// What a server's reply says, read from its headers and its status: the range it sent and the
// size of the whole, how long it asks a client to wait, and the reason of a failure in words.
// All of it comes from the server, so none of it is trusted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TContentRange {
    std::optional<std::uint64_t>
        First;  // none in "bytes */TOTAL", the reply to a range past the end
    std::uint64_t Last = 0;
    std::optional<std::uint64_t> Total;  // none when the server wrote '*'
};

// "bytes FIRST-LAST/TOTAL", "bytes */TOTAL" or "bytes FIRST-LAST/*"; none when malformed, when
// LAST is before FIRST or when TOTAL does not hold LAST.
std::optional<TContentRange> ParseContentRange(std::string_view value);

// Retry-After's delay in seconds (RFC 9110: a number of seconds, or an HTTP date, which needs
// the time now to become one); none when it is neither.
std::optional<std::uint64_t> ParseRetryAfterSeconds(std::string_view value, std::int64_t now);

// Whether a reply with this status is worth asking again after a pause.
bool IsRetriedStatus(long status);

// "404 Not Found"; for a status the table lacks, the number and its class.
std::string StatusText(long status);

// 1234567 as "1,234,567".
std::string GroupedDigits(std::uint64_t value);

// The value of the header `name` (any case) if `line` is that header, without its spaces.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name);
