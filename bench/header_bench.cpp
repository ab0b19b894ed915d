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

#include "NimboAnalyzeHeader_Class.h"

namespace {

// A realistic little-endian header: 64x64x32 float volume, 3 mm voxels.
std::string WriteSampleHeader() {
    std::array<std::uint8_t, 348> bytes{};
    auto put = [&bytes](std::size_t at, std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0, 348, 4);
    put(32, 16384, 4);
    bytes[38] = 'r';
    for (std::size_t i = 0; i < 5; ++i)
        put(40 + 2 * i, std::array<std::uint32_t, 5>{4, 64, 64, 32, 1}[i], 2);
    put(70, 16, 2);
    put(72, 32, 2);
    for (std::size_t i = 1; i < 4; ++i) put(76 + 4 * i, 0x40400000u, 4);  // 3.0f
    put(112, 0x3F800000u, 4);                                             // 1.0f
    const std::string descrip = "benchmark sample header";
    std::copy(descrip.begin(), descrip.end(), bytes.begin() + 148);
    const std::string path = "/tmp/nimbo-bench-" + std::to_string(::getpid()) + ".hdr";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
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
