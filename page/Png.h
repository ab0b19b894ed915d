#pragma once
// A picture as a PNG file, written by libspng, and its bytes in base64 for a data: URL.

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "MidSlices.h"

// The bytes of a PNG file in the encoder's own buffer, which a large picture is not copied out
// of.
class TPng {
public:
    TPng() = default;
    TPng(void* bytes, std::size_t size) : bytes_(bytes, &std::free), size_(size) {}
    std::string_view Bytes() const {
        return {static_cast<const char*>(bytes_.get()), bytes_ ? size_ : 0};
    }

private:
    std::unique_ptr<void, decltype(&std::free)> bytes_{nullptr, &std::free};
    std::size_t size_ = 0;
};

// The PNG of `picture` (8-bit or 4-bit grey, or RGB), or empty when libspng refuses it.
TPng PngOf(const TPicture& picture);

// RFC 4648 base64 with padding, appended to `out` (whose room is made once).
void AppendBase64(std::string& out, std::string_view bytes);
std::string Base64(std::string_view bytes);
