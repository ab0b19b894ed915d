/*
 * Turns the outcome of a file read into a header model whose Status, errors and parts say what was
 * found. LoadFromRead does the work: it clears the old state, copies what the read learned, picks
 * the bytes that the acceptance allows, detects their byte order and then maps the file's parts.
 * The bytes are stored unswapped, so the field getters decode them with Layout on each call.
 */
#include "HeaderLoader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "NiftiCatalogue.h"
#include "NiftiExtensions.h"

#include "PathParts.h"
#include "SingleText.h"

// Resets every field except Layout, so callers must check Status before relying on Layout.
void TAnalyzeHeaderLoader::Clear() {
    Status = TLoadStatus::None;
    FilePath.clear();
    FileDir.clear();
    FileName.clear();
    FileSize = 0;
    FileSizeAtLeast = false;
    HeaderBytes.fill(0);
    Nifti2Bytes.fill(0);
    PathKind = TPathKind::Unopened;
    ReadError.clear();
    Format = TFileFormat::Analyze;
    Compressed = false;
    ContentSize = {};
    LoadError.clear();
    Acceptance = TAcceptance::StoredHeader;
    ExtenderRead = false;
    Extender.fill(0);
    Parts = {};
}

void TAnalyzeHeaderLoader::SetPath(const std::string& path) {
    FilePath = path;
    FileDir = PathDirPart(path, HostPathStyle);
    FileName = PathNamePart(path, HostPathStyle);
}

void TAnalyzeHeaderLoader::LoadFromFile(const std::string& path) {
    LoadFromRead(path, ReadHeaderFile(path));
}

namespace {

// A content of `size` bytes holds a header of `format` and nothing that contradicts it. A pair
// header's extension flag and extensions are for the checks to judge.
bool SizeHoldsHeader(TFileFormat format, TByteCount size) {
    const TByteCount exactHeader{AnalyzeHeaderSize, false};
    switch (format) {
        case TFileFormat::Analyze:
            return size == exactHeader;
        case TFileFormat::Nifti1Pair:
            // A pair header of 350 bytes is refused, since it has room for neither the bare header
            // nor the whole 4-byte flag; 348 and 400 pass.
            return size == exactHeader || size.Bytes >= NiftiExtendedSize;
        case TFileFormat::Nifti1Single:
            return true;  // the format says it holds 352 bytes and more
        // A NIfTI-2 header cannot be taken from 348 bytes; LoadFromRead handles the whole one
        // before it gets here.
        case TFileFormat::Nifti2:
            break;
    }
    return false;
}

// The bytes that `acceptance` takes for a header, or nullptr when the file is none.
const THeaderBytes* AcceptedHeader(const THeaderRead& read, TAcceptance acceptance) {
    switch (acceptance) {
        case TAcceptance::StoredHeader:
            return read.Complete ? &read.Bytes : nullptr;
        case TAcceptance::HeaderFirst:
        case TAcceptance::NiftiHeaderFirst:
            return read.HeaderRead && SizeHoldsHeader(read.Format, read.ContentSize) ? &read.Header
                                                                                     : nullptr;
    }
    return nullptr;
}

// Size of a part that runs to the content's end: offset 352 and end 1000 give 648, and an end
// before the offset gives 0. When the content's size is only a lower bound, Size stays empty.
TFilePart PartFrom(std::int64_t offset, std::int64_t end, const TByteCount& content) {
    TFilePart part{true, offset, std::nullopt};
    if (!content.AtLeast) part.Size = std::max<std::int64_t>(end - offset, 0);
    return part;
}

TFileParts PartsOf(const TAnalyzeHeaderLoader& loader) {
    TFileParts parts;
    if (loader.Status != TLoadStatus::OK) return parts;
    // Only a load that takes NIfTI-2 loads one.
    const bool nifti2 = loader.Format == TFileFormat::Nifti2;
    const std::span<const std::uint8_t> header =
        nifti2 ? std::span<const std::uint8_t>(loader.Nifti2Bytes) : loader.HeaderBytes;
    const std::int64_t size = nifti2 ? Nifti2HeaderSize : AnalyzeHeaderSize;
    parts.Header = {true, 0, size};
    if (!loader.ExtenderRead) return parts;
    parts.Extender = {true, size, NiftiExtenderSize};
    const TNiftiMagic magic = nifti2 ? Nifti2MagicOf(header) : Nifti1MagicOf(header);
    if (magic == TNiftiMagic::None) return parts;
    const TExtensionAreaBounds bounds =
        ExtensionAreaBounds(header, nifti2, magic == TNiftiMagic::Single, loader.Layout);
    const std::int64_t end = loader.ContentSize.Bytes;
    // No end means that the area takes the rest of the content and no voxels follow in this file.
    if (!bounds.End) {
        parts.ExtensionArea = PartFrom(bounds.Start, end, loader.ContentSize);
        return parts;
    }
    // With a start of 352 and an end of 416 the area is 64 bytes, and the voxels begin at 416.
    parts.ExtensionArea = {true, bounds.Start, *bounds.End - bounds.Start};
    parts.Voxels = PartFrom(*bounds.End, end, loader.ContentSize);
    return parts;
}

class TLoadErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "header load"; }
    std::string message(int value) const override {
        switch (static_cast<TLoadError>(value)) {
            case TLoadError::Nifti2:
                return "a NIfTI-2 header, which this program does not read";
        }
        return "not a header this program reads";
    }
};

}  // namespace

std::error_code MakeErrorCode(TLoadError error) {
    // An error_code keeps a pointer to its category and compares categories by address, so there
    // must be one object that outlives the codes.
    static const TLoadErrorCategory category;
    return {static_cast<int>(error), category};
}

void TAnalyzeHeaderLoader::LoadFromRead(const std::string& path, const THeaderRead& read,
                                        TAcceptance acceptance) {
    Clear();
    SetPath(path);
    Acceptance = acceptance;
    PathKind = read.Kind;
    ReadError = read.Error;
    LoadError = read.Error;
    // A path that did not open leaves Status at None, not Error.
    if (read.Kind == TPathKind::Unopened) return;

    FileSize = read.Size.Bytes;
    FileSizeAtLeast = read.Size.AtLeast;
    Format = read.Format;
    Compressed = read.Compressed;
    ContentSize = read.ContentSize;
    // The flag ends at byte 352, or at 544 for NIfTI-2; shorter content has no complete flag to
    // copy.
    const std::int64_t flagEnd =
        (Format == TFileFormat::Nifti2 ? Nifti2HeaderSize : AnalyzeHeaderSize) + NiftiExtenderSize;
    ExtenderRead =
        acceptance != TAcceptance::StoredHeader && !read.Error && read.ContentSize.Bytes >= flagEnd;
    if (ExtenderRead) Extender = read.Extender;
    // Set before the checks, so that each early return below reports Error; only a detected byte
    // order turns it into OK.
    Status = TLoadStatus::Error;
    if (Format == TFileFormat::Nifti2 && acceptance == TAcceptance::NiftiHeaderFirst) {
        if (!read.Nifti2Read) return;
        Nifti2Bytes = read.Nifti2Header;
        std::copy_n(Nifti2Bytes.begin(), HeaderBytes.size(), HeaderBytes.begin());
        Layout = DetectNifti2Layout(Nifti2Bytes);
        if (Layout != TMemoryLayout::None) Status = TLoadStatus::OK;
        // Must follow Status, Layout and the extender fields: PartsOf reads them and returns no
        // parts unless Status is OK.
        Parts = PartsOf(*this);
        return;
    }
    // A read error takes precedence over the refusal of the format.
    if (!LoadError && Format == TFileFormat::Nifti2) LoadError = MakeErrorCode(TLoadError::Nifti2);
    const THeaderBytes* header = AcceptedHeader(read, acceptance);
    if (header == nullptr) return;
    HeaderBytes = *header;
    Layout = DetectLayout(HeaderBytes);
    if (Layout != TMemoryLayout::None) Status = TLoadStatus::OK;
    Parts = PartsOf(*this);
}

// The cast would turn a negative index into a huge one, so GetFieldText checks the range before it
// calls this.
TFieldValue TAnalyzeHeaderLoader::GetFieldValue(std::int32_t index) const {
    return DecodeField(HeaderBytes, Layout, AnalyzeMetaData[static_cast<std::size_t>(index)]);
}

std::string TAnalyzeHeaderLoader::GetFieldText(std::int32_t index) const {
    if (index < 0 || index >= AnalyzeFieldCount) return "???";
    return FieldText(AnalyzeMetaData[static_cast<std::size_t>(index)], GetFieldValue(index));
}
