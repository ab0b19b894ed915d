#pragma once
// The header model: the field catalogue, the loader of one header file, and the display text
// of each field. Standard library only, shared by the viewer and the command line.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "AnalyzeCatalogue.h"

enum class TLoadStatus : std::uint8_t { None, Error, OK };
enum class TMemoryLayout : std::uint8_t { None, LilEndian, BigEndian };

inline constexpr std::array<const char*, 3> LoadStatusNames{"None", "Error", "OK"};
inline constexpr std::array<const char*, 3> MemoryLayoutNames{"None", "LilEndian", "BigEndian"};

constexpr const char* LoadStatusName(TLoadStatus status) {
    return LoadStatusNames[static_cast<std::size_t>(status)];
}
constexpr const char* MemoryLayoutName(TMemoryLayout layout) {
    return MemoryLayoutNames[static_cast<std::size_t>(layout)];
}

using THeaderBytes = std::array<std::uint8_t, AnalyzeHeaderSize>;

// The byte order in which "key.sizeof_hdr" reads 348, little-endian tried first; None when
// neither does.
TMemoryLayout DetectLayout(const THeaderBytes& bytes);

// Holds one header file at a time. A load never throws: its outcome is left in Status.
// HeaderBytes stay exactly as read; byte order is applied where a value is read out of them.
class TAnalyzeHeaderLoader {
public:
    TLoadStatus Status = TLoadStatus::None;
    std::string FilePath;
    std::string FileDir;
    std::string FileName;
    std::int64_t FileSize = 0;
    // Set only by a load that read 348 bytes; any other load leaves the previous value.
    TMemoryLayout Layout = TMemoryLayout::None;
    THeaderBytes HeaderBytes{};

    TAnalyzeHeaderLoader() { Clear(); }

    void Clear();
    void LoadFromFile(const std::string& path);
    // The display text of catalogue field `index`; "???" outside 0 to 60.
    std::string GetFieldText(std::int32_t index) const;
    // The bits of numeric field `index`, assembled in the header's byte order. Empty for char
    // fields, outside the catalogue, and for multi-byte fields while no byte order is known.
    std::optional<std::uint32_t> GetFieldBits(std::int32_t index) const;

private:
    void LoadFromFileUnguarded(const std::string& path);
};

// The number that an int8, int16 or int32 field's bits hold: int8 unsigned (0 to 255), the
// others signed two's complement.
std::int64_t FieldIntegerValue(TAnalyzeValueType type, std::uint32_t bits);

// The one process-wide loader, created at start-up and never destroyed.
extern TAnalyzeHeaderLoader* AnalyzeHeaderLoader;
