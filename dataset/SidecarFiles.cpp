/*
 * Parses the contents of sidecar files into small results that carry their own error text instead
 * of throwing. JSON goes through an event-driven reader that keeps only the keys of SidecarKeys at
 * the top of the object and notes a problem for each value of the wrong type. Number files become
 * a flat list of values with the length of each row, and an ASL context table is reduced to a
 * count of its rows.
 */
#include "SidecarFiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "SingleText.h"

namespace {

// One past the last index of SidecarKeys, so it can never be a real key.
constexpr std::size_t kNoKey = SidecarKeys.size();

// "line 3, column 5": a line counted from 1 by its LFs, a column by the bytes since.
std::string PlaceText(std::string_view bytes, std::size_t offset) {
    offset = std::min(offset, bytes.size());
    const std::string_view before = bytes.substr(0, offset);
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t lineStart = before.rfind('\n');
    const std::size_t column =
        lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// nlohmann's message without its prefix and its own place: "syntax error while parsing value -
// invalid literal; last read: 'x'".
// The bytes it quotes are the sidecar's, which need not be text: any but printable ASCII as \xHH.
std::string ReasonOf(const std::string& what) {
    // Tries the text after the place's colon first, then after the bracketed prefix, and keeps the
    // whole message if neither is found, so a change in the library's wording costs tidiness only.
    const std::size_t place = what.find("column ");
    const std::size_t colon = place == std::string::npos ? place : what.find(": ", place);
    const std::size_t bracket = what.find("] ");
    const std::size_t start = colon != std::string::npos     ? colon + 2
                              : bracket != std::string::npos ? bracket + 2
                                                             : 0;
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string reason;
    for (const char c : std::string_view(what).substr(start)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            reason += c;
            continue;
        }
        reason.append("\\x").push_back(kHex[byte >> 4]);
        reason.push_back(kHex[byte & 0xf]);
    }
    return reason;
}

std::string_view TypeName(TSidecarKeyType type) {
    switch (type) {
        case TSidecarKeyType::Number:
            return "a number";
        case TSidecarKeyType::NumberList:
            return "an array of numbers";
        case TSidecarKeyType::NumberOrList:
            return "a number or an array of numbers";
        case TSidecarKeyType::Text:
            return "a string";
    }
    return "";
}

// Takes the keys of SidecarKeys at the top of one object, skipping everything else, without
// building the document.
class SidecarReader {
public:
    using json = nlohmann::json;
    SidecarReader(std::string_view bytes, TSidecarJson& out) : bytes_(bytes), out_(out) {}

    bool null() { return Scalar("null"); }
    bool boolean(bool) { return Scalar("a boolean"); }
    bool number_integer(json::number_integer_t value) { return Number(static_cast<double>(value)); }
    bool number_unsigned(json::number_unsigned_t value) {
        return Number(static_cast<double>(value));
    }
    bool number_float(json::number_float_t value, const json::string_t&) { return Number(value); }
    bool string(json::string_t& value) {
        if (!TopValue()) return InList("a string");
        // The parser hands its string over by non-const reference, so it can be moved from rather
        // than copied.
        if (Type() == TSidecarKeyType::Text) return Store({false, 0, {}, std::move(value)});
        return Wrong("a string");
    }
    bool binary(json::binary_t&) { return Scalar("binary"); }
    bool start_object(std::size_t) {
        // Only an object at the outermost level sets isObject_. An outermost array enters depth 1
        // as well, but no key is ever taken there, so its values are skipped and IsObject stays
        // false.
        if (depth_ == 0) {
            ++depth_;
            isObject_ = true;
            return true;
        }
        if (TopValue())
            Wrong("an object");
        else
            InList("an object");
        return Enter();
    }
    bool key(json::string_t& name) {
        if (depth_ != 1) return true;
        // Cleared first, so that the value of an unknown key is not stored under the key before
        // it. Keys of nested objects return earlier and leave key_ alone.
        key_ = kNoKey;
        for (std::size_t i = 0; i < SidecarKeys.size(); ++i)
            if (SidecarKeys[i].Name == name) key_ = i;
        return true;
    }
    bool end_object() { return Leave(); }
    bool start_array(std::size_t) {
        if (depth_ == 0) return Enter();
        if (TopValue()) {
            if (Type() == TSidecarKeyType::NumberList || Type() == TSidecarKeyType::NumberOrList) {
                list_.clear();
                listBroken_ = false;
                listKey_ = key_;
            } else {
                Wrong("an array");
            }
        } else {
            InList("an array");
        }
        return Enter();
    }
    bool end_array() {
        // Depth 2 is the list itself; an array nested in it closes at depth 3 and must not end the
        // collection. A broken list is stored too, with its mark set.
        if (depth_ == 2 && listKey_ != kNoKey) {
            const std::size_t key = std::exchange(listKey_, kNoKey);
            out_.Values[key] = TSidecarValue{listBroken_, 0, std::move(list_), {}, true};
            list_.clear();
        }
        return Leave();
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error) {
        // The position counts the bytes read, so the offending one is at one less; the test for 0
        // keeps the subtraction from wrapping.
        failure_ =
            PlaceText(bytes_, position == 0 ? 0 : position - 1) + ": " + ReasonOf(error.what());
        return false;
    }

    bool IsObject() const { return isObject_; }
    const std::string& Failure() const { return failure_; }

private:
    // True only for a value that directly belongs to a known key. Type() indexes the table with
    // key_, so it may be called only when this holds.
    bool TopValue() const { return depth_ == 1 && key_ != kNoKey; }
    TSidecarKeyType Type() const { return SidecarKeys[key_].Type; }

    bool Enter() {
        // Returning false makes the parser stop at once without calling parse_error, so the reason
        // has to be set here.
        if (++depth_ > SidecarDepthLimit) {
            failure_ = "nested deeper than " + std::to_string(SidecarDepthLimit) + " levels";
            return false;
        }
        return true;
    }
    bool Leave() {
        --depth_;
        return true;
    }
    bool Number(double value) {
        if (TopValue()) {
            if (Type() != TSidecarKeyType::Number && Type() != TSidecarKeyType::NumberOrList)
                return Wrong("a number");
            if (SidecarKeys[key_].Positive && !(value > 0)) return OutOfRange(value);
            return Store({false, value, {}, {}});
        }
        // Numbers deeper than the list itself, as in [1, [2]], are not collected; the inner array
        // has already spoiled the list.
        if (depth_ == 2 && listKey_ != kNoKey) list_.push_back(value);
        return true;
    }
    bool Scalar(std::string_view what) {
        if (TopValue()) return Wrong(what);
        return InList(what);
    }
    // A value inside a list of numbers that is not one spoils the list.
    bool InList(std::string_view what) {
        // Only the first wrong item is reported: [1, "a", null] gives one problem, about a string.
        if (listKey_ != kNoKey && !listBroken_) {
            listBroken_ = true;
            out_.Problems.push_back(std::string(SidecarKeys[listKey_].Name) + " holds " +
                                    std::string(what) + ", not only numbers");
        }
        return true;
    }
    bool Store(TSidecarValue value) {
        // A key that occurs twice keeps its later value.
        out_.Values[key_] = std::move(value);
        return true;
    }
    // A value that no repair may take: it says nothing that the header could hold.
    bool OutOfRange(double value) {
        out_.Values[key_] = TSidecarValue{true, value, {}, {}};
        out_.Problems.push_back(std::string(SidecarKeys[key_].Name) + " is " + DecimalText(value) +
                                ", not above 0");
        return true;
    }
    // Returns true although the value is bad, so that the parse goes on and the other keys are
    // still read.
    bool Wrong(std::string_view what) {
        out_.Values[key_] = TSidecarValue{true, 0, {}, {}};
        out_.Problems.push_back(std::string(SidecarKeys[key_].Name) + " is " + std::string(what) +
                                ", not " + std::string(TypeName(Type())));
        return true;
    }

    std::string_view bytes_;
    TSidecarJson& out_;
    std::size_t depth_ = 0;
    std::size_t key_ = kNoKey;
    std::size_t listKey_ = kNoKey;
    bool listBroken_ = false;
    std::vector<double> list_;
    bool isObject_ = false;
    std::string failure_;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::optional<double> NumberOf(std::string_view token) {
    // from_chars accepts no leading '+', so one is dropped first. The whole token must then be
    // consumed, so "12abc" fails, as does "1e999", which is out of range; "nan" and "inf" do parse
    // and are refused by the finite test.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string Shown(std::string_view token) {
    // Quotes at most 20 bytes, so that a binary file given as text cannot flood a message.
    constexpr std::size_t kShown = 20;
    std::string text;
    for (char c : token.substr(0, kShown))
        text += (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
                    ? '?'
                    : c;
    return "'" + text + (token.size() > kShown ? "...'" : "'");
}

}  // namespace

TSidecarJson ParseSidecarJson(std::string_view bytes) {
    TSidecarJson sidecar;
    // The parser takes a NUL byte for the end of its input, so that a sidecar padded with them
    // (a write cut short on some file systems) would pass; JSON allows none outside a string,
    // and a string may not hold one raw.
    if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
        sidecar.Problems.push_back(PlaceText(bytes, nul) +
                                   ": a NUL byte, which JSON does not allow");
        return sidecar;
    }
    SidecarReader reader(bytes, sidecar);
    const bool parsed = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader);
    if (!parsed) {
        // Clears whatever keys were stored before the failure. The reader keeps its message
        // outside the sidecar, so it survives this.
        sidecar = {};
        sidecar.Problems.push_back(reader.Failure());
    } else if (!reader.IsObject()) {
        sidecar = {};
        sidecar.Problems.push_back("not a JSON object");
    } else {
        // Usable says that the document is a whole JSON object; single keys may still have entries
        // in Problems.
        sidecar.Usable = true;
    }
    return sidecar;
}

TNumberRows ParseNumberRows(std::string_view bytes) {
    TNumberRows rows;
    std::size_t line = 1, lineStart = 0, count = 0;
    // Runs one step past the last byte, so the end of the input closes a row just as an LF does.
    // "0 1000", a blank line and "5" give the values 0, 1000, 5 and the row lengths 2 and 1: blank
    // lines make no row but still count for the line numbers in errors.
    for (std::size_t at = 0; at <= bytes.size();) {
        if (at == bytes.size() || bytes[at] == '\n') {
            if (count > 0) rows.RowLengths.push_back(count);
            count = 0;
            ++line;
            lineStart = ++at;
            continue;
        }
        if (IsSpace(bytes[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < bytes.size() && !IsSpace(bytes[end])) ++end;
        const std::string_view token = bytes.substr(at, end - at);
        const std::optional<double> number = NumberOf(token);
        if (!number && rows.Error.empty())
            rows.Error = "line " + std::to_string(line) + ", column " +
                         std::to_string(at - lineStart + 1) + ": " + Shown(token) +
                         " is not a number";
        // A bad token still takes its place as a NaN, which keeps the row lengths and the
        // positions of later values true. Only the first one is described in Error.
        rows.Values.push_back(number ? *number : std::numeric_limits<double>::quiet_NaN());
        ++count;
        at = end;
    }
    return rows;
}

TTableRows ParseAslContext(std::string_view bytes) {
    constexpr std::string_view kColumn = "volume_type";
    TTableRows table;
    bool header = true;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        // Drops the CR of a CRLF ending, so that a blank line is seen as empty and the header
        // compares equal.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (header) {
            header = false;
            // Only the first column's name is compared; more columns may follow after a tab.
            if (line.substr(0, line.find('\t')) != kColumn) {
                table.Error = "its first line names no volume_type column";
                return table;
            }
            continue;
        }
        // Counts non-empty lines after the header without looking at what they say: a header,
        // "control" and "label" give 2.
        ++table.Rows;
    }
    // Still waiting for a header means that there was no line with anything on it, whether the
    // input had no bytes or only line ends.
    if (header) table.Error = "it is empty";
    return table;
}
