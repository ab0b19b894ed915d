/*
 * Classifies a header by its leading bytes. FormatOf weighs the size field, the magic and the
 * content's length together, with Analyze as the fallback, while the two MagicSays functions go by
 * the magic alone.
 */
#include "FileFormats.h"

#include "FieldValues.h"

std::string_view NiftiMagicOf(const THeaderBytes& header) {
    return {reinterpret_cast<const char*>(header.data()) + NiftiMagicOffset, 4};
}

bool SizeofHdrSaysNifti2(std::span<const std::uint8_t> header) {
    constexpr auto kSize = static_cast<std::uint32_t>(Nifti2HeaderSize);
    return ReadUnsigned(header, 0, 4, TMemoryLayout::LilEndian) == kSize ||
           ReadUnsigned(header, 0, 4, TMemoryLayout::BigEndian) == kSize;
}

TFileFormat FormatOf(const THeaderBytes& first, std::int64_t contentBytes) {
    constexpr std::int64_t kSizeofHdrSize = 4;
    // Comes before the length test below, so a NIfTI-2 file cut short of 348 bytes is still
    // recognised.
    if (contentBytes >= kSizeofHdrSize && SizeofHdrSaysNifti2(first)) return TFileFormat::Nifti2;
    if (contentBytes < AnalyzeHeaderSize) return TFileFormat::Analyze;
    // With this magic but only 348 to 351 bytes, neither test matches and the result is Analyze.
    if (NiftiMagicOf(first) == NiftiSingleMagic && contentBytes >= NiftiExtendedSize)
        return TFileFormat::Nifti1Single;
    if (NiftiMagicOf(first) == NiftiPairMagic) return TFileFormat::Nifti1Pair;
    return TFileFormat::Analyze;
}

TMagicSays Nifti1MagicSays(const THeaderBytes& header) {
    const std::string_view magic = NiftiMagicOf(header);
    if (magic == NiftiSingleMagic) return TMagicSays::Single;
    return magic == NiftiPairMagic ? TMagicSays::Pair : TMagicSays::None;
}

TMagicSays Nifti2MagicSays(const TNifti2HeaderBytes& header) {
    // The length is explicit because the magic contains a zero byte, where a view built from the
    // pointer alone would end.
    const std::string_view magic(reinterpret_cast<const char*>(header.data()) + Nifti2MagicOffset,
                                 Nifti2SingleMagic.size());
    if (magic == Nifti2SingleMagic) return TMagicSays::Single;
    return magic == Nifti2PairMagic ? TMagicSays::Pair : TMagicSays::None;
}
