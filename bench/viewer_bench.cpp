// The window's display of one header: ShowHeaderFile with all 61 value cells written, under the
// offscreen platform. Run: build/bench/viewer_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <array>
#include <cstdio>
#include <string>

#include "MainWindow.h"

namespace {

std::string WriteSampleHeader() {
    std::array<unsigned char, 348> bytes{};
    bytes[0] = 0x5C;
    bytes[1] = 0x01;
    bytes[70] = 16;
    const std::string path = "/tmp/nimbo-viewer-bench-" + std::to_string(::getpid()) + ".hdr";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

void BM_ShowHeaderFile(benchmark::State& state) {
    const std::string path = WriteSampleHeader();
    TMainWindow form;
    form.show();
    for (auto _ : state) {
        form.ShowHeaderFile(path);
        QApplication::processEvents();  // let the grid and memo take their new texts
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_ShowHeaderFile)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
