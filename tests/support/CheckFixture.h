#pragma once
// Inputs of the checks made from fixture headers, as the check's read gives them.

#include <algorithm>

#include "HeaderChecks.h"
#include "HeaderFixture.h"

namespace fixture {

// A NIfTI-2 pair header of a 4x4x4 float volume with a qform, written into `image`.
inline THeaderCheckInput Nifti2PairCheckInput(Nifti2Image& image) {
    image.Int16(12, 16).Int16(14, 32).Int64(16, 3).Int64(24, 4).Int64(32, 4).Int64(40, 4);
    image.Double(104, 1).Double(112, 2).Double(120, 2).Double(128, 3).Int32(344, 1);
    THeaderCheckInput input;
    input.FileSize = 540;
    input.BytesRead = true;
    input.Nifti2 = true;
    input.Nifti2Bytes = image.Bytes();
    std::copy_n(image.Bytes().begin(), input.Bytes.size(), input.Bytes.begin());
    input.Layout = DetectNifti2Layout(image.Bytes());
    return input;
}

}  // namespace fixture
