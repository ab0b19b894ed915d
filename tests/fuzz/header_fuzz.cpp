// Arbitrary bytes of arbitrary length through the loader and every field text, in every byte
// order. Run longer with: build-fuzz/tests/fuzz/header_fuzz -max_total_time=600
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "NimboAnalyzeHeader_Class.h"

namespace {

const std::string& ScratchPath() {
    static const std::string path = "/tmp/nimbo-fuzz-" + std::to_string(::getpid()) + ".hdr";
    return path;
}

void FormatAll(const TAnalyzeHeaderLoader& loader) {
    for (std::int32_t index = -2; index <= 62; ++index) {
        const std::string text = loader.GetFieldText(index);
        if (text.empty() && (index < 0 || index > 60)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (std::FILE* file = std::fopen(ScratchPath().c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    TAnalyzeHeaderLoader loader;
    loader.LoadFromFile(ScratchPath());
    if (loader.Status == TLoadStatus::OK && loader.FileSize != 348) __builtin_trap();
    FormatAll(loader);

    // The same bytes as a loaded header in each byte order, whatever their first field says.
    std::copy_n(data, std::min(size, loader.HeaderBytes.size()), loader.HeaderBytes.begin());
    for (TMemoryLayout layout :
         {TMemoryLayout::None, TMemoryLayout::LilEndian, TMemoryLayout::BigEndian}) {
        loader.Layout = layout;
        FormatAll(loader);
    }
    return 0;
}
