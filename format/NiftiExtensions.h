#pragma once
// What lies between a NIfTI header's extension flag and its voxels (a single file's vox_offset,
// or the end of a pair's header file): extensions one after the other, each its esize (all of
// its bytes, a multiple of 16 from 16 up), its ecode and esize - 8 bytes of content, both numbers
// in the header's byte order. The ecodes are a code table; the area is parsed from its bytes
// alone, so that whatever lists extensions and whatever judges them read them alike.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "FieldValues.h"
#include "FileFormats.h"

struct TNiftiExtensionCode {
    std::int32_t Code;
    std::string_view Name;
};

// The ecodes that are assigned, by the names that readers know them by.
inline constexpr std::array<TNiftiExtensionCode, 22> NiftiExtensionCodes{{
    {0, "ignore"},         {2, "dicom"},
    {4, "afni"},           {6, "comment"},
    {8, "xcede"},          {10, "jimdiminfo"},
    {12, "workflow_fwds"}, {14, "freesurfer"},
    {16, "pypickle"},      {18, "mind_ident"},
    {20, "b_value"},       {22, "spherical_direction"},
    {24, "dt_component"},  {26, "shc_degreeorder"},
    {28, "voxbo"},         {30, "caret"},
    {32, "cifti"},         {34, "variable_frame_timing"},
    {38, "eval"},          {40, "matlab"},
    {42, "quantiphyse"},   {44, "mrs"},
}};

inline constexpr std::int32_t NiftiAfniCode = 4;
inline constexpr std::int32_t NiftiCommentCode = 6;
inline constexpr std::int32_t NiftiCiftiCode = 32;
inline constexpr std::int32_t NiftiMrsCode = 44;

// The name of an assigned ecode; empty for any other.
constexpr std::string_view NiftiExtensionName(std::int32_t code) {
    for (const TNiftiExtensionCode& row : NiftiExtensionCodes)
        if (row.Code == code) return row.Name;
    return {};
}

// The ecodes whose content is text by definition: AFNI's XML, comments, CIFTI-2's XML.
constexpr bool IsTextExtensionCode(std::int32_t code) {
    return code == NiftiAfniCode || code == NiftiCommentCode || code == NiftiCiftiCode;
}

// An esize and ecode before each content.
inline constexpr std::int32_t NiftiExtensionHeadSize = 8;

// The area is read no further than this, however far vox_offset lies: real extensions (CIFTI-2's
// XML of a dense file, a few MiB) are far smaller, and memory stays bounded on any input.
inline constexpr std::int64_t NiftiExtensionAreaLimit = std::int64_t{64} << 20;

// Where a header's extension area lies, as its header says.
struct TExtensionAreaBounds {
    std::int64_t Start = NiftiExtendedSize;  // after the header and its extension flag
    // Where it ends: a single file's vox_offset (at least Start), nothing for a pair header,
    // whose area ends with its file.
    std::optional<std::int64_t> End;
};

// The bounds of the area of a NIfTI header (`nifti2`: its 540 bytes, whose vox_offset is an
// int64; else NIfTI-1's, a single) in `layout`; `single`: its voxels follow it. A vox_offset that
// is not finite, negative or below Start leaves no room.
TExtensionAreaBounds ExtensionAreaBounds(std::span<const std::uint8_t> header, bool nifti2,
                                         bool single, TMemoryLayout layout);

// The bytes of one header's extension area, as a read found them.
struct TExtensionArea {
    bool Read = false;  // the read went past the header for them
    TNiftiExtender Flag{};
    TExtensionAreaBounds Bounds;
    std::vector<std::uint8_t> Bytes;  // from Bounds.Start on
    // Bytes ends before Bounds.End: the file is shorter, or the area is longer than
    // NiftiExtensionAreaLimit (Capped; for a pair header, only then), and no more was read. A
    // pair header's area is read up to the head of an extension whose esize is below 8, the
    // last thing that its parse looks at.
    bool Short = false;
    bool Capped = false;
};

struct TNiftiExtension {
    std::int32_t Index = 0;   // from 0, in file order
    std::int64_t Offset = 0;  // of its esize, in the file's content
    std::int32_t Esize = 0;
    std::int32_t Ecode = 0;
    // Its content as far as the area holds it (fewer than esize - 8 bytes when it runs past the
    // area's end), viewing the bytes that were parsed.
    std::span<const std::uint8_t> Content;
    bool Whole = true;  // all esize - 8 bytes of its content are there
};

// What keeps an area from being what its header says.
enum class TExtensionFault : std::uint8_t {
    NoRoom,    // the flag is set, and the area has no byte
    Size,      // esize below 16 or not a multiple of 16 (parsing stops below 8)
    Overrun,   // an extension runs past the area's end
    Trailing,  // bytes after the last extension that are not zero
    Unread,    // an extension goes on past the bytes read (a short file, or the limit)
};

struct TExtensionProblem {
    TExtensionFault Fault = TExtensionFault::Size;
    std::int64_t Offset = 0;            // where: the extension's esize, or the first odd byte
    std::optional<std::int32_t> Index;  // the extension concerned
    std::int64_t Value = 0;  // Size: the esize; Overrun: the bytes past the end; Trailing: count
};

struct TNiftiExtensionList {
    std::vector<TNiftiExtension> Extensions;
    std::vector<TExtensionProblem> Problems;

    std::size_t Count() const { return Extensions.size(); }
};

// The extensions of `area` (its header's byte order `layout`), in file order, and the problems
// found on the way; none when the flag is 0. Parsing goes on past an esize that is not a multiple
// of 16 as readers do, and stops where no esize of 8 or more can be read. The list views
// area.Bytes.
TNiftiExtensionList ParseNiftiExtensions(const TExtensionArea& area, TMemoryLayout layout);

// The content without the zero bytes that pad it to a multiple of 16.
std::string_view ContentText(std::span<const std::uint8_t> content);
