#pragma once
// The header model: the field catalogue, the loader of one header file, each field decoded into
// a value, and the display text of each value. Standard library only, shared by the viewer and
// the command line.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "AnalyzeCatalogue.h"
#include "HeaderFile.h"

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
// doubles as their shortest round-trip decimal ("0.1", "-0", "1e+300", "nan", "inf"),
// unknown byte order as hexadecimal bytes ("5C 01 00 00"), and for a field with a meaning the
// number, " = " and the meaning ("16 = Float-32").
void AppendFieldText(std::string& out, const TAnalyzeMetaDataRec& row, const TFieldValue& value);
std::string FieldText(const TAnalyzeMetaDataRec& row, const TFieldValue& value);

// The name that a datatype code or an orientation byte stands for; for NIfTI's packed fields
// (xyzt_units, dim_info) what each part stands for ("mm, sec", "freq 1, phase 2, slice 3").
std::string MeaningText(TValueMeaning meaning, std::int64_t value);

// Which files a load takes for a header: the one switch between what the viewer shows and what
// the command line reads.
enum class TAcceptance : std::uint8_t {
    // Exactly 348 bytes as stored, as the viewer has always shown them: a .nii, a compressed
    // file or a header with extensions is no header here.
    StoredHeader,
    // The first 348 bytes of what the file holds, gzip data inflated: an Analyze header of
    // exactly 348 bytes, a NIfTI-1 pair header of 348 or of 352 and more, a single-file
    // NIfTI-1 image. NIfTI-2 is recognised and refused.
    HeaderFirst,
    // HeaderFirst, and a NIfTI-2 header too, by its 540 bytes: what --nifti and --check take.
    NiftiHeaderFirst,
};

// Faults of a file that was read whole but is no header this program reads, as error codes of
// their own: "a NIfTI-2 header, which this program does not read".
enum class TLoadError { Nifti2 = 1 };

std::error_code MakeErrorCode(TLoadError error);

// Holds one header file at a time. A load never throws: its outcome is left in Status.
// HeaderBytes stay exactly as read; byte order is applied where a value is read out of them.
class TAnalyzeHeaderLoader {
public:
    TLoadStatus Status = TLoadStatus::None;
    std::string FilePath;
    std::string FileDir;
    std::string FileName;
    // The file's size as stored; for a stream, as many bytes as were taken from it, and
    // FileSizeAtLeast when it held more.
    std::int64_t FileSize = 0;
    bool FileSizeAtLeast = false;
    // Set only by a load that read a header; any other load leaves the previous value.
    TMemoryLayout Layout = TMemoryLayout::None;
    THeaderBytes HeaderBytes{};
    // What the path named, and why it could not be opened or read.
    TPathKind PathKind = TPathKind::Unopened;
    std::error_code ReadError;
    // What the file holds, as the read found it: its format, whether it was compressed, and its
    // size once decompressed (FileSize for an uncompressed file).
    TFileFormat Format = TFileFormat::Analyze;
    bool Compressed = false;
    TByteCount ContentSize;
    // Why Status is Error when something can say: the read's error, or a format refused.
    std::error_code LoadError;
    // What the last load took for a header.
    TAcceptance Acceptance = TAcceptance::StoredHeader;
    // A NIfTI-2 header that a NiftiHeaderFirst load took, whole; HeaderBytes hold its first 348.
    TNifti2HeaderBytes Nifti2Bytes{};

    TAnalyzeHeaderLoader() { Clear(); }

    void Clear();
    // Records `path` and its directory and name parts.
    void SetPath(const std::string& path);
    void LoadFromFile(const std::string& path);
    // Takes the outcome of a read done elsewhere (another thread, standard input) for `path`.
    void LoadFromRead(const std::string& path, const THeaderRead& read,
                      TAcceptance acceptance = TAcceptance::StoredHeader);
    // The display text of catalogue field `index`; "???" outside 0 to 60.
    std::string GetFieldText(std::int32_t index) const;
    // Field `index` decoded in the loaded byte order; index must lie in 0 to 60.
    TFieldValue GetFieldValue(std::int32_t index) const;
    TFieldValues GetFieldValues() const { return DecodeFields(HeaderBytes, Layout); }
};

// The one process-wide loader, created at start-up and never destroyed.
extern TAnalyzeHeaderLoader* AnalyzeHeaderLoader;
