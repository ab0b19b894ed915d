#pragma once
// What the dataset rules read from a sidecar, parsed from its bytes: the JSON keys they judge
// (each with the type BIDS gives it), and the counts of a .bval, a .bvec and an aslcontext.tsv.
// Only those keys are kept, so a sidecar costs its few values however large it is.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// NumberOrList: a number, or an array of numbers with one per volume (PostLabelingDelay).
enum class TSidecarKeyType : std::uint8_t { Number, NumberList, NumberOrList, Text };

struct TSidecarKey {
    std::string_view Name;
    TSidecarKeyType Type;
    bool Positive = false;  // a number that must be above 0: a value of 0 or less is wrong
};

enum class TSidecarKeyId : std::uint8_t {
    RepetitionTime,
    SliceTiming,
    SliceEncodingDirection,
    PhaseEncodingDirection,
    EffectiveEchoSpacing,
    FrameTimesStart,
    FrameDuration,
    VolumeTiming,
    PostLabelingDelay,
};

inline constexpr std::array<TSidecarKey, 9> SidecarKeys{{
    {"RepetitionTime", TSidecarKeyType::Number, true},
    {"SliceTiming", TSidecarKeyType::NumberList},
    {"SliceEncodingDirection", TSidecarKeyType::Text},
    {"PhaseEncodingDirection", TSidecarKeyType::Text},
    {"EffectiveEchoSpacing", TSidecarKeyType::Number, true},
    {"FrameTimesStart", TSidecarKeyType::NumberList},
    {"FrameDuration", TSidecarKeyType::NumberList},
    {"VolumeTiming", TSidecarKeyType::NumberList},
    {"PostLabelingDelay", TSidecarKeyType::NumberOrList},
}};

// A key's value, of its key's type; one of the wrong type, or out of its range, is Wrong, and
// still hides a farther sidecar's.
struct TSidecarValue {
    bool Wrong = false;
    double Number = 0;
    std::vector<double> List{};
    std::string Text{};
    bool Array = false;  // given as an array (List), for a key that may be either
};

struct TSidecarJson {
    std::array<std::optional<TSidecarValue>, SidecarKeys.size()> Values{};
    // What is wrong with it: "line 3, column 5: ...", "not a JSON object", "RepetitionTime is a
    // string, not a number". A sidecar that does not parse gives no values.
    std::vector<std::string> Problems;
    // It parsed as an object, so its keys are known: one that did not leaves every key unknown.
    bool Usable = false;

    const std::optional<TSidecarValue>& Value(TSidecarKeyId key) const {
        return Values[static_cast<std::size_t>(key)];
    }
};

// Objects and arrays nested deeper than this are refused, so that no input can exhaust the
// stack or the memory; BIDS sidecars nest a few levels.
inline constexpr std::size_t SidecarDepthLimit = 64;

TSidecarJson ParseSidecarJson(std::string_view bytes);

// Whitespace-separated decimal numbers, by line (empty lines dropped): a .bval (one row) or a
// .bvec (3 rows). A token that is no number is an error naming its line and column (the first
// such); the layout is kept whatever the tokens, since a transposed file tells itself by it.
struct TNumberRows {
    std::vector<std::size_t> RowLengths;
    std::vector<double> Values;  // row after row; NaN for a token that is no number
    std::string Error;
};
TNumberRows ParseNumberRows(std::string_view bytes);

// An aslcontext.tsv: a volume_type column and one row per volume.
struct TTableRows {
    std::size_t Rows = 0;
    std::string Error;
};
TTableRows ParseAslContext(std::string_view bytes);
