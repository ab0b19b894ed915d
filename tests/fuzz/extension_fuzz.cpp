// Extension areas of any bytes and any vox_offset, behind a NIfTI-1 or NIfTI-2 header of
// either byte order, single file or pair, read from a stream as the command line reads them and
// judged by every rule, their ecodes as info finds them; their contents through the JSON and XML
// scanners. None may crash, hang or grow without bound; the parse keeps to the bytes it was given
// and to the area's end, and lists extensions in file order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ExtensionContent.h"
#include "HeaderChecks.h"
#include "HeaderFacts.h"
#include "HeaderFile.h"
#include "HeaderLoader.h"
#include "MrsFacts.h"
#include "NiftiExtensions.h"

namespace {

// What the first bytes of the input choose.
struct TShape {
    TMemoryLayout Layout;
    bool Pair;
    bool Nifti2;
    std::uint32_t Past;  // vox_offset past the area's start
};

std::vector<std::uint8_t> HeaderOf(const TShape& shape) {
    const auto write = [&](std::vector<std::uint8_t>& bytes, std::int32_t at, std::int32_t size,
                           std::uint64_t value) {
        WriteUnsigned(bytes, at, size, shape.Layout, value);
    };
    const std::int64_t start = (shape.Nifti2 ? Nifti2HeaderSize : AnalyzeHeaderSize) + 4;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(start), 0);
    if (shape.Nifti2) {
        write(bytes, 0, 4, Nifti2HeaderSize);
        const std::string_view magic = shape.Pair ? Nifti2PairMagic : Nifti2SingleMagic;
        std::copy(magic.begin(), magic.end(), bytes.begin() + Nifti2MagicOffset);
        write(bytes, 12, 2, 2);  // datatype
        write(bytes, 14, 2, 8);  // bitpix
        write(bytes, 16, 8, 3);  // dim[0]
        for (std::int32_t i = 1; i <= 3; ++i) write(bytes, 16 + 8 * i, 8, 1);
        write(bytes, 168, 8, shape.Pair ? 0 : static_cast<std::uint64_t>(start + shape.Past));
    } else {
        write(bytes, 0, 4, AnalyzeHeaderSize);
        const std::string_view magic = shape.Pair ? NiftiPairMagic : NiftiSingleMagic;
        std::copy(magic.begin(), magic.end(), bytes.begin() + NiftiMagicOffset);
        write(bytes, 40, 2, 3);
        for (std::int32_t i = 1; i <= 3; ++i) write(bytes, 40 + 2 * i, 2, 1);
        write(bytes, 70, 2, 2);
        write(bytes, 72, 2, 8);
        const float offset = shape.Pair ? 0.0f : static_cast<float>(start + shape.Past);
        write(bytes, 108, 4, std::bit_cast<std::uint32_t>(offset));
    }
    bytes[static_cast<std::size_t>(start - 4)] = 1;  // the extension flag
    return bytes;
}

void CheckList(const TNiftiExtensionList& list, const TExtensionArea& area) {
    const std::int64_t held = static_cast<std::int64_t>(area.Bytes.size());
    const std::int64_t end = area.Bounds.End ? *area.Bounds.End : area.Bounds.Start + held;
    std::int64_t next = area.Bounds.Start;
    for (std::size_t i = 0; i < list.Extensions.size(); ++i) {
        const TNiftiExtension& extension = list.Extensions[i];
        if (extension.Index != static_cast<std::int32_t>(i) || extension.Offset != next ||
            extension.Esize < NiftiExtensionHeadSize)
            std::abort();
        const auto* first = area.Bytes.data();
        const bool inside = extension.Content.empty() ||
                            (extension.Content.data() >= first &&
                             extension.Content.data() + extension.Content.size() <= first + held);
        if (!inside || extension.Content.size() > std::size_t(extension.Esize) - 8) std::abort();
        if (extension.Whole && extension.Offset + extension.Esize > end) std::abort();
        next = extension.Offset + extension.Esize;
    }
    for (const TExtensionProblem& problem : list.Problems)
        if (problem.Offset < area.Bounds.Start || problem.Offset > std::max(end, next))
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const TShape shape{data[0] & 1 ? TMemoryLayout::BigEndian : TMemoryLayout::LilEndian,
                       (data[0] & 2) != 0, (data[0] & 4) != 0,
                       static_cast<std::uint32_t>(data[1] | (data[2] << 8)) * 4};
    std::vector<std::uint8_t> file = HeaderOf(shape);
    file.insert(file.end(), data + 3, data + size);

    const auto readAs = [&](TReadExtent extent) {
        std::FILE* stream = ::fmemopen(file.data(), file.size(), "rb");
        if (stream == nullptr) std::abort();
        THeaderRead read = ReadHeader(*OpenStream(stream), extent);
        std::fclose(stream);
        return read;
    };
    const THeaderRead read = readAs(TReadExtent::Whole);
    const TExtensionArea& area = read.ExtensionArea;
    if (area.Bytes.size() > static_cast<std::size_t>(NiftiExtensionAreaLimit)) std::abort();
    if (area.Bounds.End &&
        static_cast<std::int64_t>(area.Bytes.size()) > *area.Bounds.End - area.Bounds.Start)
        std::abort();

    TAnalyzeHeaderLoader loader;
    loader.LoadFromRead(shape.Pair ? "x.hdr" : "x.nii", read, TAcceptance::NiftiHeaderFirst);
    if (loader.Status == TLoadStatus::OK) {
        CheckList(ParseNiftiExtensions(area, loader.Layout), area);
        CheckHeader(HeaderCheckInput(loader, read));
        // info reads no further than the area, and finds the ecodes that the whole read does.
        if (ExtensionCodes(readAs(TReadExtent::Extensions), loader.Layout) !=
            ExtensionCodes(read, loader.Layout))
            std::abort();
    }

    const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    ScanJson(rest);
    ScanCiftiXml(rest);
    MrsFactsOf(rest);
    return 0;
}
