/*
 * Turns the bytes between a NIfTI header and its voxels into a list of extensions plus the
 * problems met on the way. ExtensionAreaBounds first settles from the header where that area
 * starts and ends; the bytes are then held in a TExtensionArea, which ParseNiftiExtensions walks
 * with a short-lived TAreaParse. Two lengths steer the walk: the size that the header declares and
 * the number of bytes held, which may be smaller. Contents are views into the area's bytes, so the
 * area must outlive the list.
 */
#include "NiftiExtensions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// NIfTI-1 keeps vox_offset as a single at byte 108, NIfTI-2 as an int64 at byte 168.
constexpr std::int32_t kNifti1VoxOffset = 108;
constexpr std::int32_t kNifti2VoxOffset = 168;
static_assert(NiftiRow(TCatalogueKind::Nifti1, "vox_offset").Offset == kNifti1VoxOffset);
static_assert(NiftiRow(TCatalogueKind::Nifti2, "vox_offset").Offset == kNifti2VoxOffset);

// vox_offset as a byte position: a single's whole part, as readers take it; nothing when it is
// no position at all.
std::optional<std::int64_t> VoxOffsetOf(std::span<const std::uint8_t> header, bool nifti2,
                                        TMemoryLayout layout) {
    if (nifti2) {
        if (header.size() < static_cast<std::size_t>(kNifti2VoxOffset + 8)) return std::nullopt;
        // A stored value with its top bit set turns negative here, and ExtensionAreaBounds then
        // treats it as leaving no room.
        return static_cast<std::int64_t>(ReadUnsigned64(header, kNifti2VoxOffset, 8, layout));
    }
    if (header.size() < static_cast<std::size_t>(kNifti1VoxOffset + 4)) return std::nullopt;
    const float offset = std::bit_cast<float>(ReadUnsigned(header, kNifti1VoxOffset, 4, layout));
    // Below 2^62: past any file, and exact as an int64.
    if (!std::isfinite(offset) || offset < 0 || offset >= 4.6e18f) return std::nullopt;
    return static_cast<std::int64_t>(offset);
}

// The caller must know that four bytes are there: subspan does not check, so Step compares with
// Held() first.
std::int32_t ReadInt32(std::span<const std::uint8_t> bytes, std::size_t at, TMemoryLayout layout) {
    return static_cast<std::int32_t>(ReadUnsigned(bytes.subspan(at, 4), 0, 4, layout));
}

bool AllZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// The parse of one area: where it stands and what it found so far.
class TAreaParse {
public:
    TAreaParse(const TExtensionArea& area, TMemoryLayout layout)
        : area_(area), bytes_(area.Bytes), layout_(layout) {
        // A pair's area is all of its file past the flag, as far as it was read.
        declared_ = area.Bounds.End
                        ? std::max<std::int64_t>(0, *area.Bounds.End - area.Bounds.Start)
                        : static_cast<std::int64_t>(bytes_.size());
    }

    TNiftiExtensionList Run() {
        if (area_.Flag[0] == 0) return std::move(list_);
        if (declared_ == 0 && !area_.Capped) {
            Problem(TExtensionFault::NoRoom, 0, std::nullopt, 0);
            return std::move(list_);
        }
        // This ends because a Step that returns true has moved at_ on by an esize of at least 8.
        while (at_ < declared_ && Step()) {
        }
        return std::move(list_);
    }

private:
    std::int64_t Held() const { return static_cast<std::int64_t>(bytes_.size()); }

    // Both ends are cut to the bytes held, so a range beyond them gives a shorter or empty span
    // instead of an invalid one.
    std::span<const std::uint8_t> Between(std::int64_t from, std::int64_t to) const {
        from = std::min(from, Held());
        to = std::clamp(to, from, Held());
        return bytes_.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }

    void Problem(TExtensionFault fault, std::int64_t at, std::optional<std::int32_t> index,
                 std::int64_t value) {
        list_.Problems.push_back({fault, area_.Bounds.Start + at, index, value});
    }

    // Takes the extension at at_; false once nothing more can be taken.
    bool Step() {
        const std::int64_t rest = declared_ - at_;
        if (rest < NiftiExtensionHeadSize) {
            // Fewer than 8 bytes cannot hold a head. With a tail of 0 0 5 0 7, the problem points
            // at the 5 and its value is 2, the count of nonzero bytes.
            const auto tail = Between(at_, declared_);
            const auto odd = std::find_if(tail.begin(), tail.end(), [](auto b) { return b != 0; });
            if (odd != tail.end())
                Problem(TExtensionFault::Trailing, at_ + (odd - tail.begin()), std::nullopt,
                        std::count_if(odd, tail.end(), [](auto b) { return b != 0; }));
            return false;
        }
        const auto index = static_cast<std::int32_t>(list_.Extensions.size());
        if (at_ + NiftiExtensionHeadSize > Held()) {
            Problem(TExtensionFault::Unread, at_, index, Held() - at_);
            return false;
        }
        const std::int32_t esize = ReadInt32(bytes_, static_cast<std::size_t>(at_), layout_);
        const std::int32_t ecode = ReadInt32(bytes_, static_cast<std::size_t>(at_) + 4, layout_);
        // Zero bytes to the end are padding, not an extension of size 0.
        if (esize == 0 && AllZero(Between(at_, declared_))) return false;
        // A negative or tiny esize would move at_ backwards or into the head just read, so the
        // walk cannot go on.
        if (esize < NiftiExtensionHeadSize) {
            Problem(TExtensionFault::Size, at_, index, esize);
            return false;
        }
        // The extension is still taken: an esize of 20 is reported, and the next head is read 20
        // bytes on.
        if (esize < NiftiExtensionUnit || esize % NiftiExtensionUnit != 0)
            Problem(TExtensionFault::Size, at_, index, esize);
        // Summed in 64 bits, so an esize near 2^31 cannot overflow.
        const std::int64_t end = at_ + esize;
        TNiftiExtension extension{index,
                                  area_.Bounds.Start + at_,
                                  esize,
                                  ecode,
                                  Between(at_ + NiftiExtensionHeadSize, std::min(end, declared_)),
                                  end <= std::min(declared_, Held())};
        // Listed before the checks below, so that a cut-off extension still appears, with Whole
        // false.
        list_.Extensions.push_back(extension);
        // For a capped pair header, declared_ is merely what was read, not the real end. With 64
        // bytes held and an esize of 64 at 48, an uncapped area gives Overrun 48, a capped pair
        // Unread 16.
        if (end > declared_ && !(area_.Capped && !area_.Bounds.End)) {
            Problem(TExtensionFault::Overrun, at_, index, end - declared_);
            return false;
        }
        if (end > Held()) {
            Problem(TExtensionFault::Unread, at_, index, Held() - at_);
            return false;
        }
        at_ = end;
        return true;
    }

    const TExtensionArea& area_;
    std::span<const std::uint8_t> bytes_;
    TMemoryLayout layout_;
    std::int64_t declared_ = 0;
    // Relative to Bounds.Start, and never past Held().
    std::int64_t at_ = 0;
    // Run moves this out, so a parser serves one Run.
    TNiftiExtensionList list_;
};

}  // namespace

TExtensionAreaBounds ExtensionAreaBounds(std::span<const std::uint8_t> header, bool nifti2,
                                         bool single, TMemoryLayout layout) {
    TExtensionAreaBounds bounds;
    bounds.Start = (nifti2 ? Nifti2HeaderSize : AnalyzeHeaderSize) + NiftiExtenderSize;
    if (!single) return bounds;
    const auto offset = VoxOffsetOf(header, nifti2, layout);
    // With Start at 352, a vox_offset of 416 leaves 64 bytes; 0 or an unusable one gives an empty
    // area.
    bounds.End = offset && *offset > bounds.Start ? *offset : bounds.Start;
    return bounds;
}

TNiftiExtensionList ParseNiftiExtensions(const TExtensionArea& area, TMemoryLayout layout) {
    return TAreaParse(area, layout).Run();
}

std::string_view ContentText(std::span<const std::uint8_t> content) {
    std::size_t size = content.size();
    while (size > 0 && content[size - 1] == 0) --size;
    return {reinterpret_cast<const char*>(content.data()), size};
}
