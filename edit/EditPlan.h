#pragma once
// What an edit of one file comes to, worked out from the file's first bytes and its size alone,
// so that a dry run and the real edit (which sees the bytes again under its lock) say the same:
// whether the file is a header that may be edited, its bytes before and after, and the fields
// that change.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "HeaderChecks.h"
#include "HeaderEdit.h"
#include "HeaderRepairs.h"
#include "ImageFile.h"

struct TEditPlan {
    std::string Refusal;  // why the file is not edited; empty when it may be
    TMemoryLayout Layout = TMemoryLayout::None;
    THeaderBytes Before{};
    THeaderBytes After{};
    std::vector<TFieldChange> Changes;      // empty when no byte changes
    std::vector<TUnfixedFinding> NotFixed;  // the findings --fix leaves
    // The new first bytes of the file, as many as were read: the header, and for a --nifti
    // edit up to 540 bytes, since a NIfTI-2 header is that long.
    std::string Head;
    bool Edits() const { return Refusal.empty() && !Changes.empty(); }
    // The new first bytes of the file, for ReplaceFileHead.
    std::string NewHead() const { return Head; }
};

// The byte order of the header in a file that starts with `head` and has `fileSize` bytes, when
// it is one that may be edited: a 348-byte file whose sizeof_hdr reads 348, or a longer one whose
// first 348 bytes say NIfTI-1 ("ni1" or "n+1" at 344) and whose sizeof_hdr reads 348; the rest
// of a longer file is never changed. Otherwise nothing, with the reason in `refusal`.
std::optional<TMemoryLayout> EditableLayout(std::string_view head, std::int64_t fileSize,
                                            std::string& refusal);

// --set: `edits` written into the header.
TEditPlan PlanSet(std::string_view head, std::int64_t fileSize, std::span<const THeaderEdit> edits);

// --nifti --set: `assignments` parsed by the names of the header's format and written into it.
// A NIfTI-2 header is one whose sizeof_hdr reads 540 and whose bytes 4-11 hold its magic, in a
// file (and `head`) of 540 bytes or more; any other header is edited as PlanSet edits, under
// NIfTI-1's names. `head` may run past the header: those bytes are kept. The bytes that tell the
// format (sizeof_hdr and magic) never change.
TEditPlan PlanNiftiSet(std::string_view head, std::int64_t fileSize,
                       std::span<const TNiftiAssignment> assignments);

// --fix: the repairs of what CheckHeader finds in `checked`, the very read of the file that gave
// `head`, so that a repair sees the header that its check judged. A NIfTI-2 header (as
// PlanNiftiSet tells it; `head` then holds its 540 bytes) is repaired in its own fields.
TEditPlan PlanFix(std::string_view head, std::int64_t fileSize, const THeaderCheckInput& checked);
