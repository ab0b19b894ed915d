#include "Png.h"

#include <spng.h>

#include <array>
#include <memory>
#include <span>
#include <vector>

namespace {

struct TContextFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// The rows as the PNG holds them: a 4-bit grey picture two pixels a byte, the first in the
// high bits, each row whole bytes.
std::vector<std::uint8_t> Packed(const TPicture& picture) {
    const auto width = std::size_t(picture.Width);
    const std::size_t stride = (width + 1) / 2;
    std::vector<std::uint8_t> rows(stride * std::size_t(picture.Height));
    for (std::size_t y = 0; y < std::size_t(picture.Height); ++y)
        for (std::size_t x = 0; x < width; ++x)
            rows[y * stride + x / 2] |=
                std::uint8_t((picture.Pixels[y * width + x] & 15) << (x % 2 == 0 ? 4 : 0));
    return rows;
}

// The smallest deflate window (2^9 to 2^15 bytes) that holds `bytes` of rows.
int WindowBits(std::size_t bytes) {
    int bits = 9;
    while (bits < 15 && (std::size_t{1} << bits) < bytes) ++bits;
    return bits;
}

}  // namespace

TPng PngOf(const TPicture& picture) {
    const std::unique_ptr<spng_ctx, TContextFree> context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context) return {};
    spng_ctx* png = context.get();
    spng_set_option(png, SPNG_ENCODE_TO_BUFFER, 1);
    const bool packed = picture.Channels == 1 && picture.Depth == 4;
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(picture.Width);
    header.height = static_cast<std::uint32_t>(picture.Height);
    header.bit_depth = packed ? 4 : 8;
    header.color_type =
        picture.Channels == 3 ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_GRAYSCALE;
    if (spng_set_ihdr(png, &header) != 0) return {};
    const std::vector<std::uint8_t> rows = packed ? Packed(picture) : std::vector<std::uint8_t>();
    const std::span<const std::uint8_t> image =
        packed ? std::span<const std::uint8_t>(rows) : std::span(picture.Pixels);
    // A small window and small tables compress a slice as well as zlib's default quarter of a
    // megabyte, which would be mapped and zeroed anew for every picture.
    spng_set_option(png, SPNG_IMG_WINDOW_BITS, WindowBits(image.size() + header.height));
    spng_set_option(png, SPNG_IMG_MEM_LEVEL, 4);
    if (packed) {
        // The small pictures of a page that holds them all: sixteen levels, unfiltered (a
        // filter works on bytes, which here hold two pixels each), compressed hard, since a
        // few kilobytes take little time at any level.
        spng_set_option(png, SPNG_IMG_COMPRESSION_LEVEL, 3);
        spng_set_option(png, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    } else {
        // The page is written as the files come: speed before the last byte of size. One filter
        // (each pixel less the one on its left) instead of the five tried on every row, and
        // zlib's fastest level: a third less time for 1% more bytes on a T1's noisy slices
        // (level 3 and every filter: 0.18 s for 60 of them, 10.66 MB; these: 0.12 s, 10.77 MB).
        spng_set_option(png, SPNG_IMG_COMPRESSION_LEVEL, 1);
        spng_set_option(png, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
    }
    if (spng_encode_image(png, image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
        return {};
    std::size_t size = 0;
    int error = 0;
    void* bytes = spng_get_png_buffer(png, &size, &error);
    TPng made(bytes, size);
    if (error != 0) return {};
    return made;
}

std::string Base64(std::string_view bytes) {
    std::string out;
    AppendBase64(out, bytes);
    return out;
}

void AppendBase64(std::string& out, std::string_view bytes) {
    constexpr std::string_view kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kDigits[(group >> shift) & 63]);
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out.push_back(kDigits[(group >> 18) & 63]);
        out.push_back(kDigits[(group >> 12) & 63]);
        out.push_back(rest == 2 ? kDigits[(group >> 6) & 63] : '=');
        out.push_back('=');
    }
}
