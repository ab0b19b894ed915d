#pragma once
// What --fix does for a finding of the header checks whose right value is beyond doubt: one row
// per repairable rule, found by the rule's id. The checks know nothing of their repairs.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "HeaderChecks.h"
#include "HeaderEdit.h"

// The header a repair reads: its bytes (348, or a NIfTI-2 header's 540, and the 4 bytes of the
// extension flag after them), their byte order
// (known) and the catalogue whose rows it writes: Analyze's for an Analyze or NIfTI-1 header,
// which edits go by, or NIfTI-2's, whose pixdim are doubles and whose codes are int32.
struct TRepairInput {
    std::span<const std::uint8_t> Bytes;
    TMemoryLayout Layout;
    TCatalogueKind Kind = TCatalogueKind::Analyze;
};

// Appends the edits that answer `finding`; false when the finding has no sure repair.
using TRepairFunction = bool (*)(const TRepairInput& header, const TCheckFinding& finding,
                                 THeaderEdits& edits);

struct THeaderRepair {
    std::string_view Rule;     // the id of the check rule it answers
    std::string_view Summary;  // what it writes, for --help and the manual page
    TRepairFunction Repair;
};

namespace header_repairs {
bool SetBitpixFromDatatype(const TRepairInput&, const TCheckFinding&, THeaderEdits&);
bool MakePixdimPositive(const TRepairInput&, const TCheckFinding&, THeaderEdits&);
bool ClearXformCodes(const TRepairInput&, const TCheckFinding&, THeaderEdits&);
bool SetQfacToUnit(const TRepairInput&, const TCheckFinding&, THeaderEdits&);
bool SetGlobalRange(const TRepairInput&, const TCheckFinding&, THeaderEdits&);
bool SetRepetitionTime(const TRepairInput&, const TCheckFinding&, THeaderEdits&);
bool ClearExtensionFlag(const TRepairInput&, const TCheckFinding&, THeaderEdits&);
}  // namespace header_repairs

inline constexpr std::array<THeaderRepair, 7> HeaderRepairs{{
    {"bitpix", "bitpix set to the bits per voxel of the datatype",
     header_repairs::SetBitpixFromDatatype},
    {"pixdim", "a negative pixdim[i] set to its absolute value (a zero one stays)",
     header_repairs::MakePixdimPositive},
    {"nifti-codes", "qform_code or sform_code outside 0..5 set to 0",
     header_repairs::ClearXformCodes},
    {"nifti-qfac", "pixdim[0] (qfac) set to -1 where it is negative, else to 1",
     header_repairs::SetQfacToUnit},
    {"data-range", "with --data: glmax and glmin set to the raw data's range (not beyond int32)",
     header_repairs::SetGlobalRange},
    {"bids-tr", "pixdim[4] set to the sidecar's RepetitionTime, and the time unit to seconds",
     header_repairs::SetRepetitionTime},
    {"nifti-ext-room", "the extension flag set to 0 where no byte follows it for an extension",
     header_repairs::ClearExtensionFlag},
}};

// The repair of the rule called `rule`, or null when its findings have none: the header's own
// rules and those of the files around it (dataset/) alike.
constexpr const THeaderRepair* RepairFor(std::string_view rule) {
    for (const THeaderRepair& repair : HeaderRepairs)
        if (repair.Rule == rule) return &repair;
    return nullptr;
}

// A finding that the repaired header still has. WouldAdd names the rules of the findings that
// its repair would have added, when that is why the repair was not made.
struct TUnfixedFinding {
    TCheckFinding Finding;
    std::vector<std::string_view> WouldAdd;

    bool operator==(const TUnfixedFinding&) const = default;
};

struct TRepairPlan {
    THeaderEdits Edits;                     // each at most once, in the order of the findings
    std::vector<TUnfixedFinding> NotFixed;  // what CheckHeader finds in the repaired header
};

// The repairs of what CheckHeader finds in `input`, whose header (its Bytes, or its Nifti2Bytes
// for a NIfTI-2 header, in a known Layout) they edit. A repair is made only when the header
// with it, checked again in memory by the same rules, has no finding that it had not without
// it: a repair never makes a header worse.
TRepairPlan PlanRepairs(const THeaderCheckInput& input);

// The header of `input` (its 348 bytes, or a NIfTI-2 header's 540) with `edits` written in order.
std::vector<std::uint8_t> EditedBytes(const THeaderCheckInput& input, const THeaderEdits& edits);

// `input` with its header replaced by `header`, the first bytes of the file (348 or more; 540 or
// more for a NIfTI-2 header), as the checks would read the file holding them.
THeaderCheckInput WithHeader(const THeaderCheckInput& input, std::span<const std::uint8_t> header);
