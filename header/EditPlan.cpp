/*
 * Plans a header change without writing anything: it takes the first bytes of a file and its size,
 * and returns the header before and after, a list of changes, or a refusal. PlanSet applies the
 * caller's edits, while PlanFix derives its edits from what the header checks find. Both start in
 * StartPlan, which settles the byte order through EditableLayout, and both end in FinishPlan. A
 * refusal from the start stops either one before it makes an edit.
 */
#include "EditPlan.h"

#include <algorithm>

#include "HeaderFile.h"
#include "HeaderRepairs.h"

namespace {

bool SaysNifti(std::string_view head) {
    const std::string_view magic = head.substr(NiftiMagicOffset, NiftiPairMagic.size());
    return magic == NiftiPairMagic || magic == NiftiSingleMagic;
}

// Needs at least a whole header in head, so it may run only after EditableLayout's length test.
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

// Needs Before and Layout set by StartPlan. The magic is compared after the edits, so After and
// Changes are filled in even when this sets a refusal.
void FinishPlan(TEditPlan& plan, std::span<const THeaderEdit> edits) {
    plan.After = EditedHeader(plan.Before, plan.Layout, edits);
    plan.Changes = DescribeChanges(plan.Before, plan.After, plan.Layout, edits);
    // Analyze's hist.smin lies over the magic: changed, the file would be no NIfTI-1 file.
    const std::string_view magic = NiftiMagicOf(plan.Before);
    if ((magic == NiftiPairMagic || magic == NiftiSingleMagic) && NiftiMagicOf(plan.After) != magic)
        plan.Refusal = "bytes 344-347 hold the NIfTI-1 magic \"" + std::string(magic.substr(0, 3)) +
                       "\", which this edit would change; a NIfTI-1 header keeps them";
}

}  // namespace

std::optional<TMemoryLayout> EditableLayout(std::string_view head, std::int64_t fileSize,
                                            std::string& refusal) {
    const std::string size = std::to_string(fileSize);
    if (fileSize < AnalyzeHeaderSize || head.size() < AnalyzeHeaderSize) {
        refusal = "the file has " + size + " bytes, fewer than a header's 348";
        return std::nullopt;
    }
    // A file of exactly 348 bytes passes without a magic, but a longer one must name NIfTI-1 to be
    // taken as starting with a header.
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

TEditPlan PlanFix(std::string_view head, std::int64_t fileSize, const TImageFile& image,
                  const std::optional<THeaderCheckInput::TData>& data) {
    TEditPlan plan = StartPlan(head, fileSize);
    if (!plan.Refusal.empty()) return plan;
    // The checks see the file as --check does: a longer file's fields unread.
    THeaderCheckInput input;
    input.FileSize = fileSize;
    input.BytesRead = true;
    input.Bytes = plan.Before;
    input.Layout = fileSize == AnalyzeHeaderSize ? plan.Layout : TMemoryLayout::None;
    input.Image = image;
    input.Data = data;
    // The repairs get the real layout even when the checks got None, because the edits must be
    // written in the header's byte order.
    const TRepairPlan repairs = PlanRepairs(plan.Before, plan.Layout, CheckHeader(input));
    plan.NotFixed = repairs.NotFixed;
    FinishPlan(plan, repairs.Edits);
    return plan;
}
