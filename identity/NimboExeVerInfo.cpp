#include "NimboExeVerInfo.h"

#include <cstring>
#include <memory>
#include <utility>

#include "VersionApi.h"
#include "VersionBlock.h"
#include "VersionValues.h"

namespace {
// The string tables are looked up in the Windows ANSI code page 1252 ("04E4").
constexpr std::uint16_t kAnsiCodePage = 0x04E4;
}  // namespace

const TExeVerInfo& RunningExeVerInfo() {
    static const TExeVerInfo info;
    return info;
}

std::string_view ViewerProgramName() {
    return version_values::kViewerName;
}

std::string ProgramNameOf(std::string_view exePath, PathStyle style) {
    const std::string fileName = PathNamePart(exePath, style);
    return fileName.substr(0, fileName.find('.'));
}

std::string VersionBlockName(std::uint16_t language, std::uint16_t codePage) {
    const auto name = version_block::BlockName(language, codePage);
    return std::string(name.data(), name.size());
}

TExeVerInfo::TExeVerInfo() : TExeVerInfo(version_api::RunningExecutablePath()) {}

TExeVerInfo::TExeVerInfo(std::string exeName)
    : ExeName(std::move(exeName)), ProgramName(ProgramNameOf(ExeName, HostPathStyle)) {
    ReadVersionInfo();
}

struct TExeVerInfo::VersionTables {
    const char* block;
    std::uint32_t size;
    std::string systemBlock;  // the system language's table
    std::string ownBlock;     // the table the resource's own translation entry names
};

namespace {

std::string QueryString(const char* block, std::uint32_t size, const std::string& blockName,
                        const std::string& key) {
    const std::string path = "\\StringFileInfo\\" + blockName + "\\" + key;
    const char* value = nullptr;
    std::uint32_t length = 0;
    if (!version_api::VerQueryValueA(block, path, &value, &length) || length == 0) return {};
    // Up to the terminating zero, but never past the end of the block.
    const auto left = static_cast<std::size_t>(block + size - value);
    return std::string(value, ::strnlen(value, left));
}

// The first translation entry, a language and a code page of 16 bits each, little-endian.
std::string TranslationBlockName(const char* block) {
    const char* entry = nullptr;
    std::uint32_t length = 0;
    if (!version_api::VerQueryValueA(block, std::string(version_block::kTranslationPath), &entry,
                                     &length) ||
        length < 4)
        return {};
    const auto byte = [entry](int i) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(entry[i]));
    };
    return VersionBlockName(static_cast<std::uint16_t>(byte(0) | byte(1) << 8),
                            static_cast<std::uint16_t>(byte(2) | byte(3) << 8));
}

}  // namespace

void TExeVerInfo::ReadVersionInfo() {
    InfoSize = version_api::GetFileVersionInfoSizeA(ExeName, &InfoHandle);
    if (InfoSize == 0) return;
    const auto block = std::make_unique<char[]>(InfoSize);
    if (!version_api::GetFileVersionInfoA(ExeName, 0, InfoSize, block.get())) return;
    // Both table names are worked out once: the system's language is asked for one time.
    const VersionTables tables{
        block.get(), InfoSize,
        VersionBlockName(version_api::GetSystemDefaultLangID(), kAnsiCodePage),
        TranslationBlockName(block.get())};
    CompanyName = GetVersionValue(tables, "CompanyName");
    FileDescription = GetVersionValue(tables, "FileDescription");
    FileVersion = GetVersionValue(tables, "FileVersion");
    LegalCopyright = GetVersionValue(tables, "LegalCopyright");
    OriginalFilename = GetVersionValue(tables, "OriginalFilename");
    ProductName = GetVersionValue(tables, "ProductName");
    Comments = GetVersionValue(tables, "Comments");
}

// The system language's table first; where it lacks the key, the table that the resource's
// own translation entry names, so that a system in another language still finds the texts.
std::string TExeVerInfo::GetVersionValue(const VersionTables& tables, const std::string& key) {
    std::string value = QueryString(tables.block, tables.size, tables.systemBlock, key);
    if (!value.empty() || tables.ownBlock.empty() || tables.ownBlock == tables.systemBlock)
        return value;
    return QueryString(tables.block, tables.size, tables.ownBlock, key);
}
