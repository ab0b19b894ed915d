#include "FileFormats.h"

#include "FieldValues.h"

std::string_view NiftiMagicOf(const THeaderBytes& header) {
    return {reinterpret_cast<const char*>(header.data()) + NiftiMagicOffset, 4};
}

TNiftiMagic Nifti1MagicOf(std::span<const std::uint8_t> header) {
    const std::string_view magic(reinterpret_cast<const char*>(header.data()) + NiftiMagicOffset,
                                 NiftiSingleMagic.size());
    if (magic == NiftiSingleMagic) return TNiftiMagic::Single;
    if (magic == NiftiPairMagic) return TNiftiMagic::Pair;
    return TNiftiMagic::None;
}

TNiftiMagic Nifti2MagicOf(std::span<const std::uint8_t> header) {
    const std::string_view magic(reinterpret_cast<const char*>(header.data()) + Nifti2MagicOffset,
                                 Nifti2SingleMagic.size());
    if (magic == Nifti2SingleMagic) return TNiftiMagic::Single;
    if (magic == Nifti2PairMagic) return TNiftiMagic::Pair;
    return TNiftiMagic::None;
}

std::string_view MagicBytesOf(TCatalogueKind kind, std::span<const std::uint8_t> header) {
    const auto* bytes = reinterpret_cast<const char*>(header.data());
    if (kind == TCatalogueKind::Nifti2)
        return {bytes + Nifti2MagicOffset, Nifti2SingleMagic.size()};
    return {bytes + NiftiMagicOffset, NiftiSingleMagic.size()};
}

bool NearlyNifti1Magic(std::string_view bytes) {
    // The two magics are themselves one byte apart.
    if (IsNifti1Magic(bytes)) return false;
    for (const std::string_view magic : {NiftiPairMagic, NiftiSingleMagic}) {
        std::size_t differ = 0;
        for (std::size_t i = 0; i < magic.size(); ++i) differ += bytes[i] != magic[i];
        if (differ == 1) return true;
    }
    return false;
}

bool SizeofHdrSaysNifti2(std::span<const std::uint8_t> header) {
    constexpr auto kSize = static_cast<std::uint32_t>(Nifti2HeaderSize);
    return ReadUnsigned(header, 0, 4, TMemoryLayout::LilEndian) == kSize ||
           ReadUnsigned(header, 0, 4, TMemoryLayout::BigEndian) == kSize;
}

TFileFormat FormatOf(const THeaderBytes& first, std::int64_t contentBytes) {
    constexpr std::int64_t kSizeofHdrSize = 4;
    if (contentBytes >= kSizeofHdrSize && SizeofHdrSaysNifti2(first)) return TFileFormat::Nifti2;
    if (contentBytes < AnalyzeHeaderSize) return TFileFormat::Analyze;
    if (NiftiMagicOf(first) == NiftiSingleMagic && contentBytes >= NiftiExtendedSize)
        return TFileFormat::Nifti1Single;
    if (NiftiMagicOf(first) == NiftiPairMagic) return TFileFormat::Nifti1Pair;
    return TFileFormat::Analyze;
}
