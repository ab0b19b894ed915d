// What a read through the byte source costs against the header read that the walk makes today,
// over the same 1,000 small files in one folder, reached through the folder's descriptor in both:
// the seam's open and one read at an offset, and, for gzip files, its sequential reads inflated
// to the header, as the callers will read them once they move onto it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "ContentReader.h"
#include "GzipFixture.h"
#include "HeaderFile.h"
#include "PosixSource.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 1000;

struct TFolder {
    fs::path Path;
    std::vector<std::string> Names;
};

const TFolder& Folder(bool compressed) {
    static const auto make = [](bool gzip) {
        TFolder folder;
        folder.Path = fs::temp_directory_path() / ("nimbo-source-bench-" + std::to_string(gzip) +
                                                   "-" + std::to_string(::getpid()));
        fs::remove_all(folder.Path);
        fs::create_directories(folder.Path);
        std::string header = fixture::Varied(352, 3);
        header.replace(0, 4, std::string("\x5c\x01\x00\x00", 4));  // sizeof_hdr 348
        header.replace(344, 4, std::string("n+1\0", 4));
        const std::string bytes = gzip ? fixture::Gzip(header + std::string(4096, '\0')) : header;
        for (int i = 0; i < kFiles; ++i) {
            folder.Names.push_back("f" + std::to_string(i) + (gzip ? ".nii.gz" : ".nii"));
            std::ofstream(folder.Path / folder.Names.back(), std::ios::binary) << bytes;
        }
        return folder;
    };
    static const TFolder plain = make(false);
    static const TFolder gzip = make(true);
    return compressed ? gzip : plain;
}

void BM_ReadHeaderFileAt(benchmark::State& state) {
    const TFolder& folder = Folder(state.range(0) != 0);
    TPosixSource source;
    const Descriptor at(::open(folder.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (auto _ : state)
        for (const std::string& name : folder.Names) {
            const THeaderRead read =
                ReadHeader(*source.Open(InOpenFolder(at.Get(), name)), TReadExtent::Header);
            benchmark::DoNotOptimize(read.Header);
        }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ReadHeaderFileAt)->Arg(0)->Arg(1)->ArgName("gzip");

void BM_PosixSource(benchmark::State& state) {
    const bool compressed = state.range(0) != 0;
    const TFolder& folder = Folder(compressed);
    TPosixSource source;
    const TFolderListing listing = source.List(LocalLocation(folder.Path.string()));
    std::array<std::uint8_t, 352> header{};
    for (auto _ : state)
        for (const std::string& name : folder.Names) {
            const std::unique_ptr<TSourceFile> file =
                source.Open(source.InsideLocation(listing.Folder, name));
            if (compressed) {
                TSourceFileBytes stored(*file);
                TContentReader content(stored, 4096, 4096);  // the header read's own sizes
                content.Read(header);
            } else {
                TSourceProblem problem;
                file->ReadAt(0, header, problem);
            }
            benchmark::DoNotOptimize(header);
        }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_PosixSource)->Arg(0)->Arg(1)->ArgName("gzip");

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const bool compressed : {false, true}) fs::remove_all(Folder(compressed).Path);
    return 0;
}
