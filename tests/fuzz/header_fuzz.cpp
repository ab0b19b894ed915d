// Arbitrary bytes of arbitrary length through the loader, as the viewer and as the command line
// take them (gzip data inflated), every field text and the header checks, in every byte order.
// Run longer with: build-fuzz/tests/fuzz/header_fuzz -max_total_time=600
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "CheckFile.h"
#include "HeaderChecks.h"
#include "HeaderLoader.h"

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

// Every finding names a rule of the table with a severity that its row documents and, when it
// names a field, a catalogue field.
void CheckAll(const THeaderCheckInput& input) {
    for (const TCheckFinding& finding : CheckHeader(input)) {
        bool known = false;
        for (const TCheckRule& rule : HeaderCheckRules())
            known = known || (rule.Id == finding.Rule &&
                              rule.Severity.find(CheckSeverityName(finding.Severity)) !=
                                  std::string_view::npos);
        if (!known || finding.Message.empty()) __builtin_trap();
        if (!finding.Field.empty() && CatalogueIndex(finding.Field) == AnalyzeMetaData.size())
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (std::FILE* file = std::fopen(ScratchPath().c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    TAnalyzeHeaderLoader loader;
    const THeaderRead read = ReadHeaderFile(ScratchPath());
    loader.LoadFromRead(ScratchPath(), read);
    if (loader.Status == TLoadStatus::OK && loader.FileSize != 348) __builtin_trap();
    FormatAll(loader);
    CheckAll(HeaderCheckInput(loader, read));

    // As the command line reads it: gzip data inflated, NIfTI-1 taken, the content read whole.
    // A load never takes a header that the read did not whole and faultless.
    const THeaderRead whole = ReadHeaderFile(ScratchPath(), TReadExtent::Whole);
    TAnalyzeHeaderLoader headerFirst;
    headerFirst.LoadFromRead(ScratchPath(), whole, TAcceptance::HeaderFirst);
    if (headerFirst.Status == TLoadStatus::OK && (!whole.HeaderRead || whole.Error))
        __builtin_trap();
    if (whole.ContentSize.AtLeast) __builtin_trap();  // a file read whole is measured
    FormatAll(headerFirst);
    CheckAll(HeaderCheckInput(headerFirst, whole));

    // As --check reads it without --data: the gzip trailer's size taken only where it agrees
    // with the header, any other content read whole, so that the checks judge an exact size.
    TFileToCheck byTrailer{ScratchPath(),
                           ReadHeaderFile(ScratchPath(), TReadExtent::WholeByTrailer),
                           LocalPlace(ScratchPath())};
    CheckFile(byTrailer, false, nullptr);
    if (byTrailer.Read.ContentSize.AtLeast) __builtin_trap();
    if (byTrailer.Read.TrailerSize &&
        static_cast<std::uint32_t>(byTrailer.Read.ContentSize.Bytes) != *byTrailer.Read.TrailerSize)
        __builtin_trap();

    // The same bytes as a loaded header in each byte order, whatever their first field says.
    std::copy_n(data, std::min(size, loader.HeaderBytes.size()), loader.HeaderBytes.begin());
    for (TMemoryLayout layout :
         {TMemoryLayout::None, TMemoryLayout::LilEndian, TMemoryLayout::BigEndian}) {
        loader.Layout = layout;
        FormatAll(loader);
        THeaderCheckInput input{348,
                                true,
                                loader.HeaderBytes,
                                layout,
                                {true, true, "x.img", 0, {}, {}, {}, {}, {}, false}};
        // The image's size from the bytes after the header, when there are any.
        std::uint64_t imageSize = 0;
        for (std::size_t i = 348; i < std::min<std::size_t>(size, 356); ++i)
            imageSize = (imageSize << 8) | data[i];
        input.Image.Size = static_cast<std::int64_t>(imageSize);
        CheckAll(input);
    }
    return 0;
}
