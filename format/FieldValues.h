#pragma once
// A header's fields as values: the byte order in which a header reads, each field decoded once
// from the bytes as they were read (byte order applied here, never by rewriting them), and the
// text each value shows. The same value serves the viewer's grid, the command line's texts and
// JSON, the checks, the comparison of headers and the edits.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "AnalyzeCatalogue.h"

enum class TMemoryLayout : std::uint8_t { None, LilEndian, BigEndian };

inline constexpr std::array<const char*, 3> MemoryLayoutNames{"None", "LilEndian", "BigEndian"};

constexpr const char* MemoryLayoutName(TMemoryLayout layout) {
    return MemoryLayoutNames[static_cast<std::size_t>(layout)];
}

// The byte order in which "key.sizeof_hdr" reads 348, little-endian tried first; None when
// neither does.
TMemoryLayout DetectLayout(const THeaderBytes& bytes);
// The same for a NIfTI-2 header, whose sizeof_hdr reads 540.
TMemoryLayout DetectNifti2Layout(std::span<const std::uint8_t> bytes);

// The opposite byte order; None stays None.
TMemoryLayout SwappedLayout(TMemoryLayout layout);

// Assembles `size` bytes (1 to 4) starting at `at` in the given byte order.
std::uint32_t ReadUnsigned(std::span<const std::uint8_t> bytes, std::int32_t at, std::int32_t size,
                           TMemoryLayout layout);
// The same for 1 to 8 bytes: NIfTI-2's int64s and doubles.
std::uint64_t ReadUnsigned64(std::span<const std::uint8_t> bytes, std::int32_t at,
                             std::int32_t size, TMemoryLayout layout);
// Stores the low `size` bytes (1 to 8) of `value` starting at `at`, as ReadUnsigned reads them.
void WriteUnsigned(std::span<std::uint8_t> bytes, std::int32_t at, std::int32_t size,
                   TMemoryLayout layout, std::uint64_t value);

enum class TFieldValueKind : std::uint8_t {
    Chars,    // a char field: its bytes up to the first zero byte
    Integer,  // int8 (0 to 255), int16, int32 or int64 (signed)
    Single,   // an IEEE 754 single, kept as its bits
    Bytes,    // a multi-byte number while no byte order is known: its bytes in file order
    Double,   // an IEEE 754 double (NIfTI-2), kept as its bits
};

// One field decoded once; the display text, the JSON number, the checks and the comparison of
// headers all read it. Bytes views the header bytes it was decoded from.
struct TFieldValue {
    TFieldValueKind Kind = TFieldValueKind::Bytes;
    std::int64_t Integer = 0;
    std::uint64_t Bits = 0;  // the single's or double's bits, or the integer's as assembled
    std::string_view Bytes;

    bool IsNumber() const {
        return Kind == TFieldValueKind::Integer || Kind == TFieldValueKind::Single ||
               Kind == TFieldValueKind::Double;
    }
    float Single() const;
    double Double() const;
    // A number as a double: an integer converted, a single widened exactly.
    double Real() const;
};

using TFieldValues = std::array<TFieldValue, AnalyzeFieldCount>;

// `bytes` hold at least the catalogue's header that `row` belongs to.
TFieldValue DecodeField(std::span<const std::uint8_t> bytes, TMemoryLayout layout,
                        const TAnalyzeMetaDataRec& row);
TFieldValues DecodeFields(const THeaderBytes& bytes, TMemoryLayout layout);

// The text a field shows: char bytes unchanged, integers in decimal, singles by FormatSingle,
// doubles by DecimalText ("0.1", "-0", "1e+300", "NaN", "+Inf"),
// unknown byte order as hexadecimal bytes ("5C 01 00 00"), and for a field with a meaning the
// number, " = " and the meaning ("16 = Float-32").
void AppendFieldText(std::string& out, const TAnalyzeMetaDataRec& row, const TFieldValue& value);
std::string FieldText(const TAnalyzeMetaDataRec& row, const TFieldValue& value);

// The name that a datatype code or an orientation byte stands for; for NIfTI's packed fields
// (xyzt_units, dim_info) what each part stands for ("mm, sec", "freq 1, phase 2, slice 3").
std::string MeaningText(TValueMeaning meaning, std::int64_t value);
