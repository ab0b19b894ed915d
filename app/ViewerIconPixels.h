#pragma once
// The window icon as drawn at build time from nimbo-analyze-header.svg (render_icon): one
// square image per size, premultiplied ARGB, row by row.

#include <cstdint>
#include <span>

struct ViewerIconPixels {
    int size;
    const std::uint32_t* argb;
};

extern const std::span<const ViewerIconPixels> ViewerIconSizes;
