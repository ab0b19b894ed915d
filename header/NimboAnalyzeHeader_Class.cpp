/*
 * Loads one 348-byte Analyze header into memory and turns its catalogue fields into display text.
 * A load clears the old state, measures and reads the file, then finds the byte order from the
 * first four bytes; Status records how far it got. The bytes are kept as read, and the byte order
 * found is applied each time a field is asked for. Text therefore depends on both HeaderBytes and
 * Layout, and a field that needs a byte order when none is known is shown as hexadecimal.
 */
#include "NimboAnalyzeHeader_Class.h"

#include <string_view>
#include <utility>

#include "HeaderFile.h"
#include "PathParts.h"
#include "SingleText.h"

// A constant initialiser, in place before any constructor runs, so it cannot overwrite the pointer
// that the start-up object below stores.
TAnalyzeHeaderLoader* AnalyzeHeaderLoader = nullptr;

namespace {
// The header model starts first, before the program identity (priority 202) and the window.
struct HeaderModelStartUp {
    HeaderModelStartUp() { AnalyzeHeaderLoader = new TAnalyzeHeaderLoader(); }
} headerModelStartUp __attribute__((init_priority(201)));

constexpr std::uint32_t kHeaderSizeValue = AnalyzeHeaderSize;
constexpr std::int32_t kDatatypeIndex = 18;
constexpr std::int32_t kOrientIndex = 41;
// GetFieldText picks the fields that carry a meaning by these row numbers; a row inserted before
// them in the catalogue stops the build here.
static_assert(AnalyzeMetaData[kDatatypeIndex].Name == "dim.datatype");
static_assert(AnalyzeMetaData[kOrientIndex].Name == "hist.orient");

// Assembles `size` bytes (1 to 4) starting at `at` in the given byte order.
std::uint32_t ReadUnsigned(const THeaderBytes& bytes, std::int32_t at, std::int32_t size,
                           TMemoryLayout layout) {
    std::uint32_t value = 0;
    for (std::int32_t i = 0; i < size; ++i) {
        // The most significant byte is taken first: 5C 01 00 00 gives 0x15C = 348 read from the
        // last byte back, and 0x5C010000 read forwards.
        const std::int32_t place = layout == TMemoryLayout::BigEndian ? i : size - 1 - i;
        value = (value << 8) | bytes[static_cast<std::size_t>(at + place)];
    }
    return value;
}

// A field filled to its last byte has no terminator, so Count bounds the text as well as the first
// zero byte.
std::string CharText(const THeaderBytes& bytes, const TAnalyzeMetaDataRec& row) {
    std::string text;
    for (std::int32_t i = 0; i < row.Count; ++i) {
        const std::uint8_t byte = bytes[static_cast<std::size_t>(row.Offset + i)];
        if (byte == 0) break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

// Without a byte order the bytes are shown as they lie in the file: "5C 01 00 00".
std::string HexBytesText(const THeaderBytes& bytes, const TAnalyzeMetaDataRec& row) {
    constexpr std::string_view kHexDigits = "0123456789ABCDEF";
    std::string text;
    const std::int32_t size = FieldByteSize(row);
    for (std::int32_t i = 0; i < size; ++i) {
        const std::uint8_t byte = bytes[static_cast<std::size_t>(row.Offset + i)];
        if (i > 0) text.push_back(' ');
        text.push_back(kHexDigits[byte >> 4]);
        text.push_back(kHexDigits[byte & 0x0F]);
    }
    return text;
}

std::string NumberText(TAnalyzeValueType type, std::uint32_t bits) {
    if (type == TAnalyzeValueType::Single) return FormatSingle(bits);
    return std::to_string(FieldIntegerValue(type, bits));
}

std::string_view DatatypeMeaning(std::int32_t code) {
    std::string_view meaning = "Unknown datatype";
    for (const auto& entry : AnalyzeDataTypes)
        if (entry.Code == code) meaning = entry.Name;
    return meaning;
}

std::string_view OrientMeaning(std::uint32_t orient) {
    // The value is unsigned, so the upper bound alone keeps the index inside the table.
    return orient < AnalyzeOrientNames.size() ? AnalyzeOrientNames[orient] : "Unknown orientation";
}

std::string WithMeaning(std::string number, std::string_view meaning) {
    return number.append(" = ").append(meaning);
}

}  // namespace

TMemoryLayout DetectLayout(const THeaderBytes& bytes) {
    if (ReadUnsigned(bytes, 0, 4, TMemoryLayout::LilEndian) == kHeaderSizeValue)
        return TMemoryLayout::LilEndian;
    if (ReadUnsigned(bytes, 0, 4, TMemoryLayout::BigEndian) == kHeaderSizeValue)
        return TMemoryLayout::BigEndian;
    return TMemoryLayout::None;
}

void TAnalyzeHeaderLoader::Clear() {
    Status = TLoadStatus::None;
    FilePath.clear();
    FileDir.clear();
    FileName.clear();
    FileSize = 0;
    HeaderBytes.fill(0);
}

// `path` must not refer to this loader's own FilePath, FileDir or FileName, since Clear empties
// them before the path is used.
void TAnalyzeHeaderLoader::LoadFromFile(const std::string& path) {
    Clear();
    try {
        LoadFromFileUnguarded(path);
    } catch (...) {
        // The outcome is whatever the fields reached; Status tells the caller.
    }
}

void TAnalyzeHeaderLoader::LoadFromFileUnguarded(const std::string& path) {
    FilePath = path;
    FileDir = PathDirPart(path, HostPathStyle);
    FileName = PathNamePart(path, HostPathStyle);

    HeaderFile file(path);
    // A file that cannot be measured leaves Status at None and FileSize at 0, which tells it apart
    // from one that was measured and refused.
    if (!file.Measured()) return;
    FileSize = file.Size();
    // Set ahead of the checks, so that every early return or exception from here on reports Error;
    // only a recognised byte order turns it into OK.
    Status = TLoadStatus::Error;
    if (!file.IsRegular() || FileSize != AnalyzeHeaderSize) return;
    if (!file.ReadExactly(HeaderBytes.data(), HeaderBytes.size())) return;

    Layout = DetectLayout(HeaderBytes);
    if (Layout != TMemoryLayout::None) Status = TLoadStatus::OK;
}

std::int64_t FieldIntegerValue(TAnalyzeValueType type, std::uint32_t bits) {
    switch (type) {
        case TAnalyzeValueType::Int16:
            // The narrowing cast restores the sign: 0xFFFF becomes -1. A one-byte field takes the
            // default branch and stays 0 to 255.
            return static_cast<std::int16_t>(bits);
        case TAnalyzeValueType::Int32:
            return static_cast<std::int32_t>(bits);
        default:
            return bits;
    }
}

std::optional<std::uint32_t> TAnalyzeHeaderLoader::GetFieldBits(std::int32_t index) const {
    if (index < 0 || index >= AnalyzeFieldCount) return std::nullopt;
    const TAnalyzeMetaDataRec& row = AnalyzeMetaData[static_cast<std::size_t>(index)];
    if (row.ValueType == TAnalyzeValueType::Char) return std::nullopt;
    const std::int32_t size = FieldByteSize(row);
    // A single byte reads the same in either order, so it still has a value when the layout is
    // None.
    if (size > 1 && Layout == TMemoryLayout::None) return std::nullopt;
    return ReadUnsigned(HeaderBytes, row.Offset, size, Layout);
}

std::string TAnalyzeHeaderLoader::GetFieldText(std::int32_t index) const {
    if (index < 0 || index >= AnalyzeFieldCount) return "???";
    const TAnalyzeMetaDataRec& row = AnalyzeMetaData[static_cast<std::size_t>(index)];
    if (row.ValueType == TAnalyzeValueType::Char) return CharText(HeaderBytes, row);
    const std::optional<std::uint32_t> bits = GetFieldBits(index);
    // With the index checked and char fields already returned, no bits can only mean a multi-byte
    // number without a byte order.
    if (!bits) return HexBytesText(HeaderBytes, row);

    std::string number = NumberText(row.ValueType, *bits);
    if (index == kDatatypeIndex)
        return WithMeaning(
            std::move(number),
            DatatypeMeaning(static_cast<std::int32_t>(FieldIntegerValue(row.ValueType, *bits))));
    if (index == kOrientIndex) return WithMeaning(std::move(number), OrientMeaning(*bits));
    return number;
}
