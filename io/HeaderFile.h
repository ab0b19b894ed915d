#pragma once
// Reading a candidate header file, once, from whatever source opened it (ByteSource.h): the open
// tells what the location names, and only a regular file is read. The outcome is plain data, so
// that it can be produced on one thread and loaded on another.
//
// A file is seen twice: as stored (its size on disk and its first 348 bytes, which is all the
// viewer goes by) and as what it holds (the same bytes, or gzip data inflated), whose first bytes
// tell the format and whose size the command line's loads and checks go by.

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "AnalyzeCatalogue.h"
#include "ByteSource.h"
#include "ContentReader.h"
#include "FileFormats.h"
#include "NiftiCatalogue.h"
#include "NiftiExtensions.h"

// What the path named, as far as one open could tell.
enum class TPathKind : std::uint8_t {
    Unopened,   // the open failed; the error says why
    Directory,  // opened, but a directory
    Special,    // opened, but a FIFO, a device or another file that is not regular
    Regular,
};

struct TExtensionWalk {
    bool Walked = false;                   // the content was read to its end for them
    std::int64_t End = NiftiExtendedSize;  // where the last extension that fits ends
    std::int32_t Count = 0;                // extensions that fit
    // The esize found at End that does not fit (too small, not a multiple of 16, or past the
    // content's end); none when the content ends at End or fewer than 8 bytes follow it.
    std::optional<std::int64_t> StopSize;
};

// How far a read goes. Header: as far as the header and its extension flag need. Extensions: on
// to the end of a NIfTI header's extension area when its flag is set (a single file's
// vox_offset; a pair header's extensions one by one, up to one whose esize is below 8 or the
// file's end; no further than NiftiExtensionAreaLimit), for what lists or judges extensions.
// Whole: the extension area too, and on to the content's end where the checks need it, for a
// compressed file's exact size (and its CRC checked) and a pair header's extensions; a stream no
// further than the extension area, since nothing bounds what may follow a header there.
// WholeButVoxels: as Whole, except that a compressed single file is not inflated past its
// extension area, for a reader that inflates its voxels anyway and measures the content on the
// way (its ContentSize then stays "at least").
// WholeByTrailer: as Whole, except that a compressed file that may be a single-file image, and
// whose end can be reached (not a stream), is not inflated past its extension area: its gzip
// trailer's size is read instead (TrailerSize), for a check that inflates the content only when
// that size disagrees with the one the header describes.
enum class TReadExtent : std::uint8_t { Header, Extensions, Whole, WholeButVoxels, WholeByTrailer };

// What a read found, but for a NIfTI header's extension area: plain bytes, so that a survey of a
// dataset can keep many reads packed small.
struct THeaderReadFacts {
    TPathKind Kind = TPathKind::Unopened;
    // A Directory or Special one's kind in words ("a folder", "a FIFO"), as NotRegularFileText
    // says it; empty when the source does not tell.
    std::string_view NotRegular;
    // Why the open or the read failed: the system's error, or a compressed data fault.
    std::error_code Error;

    // ---- as stored
    // In bytes: a file's size, or as many as were taken from a stream, which may hold more.
    TByteCount Size;
    bool Complete = false;  // exactly 348 bytes as stored, and all of them were read
    // A longer file's first 348 bytes were read: they tell a single-file NIfTI-1 image, whose
    // header comes first, from any other file. Never a header to load as stored.
    bool PrefixRead = false;
    THeaderBytes Bytes{};  // all zero unless Complete or PrefixRead

    // ---- what the file holds: gzip data inflated, any other file as stored
    bool Compressed = false;
    TFileFormat Format = TFileFormat::Analyze;
    // The content's size: exact for an uncompressed file; for compressed data or a stream, at
    // least 353 bytes once reading stopped there (348 for the header, 4 for the extension flag,
    // 1 to know that more follows; NIfTI-2: 545), unless a Whole read went on to the end.
    TByteCount ContentSize;
    bool HeaderRead = false;  // the content reaches 348 bytes, and Header holds them
    THeaderBytes Header{};    // all zero unless HeaderRead
    // The extension flag after the header: bytes 348-351 of the content when it reaches 352, or a
    // NIfTI-2 header's 540-543 when it reaches 544.
    TNiftiExtender Extender{};
    // A NIfTI-2 header's 540 bytes and its flag, read on only for a content whose sizeof_hdr says
    // NIfTI-2.
    bool Nifti2Read = false;
    TNifti2HeaderBytes Nifti2Header{};  // all zero unless Nifti2Read
    TExtensionWalk Extensions;          // only a Whole read of a NIfTI-1 pair header walks them
    // The last 4 bytes of a compressed file, which a WholeByTrailer read took in place of the
    // content's end: the gzip trailer's ISIZE, the size modulo 2^32 of the last member's data,
    // which is the content's size only for a single member with nothing stored after it.
    std::optional<std::uint32_t> TrailerSize;
};

struct THeaderRead : THeaderReadFacts {
    // A NIfTI header's extension area, read by any but a Header read when its flag is set.
    TExtensionArea ExtensionArea;
    // Why the open or the read failed in the source's own words where it has no error of the
    // system's (a remote file's reason, content an annex never fetched); empty otherwise.
    std::string ErrorText;
    // The file's first stored bytes as the read took them, kept by a WholeButVoxels read of a
    // file (not a stream) for the read of its voxels, which then takes them from here rather
    // than from the file again.
    std::vector<std::uint8_t> StoredLead;
};

// Reads an opened file's first bytes, no further than `extent` needs, and tells what its open
// found: a Regular file is read (a stream, whose size is not known, at most 353 bytes of content
// for a header, so that an endless stream is never read to its end), the others are named by
// their kind. A failed read keeps the source's error. Never throws.
THeaderRead ReadHeader(TSourceFile& file, TReadExtent extent = TReadExtent::Header);

// The same for a local path, opened through LocalSource.
THeaderRead ReadHeaderFile(const std::string& path, TReadExtent extent = TReadExtent::Header);

// Why a read failed, as a diagnostic says it: the source's words, or the error's message.
std::string ReadFailureText(const THeaderRead& read);

// True when the open failed because there is nothing at the path (no such file, a link to
// nothing or in a loop, a name too long), as opposed to something there that cannot be opened.
bool NamesNothing(const THeaderRead& read);
