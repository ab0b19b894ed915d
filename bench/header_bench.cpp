// The header model against the floor of plain system calls, on the same 348-byte file in the
// page cache. Run: build/bench/header_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "HeaderFixture.h"
#include "NimboAnalyzeHeader_Class.h"

namespace {

// A realistic little-endian header: 64x64x32 float volume, 3 mm voxels, an SPM scale of 1.
std::string WriteSampleHeader() {
    fixture::HeaderImage image(fixture::Order::Little);
    image.SetInt32(32, 16384).SetChars(38, "r").SetChars(148, "benchmark sample header");
    const std::int16_t dims[] = {4, 64, 64, 32, 1};
    for (std::size_t i = 0; i < std::size(dims); ++i) image.SetInt16(40 + 2 * i, dims[i]);
    image.SetInt16(70, 16).SetInt16(72, 32);
    for (std::size_t i = 1; i < 4; ++i) image.SetSingle(76 + 4 * i, 3.0f);
    image.SetSingle(112, 1.0f);
    const std::string path = "/tmp/nimbo-bench-" + std::to_string(::getpid()) + ".hdr";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(image.Bytes().data(), 1, image.Bytes().size(), file);
    std::fclose(file);
    return path;
}

const std::string& SamplePath() {
    static const std::string path = WriteSampleHeader();
    return path;
}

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
        benchmark::DoNotOptimize(::read(fd, bytes.data(), bytes.size()));
        ::close(fd);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ReadFloor);

void BM_FormatAllFields(benchmark::State& state) {
    TAnalyzeHeaderLoader loader;
    loader.LoadFromFile(SamplePath());
    for (auto _ : state) {
        for (std::int32_t i = 0; i < AnalyzeFieldCount; ++i) {
            std::string text = loader.GetFieldText(i);
            benchmark::DoNotOptimize(text);
        }
    }
}
BENCHMARK(BM_FormatAllFields);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::remove(SamplePath().c_str());
    return 0;
}
