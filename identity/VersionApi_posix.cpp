/*
 * Reads version information out of little-endian ELF executables through calls shaped like the
 * Windows ones, and derives a language ID from the system's locale files. A caller asks for the
 * size, fetches the block into its own buffer and then queries values in it; the first two steps
 * go through VersionBlockOf, which remembers the last block under a mutex. Failures travel as
 * empty optionals inside and come out as 0, false or an empty string. The language side falls back
 * to US English.
 */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "VersionApi.h"
#include "VersionBlock.h"

namespace version_api {
namespace {

struct Section {
    std::uint64_t offset;
    std::uint64_t size;
};

// Builds the number from its highest byte down, so the host's byte order does not matter: 09 04
// gives 0x04, then 0x0409. The unsigned char cast keeps a byte of 0x80 or more from being
// sign-extended over the higher bits.
template <typename T>
T LittleEndian(const char* bytes) {
    T value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;)
        value = static_cast<T>((value << 8) | static_cast<unsigned char>(bytes[i]));
    return value;
}

// True only when all `count` bytes arrived, so a short file, an offset past the end and a file
// that did not open all come out as false.
bool ReadAt(std::ifstream& file, std::uint64_t offset, char* into, std::size_t count) {
    file.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(file.read(into, static_cast<std::streamsize>(count)));
}

// Finds the version section of a little-endian ELF file (32- or 64-bit) by its name.
std::optional<Section> FindVersionSection(std::ifstream& file) {
    char ident[64] = {};
    // 52 bytes are the whole 32-bit ELF header. The 64 bytes of the larger one are read once the
    // class byte is known, so a tiny 32-bit file is not refused.
    if (!ReadAt(file, 0, ident, 52)) return std::nullopt;
    if (std::memcmp(ident,
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        ident[5] != 1)
        return std::nullopt;
    const bool is64 = ident[4] == 2;
    if (is64 && !ReadAt(file, 0, ident, 64)) return std::nullopt;

    const std::uint64_t tableOffset = is64 ? LittleEndian<std::uint64_t>(ident + 0x28)
                                           : LittleEndian<std::uint32_t>(ident + 0x20);
    const std::uint16_t entrySize = LittleEndian<std::uint16_t>(ident + (is64 ? 0x3A : 0x2E));
    const std::uint16_t count = LittleEndian<std::uint16_t>(ident + (is64 ? 0x3C : 0x30));
    const std::uint16_t namesIndex = LittleEndian<std::uint16_t>(ident + (is64 ? 0x3E : 0x32));
    // Larger entries are accepted, since the table is stepped through by entrySize while the
    // fields keep their offsets. A count of 0 fails here too, as no index is below it.
    if (entrySize < (is64 ? 64 : 40) || namesIndex >= count) return std::nullopt;

    auto sectionAt = [&](std::uint16_t index, std::uint32_t* name) -> std::optional<Section> {
        char entry[64];
        if (!ReadAt(file, tableOffset + std::uint64_t{index} * entrySize, entry, is64 ? 64 : 40))
            return std::nullopt;
        *name = LittleEndian<std::uint32_t>(entry);
        if (is64)
            return Section{LittleEndian<std::uint64_t>(entry + 0x18),
                           LittleEndian<std::uint64_t>(entry + 0x20)};
        return Section{LittleEndian<std::uint32_t>(entry + 0x10),
                       LittleEndian<std::uint32_t>(entry + 0x14)};
    };

    std::uint32_t ignored = 0;
    const auto names = sectionAt(namesIndex, &ignored);
    if (!names) return std::nullopt;
    const std::string_view wanted = version_block::kSectionName;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint32_t nameOffset = 0;
        const auto section = sectionAt(i, &nameOffset);
        if (!section || nameOffset + wanted.size() + 1 > names->size) continue;
        char name[32] = {};
        // Reading the zero byte as well makes the match exact: a longer name that begins with the
        // wanted one has another character there and compares unequal. The buffer must stay longer
        // than the name and that byte.
        if (!ReadAt(file, names->offset + nameOffset, name, wanted.size() + 1)) continue;
        if (wanted == name) return section;
    }
    return std::nullopt;
}

// The block in the section, checked for its magic and its stated size, read with one open of
// the file.
std::optional<std::string> ReadVersionBlock(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const auto section = FindVersionSection(file);
    if (!section || section->size < version_block::kHeaderSize ||
        section->size > version_block::kMaxSize)
        return std::nullopt;
    char header[version_block::kHeaderSize];
    if (!ReadAt(file, section->offset, header, sizeof header)) return std::nullopt;
    if (std::string_view(header, 8) != version_block::kMagic) return std::nullopt;
    const std::uint32_t size = LittleEndian<std::uint32_t>(header + 8);
    // The section may be longer than the block, but the block may not run past the section, whose
    // own limit above also bounds this allocation.
    if (size < version_block::kHeaderSize || size > section->size) return std::nullopt;
    std::string block(size, '\0');
    if (!ReadAt(file, section->offset, block.data(), size)) return std::nullopt;
    return block;
}

// The size query and the read that follows it ask for the same file: it is read once.
std::optional<std::string> VersionBlockOf(const std::string& path) {
    static std::mutex mutex;
    static std::string lastPath;
    static std::optional<std::string> lastBlock;
    const std::lock_guard lock(mutex);
    // A path without a block is remembered too, so asking again does not reopen the file. The
    // empty path equals the initial lastPath and is therefore not taken from memory.
    if (lastPath != path || path.empty()) {
        lastBlock = ReadVersionBlock(path);
        lastPath = path;
    }
    return lastBlock;
}

// Returned by reference so that SetSystemLocaleFiles can replace the list. No lock guards it: set
// it before other threads ask for the language.
std::vector<std::string>& LocaleFiles() {
    static std::vector<std::string> files{"/etc/default/locale", "/etc/locale.conf"};
    return files;
}

// The first file that opens decides, even when it has no LANG line; a later one counts only if
// those before it cannot be opened.
std::string SystemLocaleName() {
    for (const std::string& path : LocaleFiles()) {
        std::ifstream file(path);
        if (!file) continue;
        for (std::string line; std::getline(file, line);) {
            if (line.rfind("LANG=", 0) != 0) continue;
            std::string value = line.substr(5);
            // LANG="de_DE.UTF-8" gives de_DE.UTF-8 without its quotes. The size test keeps a
            // single quote character from counting as both ends.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
        return {};
    }
    return {};
}

struct LocaleLangId {
    std::string_view locale;
    std::uint16_t id;
};

// The common locales; anything else reads as US English.
constexpr LocaleLangId kLocaleLangIds[] = {
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_IE", 0x1809},
    {"en_NZ", 0x1409}, {"de_DE", 0x0407}, {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"fr_FR", 0x040C},
    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A},
    {"it_IT", 0x0410}, {"pt_PT", 0x0816}, {"pt_BR", 0x0416}, {"nl_NL", 0x0413}, {"nl_BE", 0x0813},
    {"sv_SE", 0x041D}, {"da_DK", 0x0406}, {"nb_NO", 0x0414}, {"fi_FI", 0x040B}, {"pl_PL", 0x0415},
    {"cs_CZ", 0x0405}, {"hu_HU", 0x040E}, {"el_GR", 0x0408}, {"tr_TR", 0x041F}, {"ru_RU", 0x0419},
    {"uk_UA", 0x0422}, {"ja_JP", 0x0411}, {"ko_KR", 0x0412}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404},
    {"he_IL", 0x040D}, {"ar_SA", 0x0401}, {"hi_IN", 0x0439},
};
constexpr std::uint16_t kUsEnglish = 0x0409;

}  // namespace

std::string RunningExecutablePath() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::uint32_t GetFileVersionInfoSizeA(const std::string& file, std::uint32_t* handle) {
    if (handle != nullptr) *handle = 0;
    const auto block = VersionBlockOf(file);
    return block ? static_cast<std::uint32_t>(block->size()) : 0;
}

bool GetFileVersionInfoA(const std::string& file, std::uint32_t, std::uint32_t size, void* block) {
    const auto found = VersionBlockOf(file);
    // A larger buffer is fine, and its remaining bytes stay untouched; a smaller one is refused
    // before anything is written.
    if (!found || block == nullptr || size < found->size()) return false;
    std::memcpy(block, found->data(), found->size());
    return true;
}

// Walks the entries until a path equals `subBlock` exactly, case included. The block comes without
// a length, so its stated size is relied on: pass what GetFileVersionInfoA filled. `value` points
// into that block and lives no longer than it does; both outputs are left alone on failure.
bool VerQueryValueA(const void* block, const std::string& subBlock, const char** value,
                    std::uint32_t* length) {
    const char* bytes = static_cast<const char*>(block);
    if (bytes == nullptr || std::string_view(bytes, 8) != version_block::kMagic) return false;
    const std::uint32_t size = LittleEndian<std::uint32_t>(bytes + 8);
    for (std::size_t at = version_block::kHeaderSize; at + 2 <= size;) {
        const std::uint16_t pathLength = LittleEndian<std::uint16_t>(bytes + at);
        if (at + 2 + pathLength + 2 > size) return false;
        const std::string_view path(bytes + at + 2, pathLength);
        const std::uint16_t valueLength = LittleEndian<std::uint16_t>(bytes + at + 2 + pathLength);
        const std::size_t valueAt = at + 2 + pathLength + 2;
        if (valueAt + valueLength > size) return false;
        if (path == subBlock) {
            *value = bytes + valueAt;
            *length = valueLength;
            return true;
        }
        // An entry at 12 with a 24-byte path and a 4-byte value has its value length at 38, its
        // value at 40 and the next entry at 44.
        at = valueAt + valueLength;
    }
    return false;
}

std::uint16_t GetSystemDefaultLangID() {
    return LangIdFromLocaleName(SystemLocaleName());
}

void SetSystemLocaleFiles(std::vector<std::string> files) {
    LocaleFiles() = std::move(files);
}

// Cuts the encoding or modifier off before the lookup: de_DE.UTF-8 and de_DE@euro both become
// de_DE and give 0x0407, while C.UTF-8 becomes C, is not in the table and gives 0x0409.
std::uint16_t LangIdFromLocaleName(const std::string& locale) {
    const std::string_view name = std::string_view(locale).substr(0, locale.find_first_of(".@"));
    for (const auto& entry : kLocaleLangIds)
        if (entry.locale == name) return entry.id;
    return kUsEnglish;
}

}  // namespace version_api
