/*
 * Works out what an edit would do to a header, entirely in memory: the functions take the file's
 * first bytes and size and return a plan. Each entry point first settles the byte order or fills
 * Refusal, and a plan refused there goes no further. PlanSet and PlanFix share StartPlan and
 * FinishPlan and differ in where the edits come from. PlanNiftiSet has its own path, because a
 * NIfTI-2 header is longer than THeaderBytes. The format bytes are compared after the edits are
 * applied.
 */
#include "EditPlan.h"

#include <algorithm>

#include "HeaderFile.h"
#include "HeaderRepairs.h"

namespace {

bool SaysNifti(std::string_view head) {
    return IsNifti1Magic(head.substr(NiftiMagicOffset, NiftiPairMagic.size()));
}

// copy_n does not look at head's length, so callers must first have made sure of 348 bytes;
// EditableLayout does that before its own call.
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

void FinishPlan(TEditPlan& plan, std::span<const THeaderEdit> edits) {
    plan.After = EditedHeader(plan.Before, plan.Layout, edits);
    plan.Head.assign(plan.After.begin(), plan.After.end());
    plan.Changes = DescribeChanges(plan.Before, plan.After, plan.Layout, edits);
    // Analyze's hist.smin lies over the magic: changed, the file would be no NIfTI-1 file.
    const std::string_view magic = NiftiMagicOf(plan.Before);
    // Refusal is set although Changes may be filled by now; Edits() looks at Refusal first, so
    // such a plan does not count as an edit.
    if (IsNifti1Magic(magic) && NiftiMagicOf(plan.After) != magic)
        plan.Refusal = "bytes 344-347 hold the NIfTI-1 magic \"" + std::string(magic.substr(0, 3)) +
                       "\", which this edit would change; a NIfTI-1 header keeps them";
}

std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool SaysNifti2(std::string_view head) {
    const std::string_view magic = head.substr(Nifti2MagicOffset, Nifti2SingleMagic.size());
    return magic == Nifti2SingleMagic || magic == Nifti2PairMagic;
}

// The byte order of a NIfTI-2 header at the start of the file, or nothing when it holds none.
std::optional<TMemoryLayout> Nifti2Layout(std::string_view head, std::int64_t fileSize) {
    // Both lengths are tested: a file may be long enough while head, what was read of it, is not.
    if (fileSize < Nifti2HeaderSize || head.size() < static_cast<std::size_t>(Nifti2HeaderSize))
        return std::nullopt;
    const TMemoryLayout layout = DetectNifti2Layout(BytesOf(head.substr(0, Nifti2HeaderSize)));
    // 540 in sizeof_hdr is not enough without the magic; PlanNiftiSet then tries the header as
    // NIfTI-1.
    if (layout == TMemoryLayout::None || !SaysNifti2(head)) return std::nullopt;
    return layout;
}

// The bytes from which a reader tells the format and its byte order: sizeof_hdr and the magic,
// which NIfTI-2 keeps where NIfTI-1 has data_type.
bool KeepsFormat(TCatalogueKind kind, std::string_view before, std::string_view after) {
    const auto same = [&](std::size_t at, std::size_t size) {
        return before.substr(at, size) == after.substr(at, size);
    };
    if (kind == TCatalogueKind::Nifti2)
        return same(0, 4) && same(Nifti2MagicOffset, Nifti2SingleMagic.size());
    return same(0, 4) && same(NiftiMagicOffset, NiftiPairMagic.size());
}

}  // namespace

TEditPlan PlanNiftiSet(std::string_view head, std::int64_t fileSize,
                       std::span<const TNiftiAssignment> assignments) {
    TEditPlan plan;
    TCatalogueKind kind = TCatalogueKind::Nifti2;
    std::optional<TMemoryLayout> layout = Nifti2Layout(head, fileSize);
    if (!layout) {
        kind = TCatalogueKind::Nifti1;
        layout = EditableLayout(head, fileSize, plan.Refusal);
        if (!layout) return plan;
    }
    plan.Layout = *layout;
    plan.Before = plan.After = HeaderOf(head);
    const TNiftiEditsParse parse = NiftiEdits(kind, assignments);
    if (!parse.Error.empty()) {
        plan.Refusal = parse.Error;
        return plan;
    }
    const auto size = static_cast<std::size_t>(CatalogueHeaderSize(kind));
    // The copy keeps whatever head holds past the header, while the span over it covers only the
    // header's 348 or 540 bytes, so edits cannot touch the rest.
    std::string edited(head);
    const auto bytes = std::span(reinterpret_cast<std::uint8_t*>(edited.data()), size);
    for (const THeaderEdit& edit : parse.Edits) ApplyEdit(bytes, plan.Layout, edit);
    plan.Changes = DescribeChanges(BytesOf(head.substr(0, size)), bytes, plan.Layout, parse.Edits);
    // HeaderOf takes 348 bytes, so for NIfTI-2 Before and After show only the start of the header
    // and Head alone has all of it.
    plan.After = HeaderOf(edited);
    plan.Head = std::move(edited);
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
    // A file of exactly 348 bytes skips the magic test, since plain Analyze has no magic; a longer
    // file must name NIfTI-1 to be taken for a header.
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
    if (plan.Refusal.empty()) FinishPlan(plan, edits);
    return plan;
}

TEditPlan PlanFix(std::string_view head, std::int64_t fileSize, const TCheckFindings& findings) {
    TEditPlan plan = StartPlan(head, fileSize);
    if (!plan.Refusal.empty()) return plan;
    const TRepairPlan repairs = PlanRepairs(plan.Before, plan.Layout, findings);
    // Stored before FinishPlan, so the findings left over are known even when the magic test there
    // refuses the edit.
    plan.NotFixed = repairs.NotFixed;
    FinishPlan(plan, repairs.Edits);
    return plan;
}
