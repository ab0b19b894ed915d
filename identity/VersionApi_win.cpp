// The system's own version functions.
#include <windows.h>

#include "VersionApi.h"

namespace version_api {

std::string RunningExecutablePath() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A path that does not fit is cut and reported with the full buffer size, so only a
        // smaller length proves it complete. Otherwise the buffer doubles, from 260 to 520 and on.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::uint32_t GetFileVersionInfoSizeA(const std::string& file, std::uint32_t* handle) {
    // DWORD is a different type from std::uint32_t, so the caller's pointer cannot be handed over
    // directly.
    DWORD h = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(file.c_str(), &h);
    if (handle != nullptr) *handle = h;
    return size;
}

bool GetFileVersionInfoA(const std::string& file, std::uint32_t handle, std::uint32_t size,
                         void* block) {
    return ::GetFileVersionInfoA(file.c_str(), handle, size, block) != 0;
}

bool VerQueryValueA(const void* block, const std::string& subBlock, const char** value,
                    std::uint32_t* length) {
    void* found = nullptr;
    UINT foundLength = 0;
    // The leading :: reaches the system's function; without it this wrapper would call itself. The
    // outputs are set only after success.
    if (::VerQueryValueA(block, subBlock.c_str(), &found, &foundLength) == 0) return false;
    *value = static_cast<const char*>(found);
    *length = foundLength;
    return true;
}

std::uint16_t GetSystemDefaultLangID() {
    return ::GetSystemDefaultLangID();
}

}  // namespace version_api
