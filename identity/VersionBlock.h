#pragma once
// The version block embedded in executables on systems without version resources: the magic
// "NIMBOVI1", the block's total size (u32), then entries, each a u16 path length, the query
// path (as "\StringFileInfo\040904E4\FileVersion"), a u16 value length and the value bytes.
// Numbers are little-endian; string values end with their zero byte.

#include <array>
#include <cstdint>
#include <string_view>

#include "AsciiText.h"

namespace version_block {
inline constexpr std::string_view kSectionName = ".nimbo_version";
inline constexpr std::string_view kMagic = "NIMBOVI1";
inline constexpr std::size_t kHeaderSize = 12;  // magic and total size
inline constexpr std::uint32_t kMaxSize = 64 * 1024;
inline constexpr std::string_view kTranslationPath = "\\VarFileInfo\\Translation";

// The string-table name of a language and code page: four upper-case hexadecimal digits each,
// "040904E4".
constexpr std::array<char, 8> BlockName(std::uint16_t language, std::uint16_t codePage) {
    const std::uint32_t both = (std::uint32_t{language} << 16) | codePage;
    std::array<char, 8> name{};
    for (std::size_t i = 0; i < name.size(); ++i)
        name[i] = UpperHexDigits[(both >> (28 - 4 * i)) & 0xF];
    return name;
}
}  // namespace version_block
