// The header model against the floor of plain system calls, on the same 348-byte file in the
// page cache; and compressed files against zlib used directly: a header from a small .nii.gz, and
// the size of an 8 MiB .img.gz. Run: build/bench/header_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include <zlib.h>

#include <vector>

#include "GzipFixture.h"
#include "HeaderFixture.h"
#include "HeaderLoader.h"

namespace {

// A realistic little-endian header: 64x64x32 float volume, 3 mm voxels, an SPM scale of 1.
std::string WriteSampleHeader() {
    fixture::HeaderImage image(fixture::Order::Little);
    image.SetInt32(32, 16384).SetChars(38, "r").SetChars(148, "benchmark sample header");
    // Element i goes to byte 40 + 2 * i, so the 4 (the number of dimensions) lands at 40 and the
    // sizes 64, 64, 32 and 1 at 42, 44, 46 and 48.
    const std::int16_t dims[] = {4, 64, 64, 32, 1};
    for (std::size_t i = 0; i < std::size(dims); ++i) image.SetInt16(40 + 2 * i, dims[i]);
    image.SetInt16(70, 16).SetInt16(72, 32);
    // Starts at 1 because the three voxel sizes sit at bytes 80, 84 and 88; the element at 76 is
    // not a size and keeps the fixture's value.
    for (std::size_t i = 1; i < 4; ++i) image.SetSingle(76 + 4 * i, 3.0f);
    image.SetSingle(112, 1.0f);
    // The process id in the name keeps two runs at the same time from writing over each other's
    // file.
    const std::string path = "/tmp/nimbo-bench-" + std::to_string(::getpid()) + ".hdr";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(image.Bytes().data(), 1, image.Bytes().size(), file);
    std::fclose(file);
    return path;
}

// The static writes the file on the first call; later calls return the same path, so the
// benchmarks share one file and main can find it again to remove it.
const std::string& SamplePath() {
    static const std::string path = WriteSampleHeader();
    return path;
}

// Times the load and the formatting together, with one loader reused throughout. BM_ReadFloor
// gives the system calls' share of this time and BM_FormatAllFields the formatting's.
void BM_LoadAndFormat(benchmark::State& state) {
    TAnalyzeHeaderLoader loader;
    for (auto _ : state) {
        loader.LoadFromFile(SamplePath());
        for (std::int32_t i = 0; i < AnalyzeFieldCount; ++i) {
            std::string text = loader.GetFieldText(i);
            benchmark::DoNotOptimize(text);
        }
    }
}
BENCHMARK(BM_LoadAndFormat);

void BM_ReadFloor(benchmark::State& state) {
    std::array<std::uint8_t, 348> bytes{};
    for (auto _ : state) {
        const int fd = ::open(SamplePath().c_str(), O_RDONLY);
        struct stat info {};
        ::fstat(fd, &info);
        // The result of read is consumed here, and the buffer below, so that neither the call's
        // outcome nor the bytes count as unused.
        benchmark::DoNotOptimize(::read(fd, bytes.data(), bytes.size()));
        ::close(fd);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ReadFloor);

void BM_FormatAllFields(benchmark::State& state) {
    TAnalyzeHeaderLoader loader;
    // Loaded once, ahead of the timed loop, so that no file access enters the figure.
    loader.LoadFromFile(SamplePath());
    for (auto _ : state) {
        for (std::int32_t i = 0; i < AnalyzeFieldCount; ++i) {
            std::string text = loader.GetFieldText(i);
            benchmark::DoNotOptimize(text);
        }
    }
}
BENCHMARK(BM_FormatAllFields);

std::string WriteScratch(const std::string& suffix, const std::string& content) {
    const std::string path = "/tmp/nimbo-bench-" + std::to_string(::getpid()) + suffix;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // The length comes from the string and not from a terminator, so zero bytes inside gzip data
    // are written like the rest.
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    return path;
}

// A single-file image of 4096 voxels, as many a study holds thousands of.
const std::string& CompressedSinglePath() {
    static const std::string path = [] {
        fixture::HeaderImage image(fixture::Order::Little);
        // Three dimensions of 16 give 16 x 16 x 16 = 4096 voxels. At the 8 bits set on the next
        // line that is 4096 bytes, the amount of voxel data appended below. The offset 352 is the
        // 348-byte header plus the four zero bytes that follow it.
        image.SetInt16(40, 3).SetInt16(42, 16).SetInt16(44, 16).SetInt16(46, 16);
        image.SetInt16(70, 2).SetInt16(72, 8).SetSingle(108, 352);
        // The length 4 is spelled out to take in the closing zero byte; a string_view made from
        // the literal alone would stop after three characters.
        image.SetChars(344, std::string_view("n+1\0", 4));
        const std::string header(reinterpret_cast<const char*>(image.Bytes().data()), 348);
        return WriteScratch(".nii.gz",
                            fixture::Gzip(header + std::string(4, '\0') + fixture::Varied(4096)));
    }();
    return path;
}

// Voxels that deflate shrinks about as much as a brain image's.
const std::string& CompressedImagePath() {
    static const std::string path = [] {
        std::string voxels = fixture::Varied(8 << 20);
        // Keeping the low four bits leaves at most 16 different byte values, for example 0xA7
        // becomes 0x07, so deflate can store a voxel in about half a byte.
        for (std::size_t i = 0; i < voxels.size(); ++i)
            voxels[i] = static_cast<char>(voxels[i] & 0x0F);
        return WriteScratch(".img.gz", fixture::Gzip(voxels));
    }();
    return path;
}

void BM_CompressedHeader(benchmark::State& state) {
    for (auto _ : state) {
        // Made anew in each iteration, unlike in BM_LoadAndFormat, so the loader's construction is
        // part of the time, as when many files are read once each.
        TAnalyzeHeaderLoader loader;
        loader.LoadFromRead(CompressedSinglePath(), ReadHeaderFile(CompressedSinglePath()),
                            TAcceptance::HeaderFirst);
        benchmark::DoNotOptimize(loader.HeaderBytes);
    }
}
BENCHMARK(BM_CompressedHeader);

// Open, read the first 4 KiB and inflate the first 348 bytes, with nothing checked.
void BM_CompressedHeaderFloor(benchmark::State& state) {
    std::array<std::uint8_t, 4096> input{};
    std::array<std::uint8_t, 348> header{};
    for (auto _ : state) {
        const int fd = ::open(CompressedSinglePath().c_str(), O_RDONLY);
        const ssize_t got = ::read(fd, input.data(), input.size());
        ::close(fd);
        z_stream stream{};
        // Adding 16 to the window bits makes zlib expect a gzip wrapper, and MAX_WBITS accepts the
        // largest window a file may use. This allocates zlib's state, which inflateEnd has to
        // release in every iteration.
        inflateInit2(&stream, 16 + MAX_WBITS);
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(got);
        stream.next_out = header.data();
        stream.avail_out = static_cast<uInt>(header.size());
        // One call is enough: inflate returns once the 348 bytes of output are full. The content
        // is 4448 bytes long, so the end of the stream and its checksum are not reached.
        inflate(&stream, Z_NO_FLUSH);
        inflateEnd(&stream);
        benchmark::DoNotOptimize(header);
    }
}
BENCHMARK(BM_CompressedHeaderFloor);

void BM_MeasureCompressedImage(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(MeasureContent(CompressedImagePath()));
}
BENCHMARK(BM_MeasureCompressedImage)->Unit(benchmark::kMillisecond);

// zlib's own reading of gzip files, into a buffer of the same size.
void BM_MeasureCompressedImageFloor(benchmark::State& state) {
    // Allocated outside the loop, so that the timing covers the reading and not the 1 MiB
    // allocation.
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        gzFile file = gzopen(CompressedImagePath().c_str(), "rb");
        // Has to come before the first gzread, since zlib allocates its buffers then and refuses a
        // later change.
        gzbuffer(file, 256 << 10);
        std::int64_t total = 0;
        // gzread returns 0 at the end and a negative number on an error, and both end the loop.
        // For the whole file the total is 8 << 20 = 8388608.
        for (int got;
             (got = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0;)
            total += got;
        gzclose(file);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_MeasureCompressedImageFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Written before any timing starts.
    CompressedSinglePath();
    CompressedImagePath();
    benchmark::RunSpecifiedBenchmarks();
    // SamplePath is not called above, so when a filter leaves out the benchmarks that use it, this
    // call first writes the file and then removes it.
    std::remove(SamplePath().c_str());
    std::remove(CompressedSinglePath().c_str());
    std::remove(CompressedImagePath().c_str());
    return 0;
}
