#pragma once
// Where an image's voxel axes point, as readers place them: the transform they take (the sform
// when sform_code > 0, else the qform when qform_code > 0, else the voxel sizes with x mirrored,
// as an Analyze header is read; the sizes always as ReaderVoxelSize takes them, so that a
// negative or zero pixdim mirrors nothing, and Analyze's orient field unread, as nibabel leaves
// it) and the nearest anatomical axes of that transform, so that the pictures show the image
// turned onto R, A and S by a permutation and flips, nothing else. Standard library only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "HeaderLoader.h"
#include "NiftiView.h"

struct TPictureTransform {
    TMatrix4 Affine{};
    std::string_view Source;  // "sform", "qform" or "voxel sizes"
};

// The transform of a loaded header of any format, read through its NIfTI view.
TPictureTransform PictureTransformOf(const TAnalyzeHeaderLoader& loader);

// World axes in RAS+ order: 0 is left to right, 1 posterior to anterior, 2 inferior to superior.
inline constexpr std::array<std::array<char, 2>, 3> WorldAxisLetters{
    {{'L', 'R'}, {'P', 'A'}, {'I', 'S'}}};

struct TPictureAxes {
    // Every voxel axis has a world axis of its own; when not, the pictures are of the voxel
    // axes as they lie, and name no direction.
    bool Oriented = false;
    std::string Letters;  // the voxel axes' letters ("LAS"), empty when not oriented
    // For each world axis: the voxel axis that runs along it, and whether it runs the other way.
    std::array<int, 3> VoxelAxis{0, 1, 2};
    std::array<bool, 3> Flipped{};
    // For each world axis, the size of a voxel along it in the transform's units (mm), 1 where
    // the transform gives none that can be drawn.
    std::array<double, 3> VoxelSize{1, 1, 1};
};

TPictureAxes PictureAxesOf(const TMatrix4& affine);
