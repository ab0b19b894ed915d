#include "EditPlan.h"

#include <algorithm>

#include "HeaderFile.h"
#include "HeaderRepairs.h"

namespace {

std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `head` holds at least the 348 bytes of a header.
bool SaysNifti(std::string_view head) {
    return Nifti1MagicOf(BytesOf(head)) != TNiftiMagic::None;
}

THeaderBytes HeaderOf(std::string_view head) {
    THeaderBytes bytes{};
    std::copy_n(head.begin(), bytes.size(), bytes.begin());
    return bytes;
}

// The plan's header, or its refusal.
TEditPlan StartPlan(std::string_view head, std::int64_t fileSize) {
    TEditPlan plan;
    const std::optional<TMemoryLayout> layout = EditableLayout(head, fileSize, plan.Refusal);
    if (!layout) return plan;
    plan.Layout = *layout;
    plan.Before = plan.After = HeaderOf(head);
    return plan;
}

// `head` holds at least the 540 bytes of a NIfTI-2 header.
bool SaysNifti2(std::string_view head) {
    return Nifti2MagicOf(BytesOf(head)) != TNiftiMagic::None;
}

// The byte order of a NIfTI-2 header at the start of the file, or nothing when it holds none.
std::optional<TMemoryLayout> Nifti2Layout(std::string_view head, std::int64_t fileSize) {
    if (fileSize < Nifti2HeaderSize || head.size() < static_cast<std::size_t>(Nifti2HeaderSize))
        return std::nullopt;
    const TMemoryLayout layout = DetectNifti2Layout(BytesOf(head.substr(0, Nifti2HeaderSize)));
    if (layout == TMemoryLayout::None || !SaysNifti2(head)) return std::nullopt;
    return layout;
}

// The bytes from which a reader tells the format and its byte order: sizeof_hdr and the magic,
// which NIfTI-2 keeps where NIfTI-1 has data_type.
bool KeepsFormat(TCatalogueKind kind, std::string_view before, std::string_view after) {
    constexpr std::size_t kSizeofHdrSize = 4;
    return before.substr(0, kSizeofHdrSize) == after.substr(0, kSizeofHdrSize) &&
           MagicBytesOf(kind, BytesOf(before)) == MagicBytesOf(kind, BytesOf(after));
}

// The edits written into the first bytes of `head`, a header of `kind`, and its extension flag
// when `head` holds it (a repair clears it); the bytes past them (a .nii's voxels) stay as they
// are.
void FinishPlan(TEditPlan& plan, std::string_view head, TCatalogueKind kind,
                std::span<const THeaderEdit> edits) {
    const auto size = std::min(
        head.size(), static_cast<std::size_t>(CatalogueHeaderSize(kind) + NiftiExtenderSize));
    std::string edited(head);
    const auto bytes = std::span(reinterpret_cast<std::uint8_t*>(edited.data()), size);
    for (const THeaderEdit& edit : edits) ApplyEdit(bytes, plan.Layout, edit);
    plan.Changes = DescribeChanges(BytesOf(head.substr(0, size)), bytes, plan.Layout, edits);
    plan.After = HeaderOf(edited);
    plan.Head = std::move(edited);
    if (kind == TCatalogueKind::Nifti2) return;
    // Analyze's hist.smin lies over the magic: changed, the file would be no NIfTI-1 file.
    const std::string_view magic = NiftiMagicOf(plan.Before);
    if (Nifti1MagicOf(plan.Before) != TNiftiMagic::None && NiftiMagicOf(plan.After) != magic)
        plan.Refusal = "bytes 344-347 hold the NIfTI-1 magic \"" + std::string(magic.substr(0, 3)) +
                       "\", which this edit would change; a NIfTI-1 header keeps them";
}

// The plan's header, NIfTI-2 where the file starts with one and else as StartPlan takes it, in
// `kind`; or its refusal.
TEditPlan StartNiftiPlan(std::string_view head, std::int64_t fileSize, TCatalogueKind& kind) {
    const std::optional<TMemoryLayout> layout = Nifti2Layout(head, fileSize);
    if (!layout) {
        kind = TCatalogueKind::Nifti1;
        return StartPlan(head, fileSize);
    }
    kind = TCatalogueKind::Nifti2;
    TEditPlan plan;
    plan.Layout = *layout;
    plan.Before = plan.After = HeaderOf(head);
    return plan;
}

}  // namespace

TEditPlan PlanNiftiSet(std::string_view head, std::int64_t fileSize,
                       std::span<const TNiftiAssignment> assignments) {
    TCatalogueKind kind{};
    TEditPlan plan = StartNiftiPlan(head, fileSize, kind);
    if (!plan.Refusal.empty()) return plan;
    const TNiftiEditsParse parse = NiftiEdits(kind, assignments);
    if (!parse.Error.empty()) {
        plan.Refusal = parse.Error;
        return plan;
    }
    FinishPlan(plan, head, kind, parse.Edits);
    // No name reaches those bytes today; the refusal keeps it so should a catalogue row grow.
    if (!KeepsFormat(kind, head, plan.Head))
        plan.Refusal = "the edit would change the bytes that tell the header's format";
    return plan;
}

std::optional<TMemoryLayout> EditableLayout(std::string_view head, std::int64_t fileSize,
                                            std::string& refusal) {
    const std::string size = std::to_string(fileSize);
    if (fileSize < AnalyzeHeaderSize || head.size() < AnalyzeHeaderSize) {
        refusal = "the file has " + size + " bytes, fewer than a header's 348";
        return std::nullopt;
    }
    if (fileSize > AnalyzeHeaderSize && !SaysNifti(head)) {
        refusal = "the file has " + size +
                  " bytes, and its bytes 344-347 name no NIfTI-1 header that could start it";
        return std::nullopt;
    }
    const TMemoryLayout layout = DetectLayout(HeaderOf(head));
    if (layout == TMemoryLayout::None) {
        refusal = "sizeof_hdr reads 348 in neither byte order, so no byte order to write in";
        return std::nullopt;
    }
    return layout;
}

TEditPlan PlanSet(std::string_view head, std::int64_t fileSize,
                  std::span<const THeaderEdit> edits) {
    TEditPlan plan = StartPlan(head, fileSize);
    if (plan.Refusal.empty()) FinishPlan(plan, head, TCatalogueKind::Analyze, edits);
    return plan;
}

TEditPlan PlanFix(std::string_view head, std::int64_t fileSize, const THeaderCheckInput& checked) {
    TCatalogueKind kind{};
    TEditPlan plan = StartNiftiPlan(head, fileSize, kind);
    if (!plan.Refusal.empty()) return plan;
    // The repairs write the rows of the format that the check read.
    if ((kind == TCatalogueKind::Nifti2) != checked.Nifti2) {
        plan.Refusal = "the header changed its format between its check and its edit";
        return plan;
    }
    TRepairPlan repairs = PlanRepairs(checked);
    plan.NotFixed = std::move(repairs.NotFixed);
    FinishPlan(plan, head, kind, repairs.Edits);
    return plan;
}
