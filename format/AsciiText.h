#pragma once
// ASCII facts that names, escapes and messages share: hexadecimal digits and letter case,
// independent of the locale.

#include <algorithm>
#include <cstddef>
#include <string_view>

inline constexpr std::string_view UpperHexDigits = "0123456789ABCDEF";
inline constexpr std::string_view LowerHexDigits = "0123456789abcdef";

constexpr bool IsUpperAscii(char c) {
    return c >= 'A' && c <= 'Z';
}

constexpr char LowerAscii(char c) {
    return IsUpperAscii(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// True when `name` ends in `ending`, whatever the case of the letters of either; a name that is
// only the ending ends in it too (".hdr").
constexpr bool EndsWithIgnoringCase(std::string_view name, std::string_view ending) {
    return name.size() >= ending.size() &&
           SameIgnoringAsciiCase(name.substr(name.size() - ending.size()), ending);
}
