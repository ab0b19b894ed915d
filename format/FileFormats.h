#pragma once
// What a header file's content is, by its first bytes: Analyze 7.5, a NIfTI-1 pair header or
// single file, or NIfTI-2; and the sizes that NIfTI-1 adds past the 348 bytes of the header.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "AnalyzeCatalogue.h"
#include "NiftiCatalogue.h"

// What the content's first bytes say the file is. Analyze is every file that is none of the
// others, a header or not.
enum class TFileFormat : std::uint8_t { Analyze, Nifti1Pair, Nifti1Single, Nifti2 };

inline constexpr std::array<std::string_view, 4> FileFormatNames{"analyze", "nifti1-pair",
                                                                 "nifti1-single", "nifti2"};

constexpr std::string_view FileFormatName(TFileFormat format) {
    return FileFormatNames[static_cast<std::size_t>(format)];
}

// A NIfTI-1 header is followed by 4 bytes whose first says whether extensions follow; a single
// file is at least that long.
inline constexpr std::int32_t NiftiExtenderSize = 4;
inline constexpr std::int32_t NiftiExtendedSize = AnalyzeHeaderSize + NiftiExtenderSize;

using TNiftiExtender = std::array<std::uint8_t, NiftiExtenderSize>;

// A NIfTI-1 pair header's extensions, followed from byte 352 by the size that starts each
// (esize: at least 16 and a multiple of 16, in the header's byte order).
inline constexpr std::int64_t NiftiExtensionUnit = 16;

// The format that a content's first bytes (zero past its end) and its size in bytes tell: NIfTI-2
// by its sizeof_hdr of 540 in either byte order, single-file NIfTI-1 by "n+1" in a content of 352
// bytes or more, a NIfTI-1 pair header by "ni1".
TFileFormat FormatOf(const THeaderBytes& first, std::int64_t contentBytes);

// Bytes 344-347, where a NIfTI-1 header keeps its magic.
std::string_view NiftiMagicOf(const THeaderBytes& header);

// True when the first 4 bytes read 540 in either byte order: a NIfTI-2 header's size.
bool SizeofHdrSaysNifti2(std::span<const std::uint8_t> header);

// Where a NIfTI header's magic says its voxels lie: beside it in a file of their own (ni1, ni2),
// after it in the same file (n+1, n+2), or nothing, for any other bytes there.
enum class TMagicSays : std::uint8_t { None, Pair, Single };

TMagicSays Nifti1MagicSays(const THeaderBytes& header);
TMagicSays Nifti2MagicSays(const TNifti2HeaderBytes& header);
