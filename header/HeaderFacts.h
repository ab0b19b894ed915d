#pragma once
// What a person looks for first in a header, decoded once for every place that shows it (the
// study page's summary, info and ls): the dimensions, the voxel size and its unit, the repetition
// time, the datatype, the scaling, the transforms with their letters, the extensions and the
// description. Standard library only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HeaderFile.h"
#include "HeaderLoader.h"
#include "NiftiView.h"

struct TScalingFacts {
    double Slope = 1;
    double Intercept = 0;
    // Their shortest decimals: a single's own, not that of the double it widens to.
    std::string SlopeText;
    std::string InterceptText;
};

struct THeaderFacts {
    // Under a NIfTI magic: the NIfTI names and units apply, and the transforms may be set.
    bool Nifti = false;
    bool SingleFile = false;    // a NIfTI single file's magic: the voxels follow the header
    std::int64_t DimCount = 0;  // dim[0]
    // dim[1..dim[0]], or none when dim[0] is not 1 to 7.
    std::optional<std::vector<std::int64_t>> Dims;
    // pixdim[1..min(dim[0], 3)] as stored, and the shortest decimal of each.
    std::vector<double> VoxelSize;
    std::vector<std::string> VoxelSizeText;
    // The units of pixdim as the header names them ("mm", "sec"; Analyze's vox_units text);
    // empty where none is said.
    std::string SpaceUnit;
    std::string TimeUnit;
    // How many millimetres, and seconds, one unit is: none for a unit that is not known.
    std::optional<double> Millimetres;
    std::optional<double> Seconds;
    // pixdim[4] of an image with more than one volume, as stored.
    std::optional<double> RepetitionTime;
    std::string RepetitionTimeText;
    std::int64_t DatatypeCode = 0;
    std::string DatatypeText;  // as the header's own catalogue shows it: "16 = float32"
    std::string DatatypeName;  // the NIfTI name ("float32"), empty for a code it has none for
    // What readers multiply the stored values by and add: NIfTI's scl_slope and scl_inter,
    // SPM's funused1 (with funused2) in an Analyze header; none where the values are read as
    // stored (a slope of 0 or not finite, or a slope of 1 with an intercept of 0).
    std::optional<TScalingFacts> Scaling;
    TNiftiTransforms Transforms;
    std::string Descrip;  // UTF-8, to its first zero byte
};

// The facts of a loaded header (Status OK).
THeaderFacts HeaderFactsOf(const TAnalyzeHeaderLoader& loader);

// The ecodes of the extensions that follow a NIfTI header, in file order, as
// ParseNiftiExtensions reads the area that `read` found (`layout`: the header's byte order):
// none where the flag is 0 or no flag follows the header. Unknown where the flag is set and the
// read stopped short of the area (a Header read).
std::optional<std::vector<std::int32_t>> ExtensionCodes(const THeaderRead& read,
                                                        TMemoryLayout layout);
