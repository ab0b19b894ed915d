#pragma once
// The header model: the field catalogue, the loader of one header file, each field decoded into
// a value, and the display text of each value. Standard library only, shared by the viewer and
// the command line.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "AnalyzeCatalogue.h"
#include "FieldValues.h"
#include "HeaderFile.h"

enum class TLoadStatus : std::uint8_t { None, Error, OK };
inline constexpr std::array<const char*, 3> LoadStatusNames{"None", "Error", "OK"};

constexpr const char* LoadStatusName(TLoadStatus status) {
    return LoadStatusNames[static_cast<std::size_t>(status)];
}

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

// Where one part of a header file lies in its content (inflated, for a compressed file).
struct TFilePart {
    bool Present = false;
    std::int64_t Offset = 0;
    // Nothing where the part runs to the end of a content whose size is not known (a stream).
    std::optional<std::int64_t> Size;

    bool operator==(const TFilePart&) const = default;
};

// The parts of a loaded header's file, for whatever lists them: the header (348 or 540 bytes),
// the 4 bytes of the extension flag after a NIfTI header, the extension area after them (up to
// a single file's vox_offset, or the end of a pair header's file) whatever the flag says, and a
// single file's voxels, from the end of that area to the end of the content. A pair header's
// voxels lie in its image file, and an Analyze header's file holds the header alone.
struct TFileParts {
    TFilePart Header;
    TFilePart Extender;
    TFilePart ExtensionArea;
    TFilePart Voxels;
};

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
    // The 4 bytes after a NIfTI header (348-351, NIfTI-2's 540-543) when the content holds them:
    // whether extensions follow.
    bool ExtenderRead = false;
    TNiftiExtender Extender{};
    // Where the parts lie, for a header that loaded; every part absent otherwise.
    TFileParts Parts;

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
