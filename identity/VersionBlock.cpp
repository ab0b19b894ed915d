// Embeds the version block in an executable's ".nimbo_version" section. Linked only into the
// programs that carry version information.
#include "VersionBlock.h"

#include <array>

#include "VersionValues.h"

namespace {

constexpr std::size_t Length(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

constexpr std::string_view kStringPrefix = "\\StringFileInfo\\";

// Must count exactly what BuildBlock writes, since it sizes the array and is stored as the block's
// size. The key FileVersion with the value 1.2 takes 2 + 16 + 8 + 1 + 11 + 2 + 3 + 1 = 44 bytes.
// Too small a sum fails to compile, as the constant evaluation would write past the array.
constexpr std::size_t BlockSize() {
    std::size_t size = version_block::kHeaderSize;
    for (const auto& entry : version_values::kStrings)
        size += 2 + kStringPrefix.size() + 8 + 1 + Length(entry.key) + 2 + Length(entry.value) + 1;
    return size + 2 + version_block::kTranslationPath.size() + 2 + 4;
}

struct Writer {
    std::array<char, BlockSize()> bytes{};
    std::size_t at = 0;

    constexpr void Byte(std::uint32_t value) { bytes[at++] = static_cast<char>(value & 0xFF); }
    constexpr void U16(std::uint32_t value) {
        Byte(value);
        Byte(value >> 8);
    }
    constexpr void Text(std::string_view text) {
        for (char c : text) bytes[at++] = c;
    }
};

constexpr std::array<char, BlockSize()> BuildBlock() {
    Writer w;
    w.Text(version_block::kMagic);
    // The two halves, low one first, form the little-endian 32-bit size that readers take from
    // offset 8.
    w.U16(BlockSize() & 0xFFFF);
    w.U16(BlockSize() >> 16);
    const auto name =
        version_block::BlockName(version_values::kLanguage, version_values::kCodePage);
    for (const auto& entry : version_values::kStrings) {
        w.U16(kStringPrefix.size() + name.size() + 1 + Length(entry.key));
        w.Text(kStringPrefix);
        w.Text(std::string_view(name.data(), name.size()));
        w.Text("\\");
        w.Text(entry.key);
        w.U16(Length(entry.value) + 1);
        w.Text(entry.value);
        w.Byte(0);
    }
    w.U16(version_block::kTranslationPath.size());
    w.Text(version_block::kTranslationPath);
    // Two 16-bit numbers, language before code page, with no zero byte after them.
    w.U16(4);
    w.U16(version_values::kLanguage);
    w.U16(version_values::kCodePage);
    return w.bytes;
}

// Nothing refers to this constant, so the attribute keeps the compiler from dropping it. The
// section name must stay equal to kSectionName, by which the reader finds it.
[[gnu::used, gnu::section(".nimbo_version")]] constexpr std::array<char, BlockSize()>
    kVersionBlock = BuildBlock();

}  // namespace
