#pragma once
// What the version reader needs of the system, under the names of the Windows functions that
// provide it there. On Windows these forward to the system; elsewhere they read the version
// block that the build embeds in the executable's ".nimbo_version" ELF section.

#include <cstdint>
#include <string>
#include <vector>

namespace version_api {

// The full path of the running executable.
std::string RunningExecutablePath();

// Size in bytes of the version block of `file`; 0 when it has none or cannot be read.
std::uint32_t GetFileVersionInfoSizeA(const std::string& file, std::uint32_t* handle);

// Copies the version block of `file` into `block` (`size` bytes); false on failure.
bool GetFileVersionInfoA(const std::string& file, std::uint32_t handle, std::uint32_t size,
                         void* block);

// Points `value` at the value that `subBlock` names inside `block` (a zero-terminated text for
// string values) and sets `length`; false when there is no such value.
bool VerQueryValueA(const void* block, const std::string& subBlock, const char** value,
                    std::uint32_t* length);

// The language identifier of the system's default locale.
std::uint16_t GetSystemDefaultLangID();

#ifndef _WIN32
// The files that name the system's default locale, first found wins. Tests point it elsewhere.
void SetSystemLocaleFiles(std::vector<std::string> files);

// The Windows language identifier of a locale name such as "de_DE.UTF-8"; 0x0409 for C, POSIX,
// an empty or an unknown name.
std::uint16_t LangIdFromLocaleName(const std::string& locale);
#endif

}  // namespace version_api
