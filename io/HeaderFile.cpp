#include "HeaderFile.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

#include "ByteSource.h"
#include "FieldValues.h"
#include "Posix.h"

namespace {

// The header, the extension flag after it, and one byte to know whether more follows.
constexpr std::size_t kHeaderContent = NiftiExtendedSize + 1;
// A NIfTI-2 header, its extension flag, and one byte more for the same reason.
constexpr std::size_t kNifti2Content = Nifti2HeaderSize + NiftiExtenderSize + 1;
constexpr std::size_t kNifti2Extended = Nifti2HeaderSize + NiftiExtenderSize;
// The extension area is read in steps that double from this, so that what it takes in memory
// follows what the content holds, not what vox_offset claims.
constexpr std::size_t kAreaStep = 64 * 1024;
// A file's first read: the header as stored, or the gzip data it inflates from, in one call.
constexpr std::size_t kFileLead = 4096;
// A stream gives no more than the header needs before it is known to be compressed.
constexpr std::size_t kStreamLead = kHeaderContent;
constexpr std::size_t kInputChunk = 4096;

constexpr std::int64_t kExtensionStart = 8;  // esize and ecode

// What was stored: the first 348 bytes count only when the whole of them was read, and they are
// a header as stored only at exactly 348 bytes.
void SettleStoredBytes(THeaderRead& read, std::span<const std::uint8_t> lead) {
    const bool whole = lead.size() >= read.Bytes.size() && read.Size.Bytes >= AnalyzeHeaderSize;
    read.Complete = whole && read.Size == TByteCount{AnalyzeHeaderSize, false};
    read.PrefixRead = whole && read.Size.Bytes > AnalyzeHeaderSize;
    if (whole) std::copy_n(lead.begin(), read.Bytes.size(), read.Bytes.begin());
}

// What the first content bytes hold; a read that failed keeps none of them.
void SettleContentBytes(THeaderRead& read, std::span<const std::uint8_t> first) {
    read.Nifti2Header = {};
    read.Nifti2Read = !read.Error && first.size() >= read.Nifti2Header.size();
    if (read.Nifti2Read)
        std::copy_n(first.begin(), read.Nifti2Header.size(), read.Nifti2Header.begin());
    THeaderBytes padded{};
    std::copy_n(first.begin(), std::min(first.size(), padded.size()), padded.begin());
    read.Format = read.Error ? TFileFormat::Analyze : FormatOf(padded, read.ContentSize.Bytes);
    read.HeaderRead = !read.Error && first.size() >= read.Header.size();
    read.Header = read.HeaderRead ? padded : THeaderBytes{};
    read.Extender = {};
    const bool nifti2 = read.Format == TFileFormat::Nifti2;
    const std::size_t flagAt = nifti2 ? Nifti2HeaderSize : AnalyzeHeaderSize;
    if (!read.Error && first.size() >= flagAt + read.Extender.size())
        std::copy_n(first.begin() + static_cast<std::ptrdiff_t>(flagAt), read.Extender.size(),
                    read.Extender.begin());
    read.ExtensionArea = {};
}

// The header's bounds of its extension area, for a NIfTI header that reads in a byte order;
// nothing for any other content.
std::optional<TExtensionAreaBounds> AreaBoundsOf(const THeaderRead& read,
                                                 std::span<const std::uint8_t> first) {
    if (read.Format == TFileFormat::Nifti2) {
        if (!read.Nifti2Read) return std::nullopt;
        const TMemoryLayout layout = DetectNifti2Layout(read.Nifti2Header);
        const TNiftiMagic magic = Nifti2MagicOf(read.Nifti2Header);
        if (layout == TMemoryLayout::None || first.size() < kNifti2Extended ||
            magic == TNiftiMagic::None)
            return std::nullopt;
        return ExtensionAreaBounds(read.Nifti2Header, true, magic == TNiftiMagic::Single, layout);
    }
    if (read.Format != TFileFormat::Nifti1Pair && read.Format != TFileFormat::Nifti1Single)
        return std::nullopt;
    const TMemoryLayout layout = DetectLayout(read.Header);
    if (!read.HeaderRead || layout == TMemoryLayout::None || first.size() < NiftiExtendedSize)
        return std::nullopt;
    return ExtensionAreaBounds(read.Header, false, read.Format == TFileFormat::Nifti1Single,
                               layout);
}

// Reads on until `bytes` holds `until` bytes or the content ends: false when it ended first.
bool ReadUntil(TContentReader& content, std::vector<std::uint8_t>& bytes, std::size_t until,
               std::int64_t& at) {
    for (std::size_t step = kAreaStep; bytes.size() < until; step *= 2) {
        const std::size_t held = bytes.size();
        const std::size_t wanted = std::min(until, held + step);
        bytes.resize(wanted);
        const std::size_t got = content.Read(std::span(bytes).subspan(held));
        at += static_cast<std::int64_t>(got);
        bytes.resize(held + got);
        if (held + got < wanted) return false;
    }
    return true;
}

// A pair header's area ends only with its file, which a stream may never reach: it is read
// extension by extension, and no further than the head of one whose esize is below 8, after
// which no extension can be found (the walk of the size rule goes on from there).
void ReadPairArea(TContentReader& content, TMemoryLayout layout, TExtensionArea& area,
                  std::int64_t& at) {
    std::vector<std::uint8_t>& bytes = area.Bytes;
    constexpr auto kLimit = static_cast<std::size_t>(NiftiExtensionAreaLimit);
    for (std::size_t next = 0;;) {
        const std::size_t head = next + NiftiExtensionHeadSize;
        if (head > kLimit) {
            area.Capped = true;
            break;
        }
        if (!ReadUntil(content, bytes, head, at)) break;
        const auto esize = static_cast<std::int32_t>(
            ReadUnsigned(bytes, static_cast<std::int32_t>(next), 4, layout));
        if (esize < NiftiExtensionHeadSize) break;
        next += static_cast<std::size_t>(esize);
        if (next > kLimit) {
            area.Capped = ReadUntil(content, bytes, kLimit, at);
            break;
        }
        if (!ReadUntil(content, bytes, next, at)) break;
    }
    area.Short = area.Capped;
}

// Reads a NIfTI header's extension area when its flag is set: the content bytes from the flag's
// end, of which `first` holds some already, to vox_offset (a pair header: see ReadPairArea), and
// no further than NiftiExtensionAreaLimit.
void ReadExtensionArea(TContentReader& content, std::span<const std::uint8_t> first,
                       THeaderRead& read, std::int64_t& at) {
    const auto bounds = AreaBoundsOf(read, first);
    if (!bounds) return;
    TExtensionArea& area = read.ExtensionArea;
    area.Read = true;
    area.Flag = read.Extender;
    area.Bounds = *bounds;
    if (area.Flag[0] == 0) return;
    const auto carried =
        first.subspan(std::min(first.size(), static_cast<std::size_t>(bounds->Start)));
    std::vector<std::uint8_t>& bytes = area.Bytes;
    if (!bounds->End) {
        bytes.assign(carried.begin(), carried.end());
        ReadPairArea(content,
                     read.Format == TFileFormat::Nifti2 ? DetectNifti2Layout(read.Nifti2Header)
                                                        : DetectLayout(read.Header),
                     area, at);
    } else {
        const std::int64_t wanted = *bounds->End - bounds->Start;
        const auto take = static_cast<std::size_t>(std::min(wanted, NiftiExtensionAreaLimit));
        bytes.assign(carried.begin(),
                     carried.begin() + static_cast<std::ptrdiff_t>(std::min(carried.size(), take)));
        ReadUntil(content, bytes, take, at);
        const auto held = static_cast<std::int64_t>(bytes.size());
        area.Capped = held == NiftiExtensionAreaLimit && wanted > NiftiExtensionAreaLimit;
        area.Short = held < wanted;
    }
    bytes.shrink_to_fit();
}

bool HasExtensions(const THeaderRead& read) {
    return read.Format == TFileFormat::Nifti1Pair && read.Extender[0] != 0 &&
           DetectLayout(read.Header) != TMemoryLayout::None;
}

// Follows the extensions from byte 352: first through `kept`, the content bytes from there that
// were read already, then on in the content; `at` is the position in the content and moves on
// with it.
TExtensionWalk WalkExtensions(TContentReader& content, std::span<const std::uint8_t> kept,
                              TMemoryLayout layout, std::int64_t& at) {
    TExtensionWalk walk;
    walk.Walked = true;
    for (;;) {
        std::array<std::uint8_t, kExtensionStart> start{};
        std::size_t have = std::min(kept.size(), start.size());
        std::copy_n(kept.begin(), have, start.begin());
        kept = kept.subspan(have);
        const std::size_t got = content.Read(std::span(start).subspan(have));
        at += static_cast<std::int64_t>(got);
        have += got;
        if (have < start.size()) return walk;
        const std::int64_t size = static_cast<std::int32_t>(ReadUnsigned(start, 0, 4, layout));
        if (size < NiftiExtensionUnit || size % NiftiExtensionUnit != 0) {
            walk.StopSize = size;
            return walk;
        }
        const std::int64_t rest = size - kExtensionStart;
        const auto inKept = static_cast<std::size_t>(
            std::min<std::int64_t>(rest, static_cast<std::int64_t>(kept.size())));
        kept = kept.subspan(inKept);
        const std::int64_t more = rest - static_cast<std::int64_t>(inKept);
        const std::int64_t skipped = more > 0 ? content.Skip(more) : 0;
        at += skipped;
        if (skipped < more) {
            walk.StopSize = size;
            return walk;
        }
        walk.End += size;
        ++walk.Count;
    }
}

// The gzip trailer's ISIZE, read from the stored end: nothing when it cannot be reached.
std::optional<std::uint32_t> TrailerSizeOf(TStoredBytes& stored) {
    std::array<std::uint8_t, 8> trailer{};  // CRC-32, then ISIZE, both little-endian
    std::error_code error;
    if (!stored.ReadTail(trailer, error)) return std::nullopt;
    return static_cast<std::uint32_t>(ReadUnsigned(trailer, 4, 4, TMemoryLayout::LilEndian));
}

// A content whose format may describe its voxels in the same file.
bool MayHoldVoxels(TFileFormat format) {
    return format == TFileFormat::Nifti1Single || format == TFileFormat::Nifti2;
}

// The read's content from the stored bytes; `fileSize` is a file's size, nullopt for a stream.
void ReadContent(TStoredBytes& stored, std::size_t leadSize, std::optional<std::int64_t> fileSize,
                 TReadExtent extent, THeaderRead& read) {
    TContentReader content(stored, leadSize, kInputChunk);
    std::array<std::uint8_t, kHeaderContent> lead{};
    const std::size_t leadTaken = std::min(content.Lead().size(), lead.size());
    std::copy_n(content.Lead().begin(), leadTaken, lead.begin());
    if (extent == TReadExtent::WholeButVoxels && fileSize)
        read.StoredLead.assign(content.Lead().begin(), content.Lead().end());

    std::array<std::uint8_t, kNifti2Content> first{};
    std::size_t got = content.Read(std::span(first).first(kHeaderContent));
    std::size_t wanted = kHeaderContent;
    // Only a NIfTI-2 header needs more than NIfTI-1's: any other read stops where it always did.
    if (got == kHeaderContent && !content.Error() && SizeofHdrSaysNifti2(first)) {
        got += content.Read(std::span(first).subspan(kHeaderContent));
        wanted = first.size();
    }
    read.Compressed = content.Compressed();
    read.Error = content.Error();
    const bool stoppedEarly = got == wanted && !read.Error;
    read.ContentSize = fileSize && !read.Compressed
                           ? TByteCount{*fileSize, false}
                           : TByteCount{static_cast<std::int64_t>(got), stoppedEarly};
    SettleContentBytes(read, std::span(first).first(got));

    if (extent != TReadExtent::Header && !read.Error) {
        std::int64_t at = static_cast<std::int64_t>(got);
        ReadExtensionArea(content, std::span(first).first(got), read, at);
        if (HasExtensions(read) && extent != TReadExtent::Extensions)
            read.Extensions =
                WalkExtensions(content, read.ExtensionArea.Bytes, DetectLayout(read.Header), at);
        // An uncompressed file's size is known without reading on; a stream is never read
        // past its header, since nothing bounds what may follow it.
        const bool voxelsMeasure =
            extent == TReadExtent::WholeButVoxels && read.Format == TFileFormat::Nifti1Single;
        if (extent == TReadExtent::WholeByTrailer && read.ContentSize.AtLeast && fileSize &&
            read.Compressed && MayHoldVoxels(read.Format) && !content.Error())
            read.TrailerSize = TrailerSizeOf(stored);
        if (read.ContentSize.AtLeast && fileSize && !voxelsMeasure && !read.TrailerSize &&
            extent != TReadExtent::Extensions) {
            at += content.Skip(std::numeric_limits<std::int64_t>::max());
            read.ContentSize = {at, false};
        }
        read.Error = content.Error();
        if (read.Error) SettleContentBytes(read, {});
    }

    read.Size = fileSize ? TByteCount{*fileSize, false}
                         : TByteCount{content.StoredTaken(), !content.StoredEnded()};
    SettleStoredBytes(read, std::span(lead).first(leadTaken));
}

TPathKind PathKindOf(TSourceKind kind) {
    switch (kind) {
        case TSourceKind::Regular:
            return TPathKind::Regular;
        case TSourceKind::Folder:
            return TPathKind::Directory;
        case TSourceKind::Special:
            return TPathKind::Special;
        case TSourceKind::Missing:
        case TSourceKind::AnnexedAbsent:
        case TSourceKind::Unreadable:
            break;
    }
    return TPathKind::Unopened;
}

}  // namespace

THeaderRead ReadHeader(TSourceFile& file, TReadExtent extent) {
    THeaderRead read;
    const TSourceFacts& facts = file.Facts();
    read.Kind = PathKindOf(facts.Kind);
    // What could not even be opened is told as the open's failure, whatever its kind.
    if (facts.Kind == TSourceKind::Special && facts.Problem) read.Kind = TPathKind::Unopened;
    if (read.Kind == TPathKind::Unopened) {
        read.Error = OpenError(facts);
        read.ErrorText = OpenFailureText(facts);
        return read;
    }
    if (facts.SizeKnown)
        read.Size = read.ContentSize = {static_cast<std::int64_t>(facts.Size), false};
    if (read.Kind == TPathKind::Directory) read.NotRegular = "a folder";
    if (read.Kind == TPathKind::Special) read.NotRegular = facts.SpecialKind;
    if (read.Kind != TPathKind::Regular) return read;
    TSourceFileBytes stored(file);
    // A remote file's first read is the range its open fetched: most headers need no other.
    const std::size_t inHand = file.BytesInHand();
    const std::size_t fileLead = inHand > 0 ? std::min(kFileLead, inHand) : kFileLead;
    // A stream gives no more than its header needs before it is known to be compressed.
    ReadContent(stored, facts.SizeKnown ? fileLead : kStreamLead,
                facts.SizeKnown ? std::optional<std::int64_t>(read.Size.Bytes) : std::nullopt,
                extent, read);
    if (read.Error && stored.Problem() && !stored.Problem().Code)
        read.ErrorText = stored.Problem().Text;
    return read;
}

std::string ReadFailureText(const THeaderRead& read) {
    return read.ErrorText.empty() ? read.Error.message() : read.ErrorText;
}

THeaderRead ReadHeaderFile(const std::string& path, TReadExtent extent) {
    return ReadHeader(*LocalSource().Open(LocalLocation(path)), extent);
}

bool NamesNothing(const THeaderRead& read) {
    if (read.Kind != TPathKind::Unopened) return false;
    const std::errc error = static_cast<std::errc>(read.Error.value());
    return read.Error.category() == std::generic_category() &&
           (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
            error == std::errc::too_many_symbolic_link_levels ||
            error == std::errc::filename_too_long);
}
