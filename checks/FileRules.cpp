// The rules of the file as a whole: its size against what the header describes, sizeof_hdr
// and the byte order, the NIfTI magic against the name, and the image file beside a pair header.

#include "RuleContext.h"

namespace check_rules {

// ---- the rules, in the order of the table

// A file that no load took for a header: only its size can be wrong, or its sizeof_hdr.
void CheckUnloadedSize(const TCheckContext& c, TRuleFindings& findings) {
    // 348 is the right size only when it is exact: as a lower bound it still means that more bytes
    // follow.
    if (c.In.FileSize == AnalyzeHeaderSize && !c.In.FileSizeAtLeast) return;
    // The general message, replaced when the first bytes tell more. NIfTI-2 is tested first: a
    // file of 400 bytes whose sizeof_hdr reads 540 is also told that it is too short, one of 600
    // bytes is not.
    std::string message = FileHasText(c) + "; an Analyze 7.5 header has exactly 348";
    if (SaysNifti2(c.In))
        message = FileHasText(c) + " and sizeof_hdr reads 540, a NIfTI-2 header's" +
                  (c.In.FileSize < Nifti2HeaderSize ? ", which takes 540 bytes" : "");
    else if (c.In.FileSize >= NiftiExtendedSize && c.Magic == TNiftiMagic::Single)
        message = FileHasText(c) +
                  " and bytes 344-347 are \"n+1\": it looks like a single-file NIfTI-1 image, "
                  "whose header is its first 348 bytes";
    findings.Add(Error, std::move(message));
}

void CheckSingleFileSize(const TCheckContext& c, TRuleFindings& findings) {
    const auto bits = DescribedVoxelBits(c);
    // Without a voxel size there is no expected size to compare with, so the rule stays silent.
    if (!bits) return;
    JudgeDataSize(findings, FileHasText(c), c.In.FileSize, c.In.FileSizeAtLeast,
                  ExpectedImage(c, *bits));
}

// A pair header is 348 bytes, or 352 and more: then its extension flag says whether extensions
// follow, and their sizes must add up to the file's.
void CheckPairHeaderSize(const TCheckContext& c, TRuleFindings& findings) {
    const std::int64_t size = c.In.FileSize;
    const bool exact = !c.In.FileSizeAtLeast;
    // A bare header without an extension flag is complete. Past this line the size is wrong or the
    // flag must explain it.
    if (size == AnalyzeHeaderSize && exact) return;
    // Catches files shorter than the header as well as those of 349 to 351 bytes, which cut the
    // flag short. It must come before the flag is read, since the flag's bytes count only from 352
    // on.
    if (size < NiftiExtendedSize) {
        findings.Add(
            Error,
            FileHasText(c) +
                "; a NIfTI-1 pair header has 348 bytes, or 352 and more with its extension flag");
        return;
    }
    // The flag's first byte alone decides. At 0 the file must end right after the flag, at exactly
    // 352.
    if (c.In.Extender[0] == 0) {
        if (size == NiftiExtendedSize && exact) return;
        findings.Add(
            Error, FileHasText(c) +
                       ", but its extension flag (byte 348) is 0: nothing should follow byte 352");
        return;
    }
    const TExtensionWalk& walk = c.In.Extensions;
    // The walk ends where the last whole extension ends, so reaching the file's size means that
    // the extensions fill it. Without a walk there is nothing to judge by.
    if (!walk.Walked || (walk.End == size && exact)) return;
    const std::string at = "the extension at byte " + std::to_string(walk.End);
    std::string why;
    // Three ways to stop, told apart by the esize found there. With a last whole extension ending
    // at byte 384, a file of 390 bytes has 6 left, too few for an esize and ecode. In a file of
    // 400 bytes, an esize of 20 there is no multiple of 16, and one of 32 would end at 416, past
    // the end.
    if (!walk.StopSize)
        why = ": fewer than 8 bytes follow the last whole extension, at byte " +
              std::to_string(walk.End);
    else if (*walk.StopSize < NiftiExtensionUnit || *walk.StopSize % NiftiExtensionUnit != 0)
        why = "; " + at + " has esize " + std::to_string(*walk.StopSize) +
              ", not a multiple of 16 from 16 up";
    else
        why = "; " + at + " has esize " + std::to_string(*walk.StopSize) +
              ", which ends past the file's end";
    findings.Add(Error, FileHasText(c) + ", but its extension flag (byte 348) is " +
                            std::to_string(c.In.Extender[0]) +
                            " and its extensions do not fill it" + why);
}

// A NIfTI-2 pair header is 540 bytes, or 544 and more with its extension flag and extensions.
void CheckNifti2PairHeaderSize(const TCheckContext& c, TRuleFindings& findings) {
    const std::int64_t size = c.In.FileSize;
    // A lower bound is enough for the second case but not for the first. Sizes below 540 and from
    // 541 to 543 are left to be reported.
    if ((size == Nifti2HeaderSize && !c.In.FileSizeAtLeast) ||
        size >= Nifti2HeaderSize + NiftiExtenderSize)
        return;
    findings.Add(Error, FileHasText(c) +
                            "; a NIfTI-2 pair header has 540 bytes, or 544 and more with its "
                            "extension flag");
}

void CheckSize(const TCheckContext& c, TRuleFindings& findings) {
    // The order matters: without a byte order the fields cannot be trusted to tell the format, so
    // that case goes first. Single files of both NIfTI versions share one rule, and what remains
    // at the end is Analyze. One branch runs at most.
    if (!HasLayout(c)) {
        CheckUnloadedSize(c, findings);
    } else if (c.Nifti2 && !IsSingleFile(c)) {
        CheckNifti2PairHeaderSize(c, findings);
    } else if (IsSingleFile(c)) {
        CheckSingleFileSize(c, findings);
    } else if (c.Magic == TNiftiMagic::Pair) {
        CheckPairHeaderSize(c, findings);
    } else if (c.In.FileSize != AnalyzeHeaderSize || c.In.FileSizeAtLeast) {
        findings.Add(Error, FileHasText(c) + "; an Analyze 7.5 header has exactly 348");
    }
}

void CheckSizeofHdr(const TCheckContext& c, TRuleFindings& findings) {
    // Speaks only of a file that has the right size and yet no byte order. For another size,
    // CheckUnloadedSize has already named the fault.
    if (c.In.FileSize != AnalyzeHeaderSize || !c.In.BytesRead || HasLayout(c)) return;
    const auto reading = [&](TMemoryLayout layout) {
        // Cast to a signed number as the field is one: four bytes of 0xFF show as -1, not as
        // 4294967295.
        return std::to_string(static_cast<std::int32_t>(ReadUnsigned(c.In.Bytes, 0, 4, layout)));
    };
    findings.Add(kSizeofHdr, "sizeof_hdr reads " + reading(TMemoryLayout::LilEndian) +
                                 " little-endian and " + reading(TMemoryLayout::BigEndian) +
                                 " big-endian, 348 in neither byte order");
}

std::string_view LayoutText(TMemoryLayout layout) {
    // Whatever is not big-endian is called little-endian, None included, so callers should have a
    // settled layout.
    return layout == TMemoryLayout::BigEndian ? "big-endian" : "little-endian";
}

void CheckByteOrder(const TCheckContext& c, TRuleFindings& findings) {
    // The message gives both readings because neither can be preferred: a 16-bit 4 read in the
    // wrong order is 1024, for example.
    if (!c.OrderInDoubt) return;
    findings.Add(kDim[0], "dim[0] reads " + std::to_string(Integer(c, kDim[0])) +
                              " in the byte order of sizeof_hdr (" +
                              std::string(LayoutText(c.In.Layout)) + ") but " +
                              std::to_string(SwappedDim0(c.In)) + " " +
                              std::string(LayoutText(SwappedLayout(c.In.Layout))) +
                              ": readers that go by dim[0] take the header as " +
                              std::string(LayoutText(SwappedLayout(c.In.Layout))) +
                              "; the other fields are not checked");
}

void CheckNiftiPair(const TCheckContext& c, TRuleFindings& findings) {
    // The offsets listed below are those of the 348-byte header, so a NIfTI-2 header must not get
    // this text.
    if (c.Magic != TNiftiMagic::Pair || c.Nifti2) return;
    findings.Add(
        kMagic,
        "bytes 344-347 are \"ni1\": a NIfTI-1 pair header, whose fields at offsets 39, 56-69, "
        "74-75, 112-123, 132-139 and 252-347 carry NIfTI-1 meanings (dim_info, intent "
        "parameters and code, slice start and end, scl_slope/scl_inter, slice code and timing, "
        "units, qform/sform codes, quaternion, srow, intent_name, magic), so their Analyze names "
        "in the table do not apply; --nifti shows them by their NIfTI-1 names");
}

void CheckNiftiSingle(const TCheckContext& c, TRuleFindings& findings) {
    // The magic promises voxels in this file; where the file was taken as a single file the
    // promise holds and there is nothing to say.
    if (c.Magic != TNiftiMagic::Single || IsSingleFile(c)) return;
    findings.Add(kMagic,
                 "bytes 344-347 are \"n+1\", which says the voxels follow the header in this file, "
                 "but the file ends with its 348-byte header");
}

// The magic as C would write it: "ni1\0", "n+1 ", "\x01abc".
std::string QuotedMagic(std::string_view bytes) {
    std::string text = "\"";
    for (const char c : bytes) {
        // Plain char may be signed: without the cast a byte such as 0xE9 would be negative and
        // index the digits out of range.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            text += "\\0";
        } else if (byte < 0x20 || byte > 0x7E || c == '"' || c == '\\') {
            // Two digits, high half first: 0x1A becomes \x1A. The quote and the backslash are
            // written this way too, so that they cannot be taken for the text's own quoting.
            text += "\\x";
            text += UpperHexDigits[byte >> 4];
            text += UpperHexDigits[byte & 0x0F];
        } else {
            text += c;
        }
    }
    return text + "\"";
}

std::string_view NameEnding(THeaderName name) {
    // Any kind but SingleFile gets a .hdr ending, so the result is true to the name only for the
    // two kinds that CheckNiftiMagic tests before using it.
    if (name.Kind == THeaderNameKind::SingleFile) return name.Compressed ? ".nii.gz" : ".nii";
    return name.Compressed ? ".hdr.gz" : ".hdr";
}

// A single file's magic under a pair header's name is said by the size rule when no load took
// the file for a header.
void CheckNiftiMagic(const TCheckContext& c, TRuleFindings& findings) {
    if (!c.In.BytesRead || SaysNifti2(c.In)) return;  // NIfTI-2 keeps its magic elsewhere
    const std::string_view magic = NiftiMagicOf(c.In.Bytes);
    const THeaderName name = HeaderNameOf(c.In.Name);
    const std::string bytesAre = "bytes 344-347 are " + QuotedMagic(magic);
    // Built ahead for the first two branches; the third leaves the name out because it may have
    // neither ending.
    const std::string named = "the name ends in " + std::string(NameEnding(name)) + ", but ";
    // The branches exclude each other, so a file gets one finding at most. A .nii name with an
    // "ni1" magic stops here as an error and is not also judged as a near miss.
    if (name.Kind == THeaderNameKind::SingleFile &&
        Nifti1MagicOf(c.In.Bytes) != TNiftiMagic::Single) {
        findings.Add(Error, kMagic,
                     named + bytesAre +
                         ", not \"n+1\\0\": NIfTI-1 readers refuse it as a single-file image");
    } else if (name.Kind == THeaderNameKind::PairHeader && IsSingleFile(c) && HasLayout(c)) {
        findings.Add(Warning, kMagic,
                     named + bytesAre +
                         ", the magic of a single-file image, whose voxels follow its header in "
                         "the same file");
    } else if (NearlyNifti1Magic(magic)) {
        findings.Add(Warning, kMagic,
                     bytesAre +
                         ", one byte away from a NIfTI-1 magic (\"ni1\\0\" or \"n+1\\0\"): readers "
                         "take the header for Analyze 7.5");
    }
}

void CheckImageMissing(const TCheckContext& c, TRuleFindings& findings) {
    // The cases go from the most certain to the least: an image found, something of that name that
    // is no regular file, a search that failed, and only then an image that is absent.
    if (c.In.Image.Found) return;
    if (!c.In.Image.NotRegular.empty()) {
        findings.Add("the image file " + ImageName(c) + " is " +
                     NotRegularFileText(c.In.Image.NotRegular) + ", so it holds no voxels to read");
        return;
    }
    // Without the folder's listing a name in another case cannot be ruled out, so the message does
    // not claim that the image is missing.
    if (c.In.Image.ListError) {
        findings.Add("the image file could not be looked for: no " + ImageName(c) +
                     ", and the folder cannot be listed for its name in another case (" +
                     c.In.Image.ListError.message() + ")");
        return;
    }
    findings.Add("no image file beside the header: looked for " + ImageName(c) +
                 ", then for its name with .img in any case");
}

void CheckImageSize(const TCheckContext& c, TRuleFindings& findings) {
    // A missing image is reported by CheckImageMissing and must not be reported again as one of
    // size 0.
    if (!c.In.Image.Found) return;
    // After a failed measurement the size means nothing, so the comparison below has to be
    // skipped.
    if (c.In.Image.SizeError) {
        findings.Add(TCheckSeverity::Error,
                     "the image file " + ImageName(c) +
                         " cannot be measured: " + c.In.Image.SizeError.message());
        return;
    }
    const auto bits = DescribedVoxelBits(c);
    if (!bits) return;
    const bool compressed = HasCompressedExtension(ImageName(c));
    // The size is passed as exact, not as a lower bound. ExpectedImage is the same measure that
    // CheckSingleFileSize uses.
    JudgeDataSize(
        findings,
        HasBytesText("the image file " + ImageName(c), c.In.Image.Size, false, compressed),
        c.In.Image.Size, false, ExpectedImage(c, *bits));
}

}  // namespace check_rules
