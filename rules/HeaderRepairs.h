#pragma once
// What --fix does for a finding of the header checks whose right value is beyond doubt: one row
// per repairable rule. The rows are constants in this header so that the check table can point
// at its rule's repair (RepairFor("bitpix")) while it is itself a compile-time table.

#include <array>
#include <string_view>
#include <vector>

#include "HeaderChecks.h"
#include "HeaderEdit.h"

// The header a repair reads: its bytes, their byte order (known) and its fields decoded in it.
struct TRepairInput {
    const THeaderBytes& Bytes;
    TMemoryLayout Layout;
    TFieldValues Values;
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
bool SetQfacToOne(const TRepairInput&, const TCheckFinding&, THeaderEdits&);
bool SetGlobalRange(const TRepairInput&, const TCheckFinding&, THeaderEdits&);
bool SetRepetitionTime(const TRepairInput&, const TCheckFinding&, THeaderEdits&);
}  // namespace header_repairs

inline constexpr std::array<THeaderRepair, 6> HeaderRepairs{{
    {"bitpix", "bitpix set to the bits per voxel of the datatype",
     header_repairs::SetBitpixFromDatatype},
    {"pixdim", "a negative pixdim[i] set to its absolute value (a zero one stays)",
     header_repairs::MakePixdimPositive},
    {"nifti-codes", "qform_code or sform_code outside 0..5 set to 0",
     header_repairs::ClearXformCodes},
    {"nifti-qfac", "pixdim[0] (qfac) set to 1", header_repairs::SetQfacToOne},
    {"data-range", "with --data: glmax and glmin set to the raw data's range",
     header_repairs::SetGlobalRange},
    {"bids-tr", "pixdim[4] set to the sidecar's RepetitionTime, and the time unit to seconds",
     header_repairs::SetRepetitionTime},
}};

// The repair of the rule called `rule`, or null when its findings have none: the header's own
// rules and those of the files around it (dataset/) alike.
constexpr const THeaderRepair* RepairFor(std::string_view rule) {
    for (const THeaderRepair& repair : HeaderRepairs)
        if (repair.Rule == rule) return &repair;
    return nullptr;
}

struct TRepairPlan {
    THeaderEdits Edits;       // each at most once, in the order of the findings they answer
    TCheckFindings NotFixed;  // in the order found
};

// The edits that answer the findings of CheckHeader on `bytes`, read in `layout` (known), and
// the findings that no repair answers.
TRepairPlan PlanRepairs(const THeaderBytes& bytes, TMemoryLayout layout,
                        const TCheckFindings& findings);
