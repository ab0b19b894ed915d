#include "NimboExeVerInfo.h"

#include <cstring>
#include <memory>
#include <utility>

#include "VersionApi.h"
#include "VersionBlock.h"
#include "VersionValues.h"

TExeVerInfo* ExeVerInfo = nullptr;

namespace {
// The program identity starts after the header model (priority 201), before the window.
struct ProgramIdentityStartUp {
    ProgramIdentityStartUp() { ExeVerInfo = new TExeVerInfo(); }
} programIdentityStartUp __attribute__((init_priority(202)));

// The string tables are looked up in the Windows ANSI code page 1252 ("04E4").
constexpr std::uint16_t kAnsiCodePage = 0x04E4;
}  // namespace

ReportIdentity ProgramReportIdentity() {
    return {ExeVerInfo->ProgramName, ExeVerInfo->FileVersion, std::string(ProgramCredit)};
}

ReportIdentity ViewerReportIdentity() {
    return {version_values::kViewerName, ExeVerInfo->FileVersion, std::string(ProgramCredit)};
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

void TExeVerInfo::ReadVersionInfo() {
    InfoSize = version_api::GetFileVersionInfoSizeA(ExeName, &InfoHandle);
    if (InfoSize == 0) return;
    const auto block = std::make_unique<char[]>(InfoSize);
    InfoBuffer = block.get();
    if (version_api::GetFileVersionInfoA(ExeName, 0, InfoSize, InfoBuffer)) {
        CompanyName = GetVersionValue("CompanyName");
        FileDescription = GetVersionValue("FileDescription");
        FileVersion = GetVersionValue("FileVersion");
        LegalCopyright = GetVersionValue("LegalCopyright");
        OriginalFilename = GetVersionValue("OriginalFilename");
        ProductName = GetVersionValue("ProductName");
        Comments = GetVersionValue("Comments");
    }
    InfoBuffer = nullptr;
}

// The system language's table first; where it lacks the key, the table that the resource's
// own translation entry names, so that a system in another language still finds the texts.
std::string TExeVerInfo::GetVersionValue(const std::string& key) {
    const std::string systemBlock =
        VersionBlockName(version_api::GetSystemDefaultLangID(), kAnsiCodePage);
    std::string value = QueryString(systemBlock, key);
    if (!value.empty()) return value;
    const std::string ownBlock = TranslationBlockName();
    if (ownBlock.empty() || ownBlock == systemBlock) return value;
    return QueryString(ownBlock, key);
}

std::string TExeVerInfo::QueryString(const std::string& blockName, const std::string& key) {
    const std::string path = "\\StringFileInfo\\" + blockName + "\\" + key;
    if (!version_api::VerQueryValueA(InfoBuffer, path, &ValuePtr, &ValueLen) || ValueLen == 0)
        return {};
    // Up to the terminating zero, but never past the end of the block.
    const auto left =
        static_cast<std::size_t>(static_cast<const char*>(InfoBuffer) + InfoSize - ValuePtr);
    return std::string(ValuePtr, ::strnlen(ValuePtr, left));
}

// The first translation entry, a language and a code page of 16 bits each, little-endian.
std::string TExeVerInfo::TranslationBlockName() {
    const char* entry = nullptr;
    std::uint32_t length = 0;
    if (!version_api::VerQueryValueA(InfoBuffer, std::string(version_block::kTranslationPath),
                                     &entry, &length) ||
        length < 4)
        return {};
    const auto byte = [entry](int i) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(entry[i]));
    };
    return VersionBlockName(static_cast<std::uint16_t>(byte(0) | byte(1) << 8),
                            static_cast<std::uint16_t>(byte(2) | byte(3) << 8));
}
