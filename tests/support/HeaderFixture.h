/*
 * Builds header images of 348 and 540 bytes in memory and gives a test a temporary folder to write
 * files into. The numeric setters of both image classes turn a value into its unsigned bits and
 * pass it to one shared byte writer, which lays the bytes out in the order fixed at construction.
 * A test therefore names values and offsets and never swaps bytes itself. Setters return the image
 * for chaining, and a later write to the same offset replaces the earlier one. Files written into
 * the folder last only as long as the folder object.
 */
#pragma once
// Test fixtures: header images built byte by byte in either byte order, and a scratch folder
// that removes itself. Offsets are literal here, independent of the catalogue under test.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace fixture {

enum class Order { Little, Big };

// Writes the `size` low bytes of `value` at `offset` in `order`.
template <std::size_t N>
void PutInOrder(std::array<std::uint8_t, N>& bytes, Order order, std::size_t offset,
                std::uint64_t value, std::size_t size) {
    // The shift picks which byte of the value goes to place i. With size 4, 348 (0x0000015C)
    // becomes 5C 01 00 00 in little order and 00 00 01 5C in big order. A write past the end of
    // the array throws from at().
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t shift = order == Order::Little ? i : size - 1 - i;
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * shift));
    }
}

class HeaderImage {
public:
    explicit HeaderImage(Order order) : order_(order) { SetInt32(0, 348); }

    // Raw bytes go in exactly as listed, whatever the image's order.
    HeaderImage& SetBytes(std::size_t offset, std::initializer_list<std::uint8_t> values) {
        for (std::uint8_t v : values) bytes_.at(offset++) = v;
        return *this;
    }
    HeaderImage& SetInt16(std::size_t offset, std::int16_t value) {
        return Put(offset, static_cast<std::uint16_t>(value), 2);
    }
    HeaderImage& SetInt32(std::size_t offset, std::int32_t value) {
        return Put(offset, static_cast<std::uint32_t>(value), 4);
    }
    HeaderImage& SetSingle(std::size_t offset, float value) {
        // The float's bit pattern is kept as an integer, so the byte order applies to it as to any
        // other field.
        return Put(offset, std::bit_cast<std::uint32_t>(value), 4);
    }
    HeaderImage& SetChars(std::size_t offset, std::string_view text) {
        for (char c : text) bytes_.at(offset++) = static_cast<std::uint8_t>(c);
        return *this;
    }
    const std::array<std::uint8_t, 348>& Bytes() const { return bytes_; }

private:
    HeaderImage& Put(std::size_t offset, std::uint32_t value, std::size_t size) {
        PutInOrder(bytes_, order_, offset, value, size);
        return *this;
    }
    Order order_;
    std::array<std::uint8_t, 348> bytes_{};
};

// A NIfTI-2 header built byte by byte: 540 bytes, literal offsets.
class Nifti2Image {
public:
    explicit Nifti2Image(Order order) : order_(order) {
        Put(0, 540, 4);
        // The length is given because the text holds a NUL after "ni2", where a plain C string
        // would end. The magic is the same in both byte orders, so it is copied and not put
        // through Put.
        const std::string_view magic("ni2\0\r\n\x1A\n", 8);
        std::copy(magic.begin(), magic.end(), bytes_.begin() + 4);
    }
    Nifti2Image& Int16(std::size_t offset, std::int16_t v) {
        return Put(offset, static_cast<std::uint16_t>(v), 2);
    }
    Nifti2Image& Int32(std::size_t offset, std::int32_t v) {
        return Put(offset, static_cast<std::uint32_t>(v), 4);
    }
    Nifti2Image& Int64(std::size_t offset, std::int64_t v) {
        return Put(offset, static_cast<std::uint64_t>(v), 8);
    }
    Nifti2Image& Double(std::size_t offset, double v) {
        return Put(offset, std::bit_cast<std::uint64_t>(v), 8);
    }
    std::array<std::uint8_t, 540>& Bytes() { return bytes_; }

private:
    Nifti2Image& Put(std::size_t offset, std::uint64_t value, std::size_t size) {
        PutInOrder(bytes_, order_, offset, value, size);
        return *this;
    }
    Order order_;
    std::array<std::uint8_t, 540> bytes_{};
};

// A good 64x64x32 float volume of 2x2x3 mm voxels.
inline HeaderImage GoodHeader(Order order) {
    HeaderImage image(order);
    const std::int16_t dims[] = {4, 64, 64, 32, 1};
    // Elements are two bytes apart, so dims[3] = 32 lands at 46; the four-byte floats below put
    // pixdim[3] = 3 at 88.
    for (std::size_t i = 0; i < std::size(dims); ++i) image.SetInt16(40 + 2 * i, dims[i]);
    image.SetInt16(70, 16).SetInt16(72, 32);
    const float pixdim[] = {1, 2, 2, 3};
    for (std::size_t i = 0; i < std::size(pixdim); ++i) image.SetSingle(76 + 4 * i, pixdim[i]);
    return image;
}

class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp overwrites the X's in place with a unique ending, so the pattern has to be a
        // writable string.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nimbo-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        // Errors go into the code instead of being thrown, since an exception leaving a destructor
        // would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, while the other object still used it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    std::string Write(const std::string& name, std::string_view content) const {
        const auto file = path_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is returned.
        std::ofstream(file, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        return file.string();
    }
    std::string Write(const std::string& name, const HeaderImage& image) const {
        const auto& bytes = image.Bytes();
        return Write(name,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

private:
    std::filesystem::path path_;
};

}  // namespace fixture
