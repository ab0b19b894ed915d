#pragma once
// A picture as a PNG file, written by libspng, and its bytes in base64 for a data: URL.

#include <string>

#include "MidSlices.h"

// The PNG of `picture` (8-bit grey or RGB), or empty when libspng refuses it.
std::string PngOf(const TPicture& picture);

// RFC 4648 base64 with padding.
std::string Base64(std::string_view bytes);
