/*
 * Turns a loaded header into statistics of its voxels, or a text saying why there are none. Checks
 * that need no file come first, then the byte stream is chosen, the header's own file or the image
 * file beside it, and one call to ReadVoxels does the work. The optional quality pass is hooked
 * into the source beforehand and asked for its measures only afterwards.
 */
#include "VoxelFile.h"

#include "PathParts.h"
#include "QualityPass.h"

namespace {

// What the voxels' problem is said of: the image file of a pair, by its name.
std::string OfImage(const std::string& imagePath, const std::string& problem) {
    return "the image file " + PathNamePart(imagePath, HostPathStyle) + ": " + problem;
}

}  // namespace

TVoxelOutcome ReadFileVoxels(const TVoxelPlace& place, const TAnalyzeHeaderLoader& loader,
                             std::optional<TValueWindow> window, const TVoxelTap& tap,
                             bool quality) {
    TVoxelOutcome outcome;
    if (loader.Status != TLoadStatus::OK) return outcome;
    TVoxelSource source = VoxelSourceOf(loader);
    source.Tap = tap;
    std::optional<TQualityPass> pass;
    if (quality && source.Problem.empty() && TQualityPass::Applies(source)) {
        pass.emplace(source);
        source.TapInOrder = true;
        // Replaces the tap set above, so the caller's tap is called from in here. It holds `pass`
        // and `tap` by reference, so `source` must not be used after this function returns.
        source.Tap = [&pass, &tap](std::int64_t at, std::span<const std::uint8_t> bytes) {
            pass->Take(at, bytes);
            if (tap) tap(at, bytes);
        };
        // A plain file is read twice from the page cache, both times by several threads,
        // rather than once by one thread in order.
        source.PlainTap = tap;
        source.Reread = [&pass](const TVoxelReader& read) { pass->TakeByThreads(read); };
    }
    if (!source.Problem.empty()) {
        outcome.Problem = source.Problem;
        outcome.Unsupported = source.Unsupported;
        return outcome;
    }
    // Tested after the source's own problem, so an unsupported datatype is reported as such even
    // on standard input.
    if (place.Source == nullptr) {
        outcome.Problem = "the voxels of standard input are not read";
        return outcome;
    }
    TVoxelRead read;
    if (source.InHeaderFile) {
        // The opened stream is a temporary that lasts until this statement ends, long enough for
        // the whole read.
        read = ReadVoxels(source, *WithLead(place.Source->Open(place.Header), place.Lead), window);
    } else {
        const TImageFile image =
            place.Image.LookedFor
                ? place.Image
                : TImageFinder(*place.Source).Find(place.Header, nullptr, TImageMeasure::Stored);
        if (!image.LookedFor) {
            outcome.Problem = "no image file to read the voxels from (not a .hdr or .hdr.gz)";
            return outcome;
        }
        if (!image.Found) {
            outcome.Problem = OfImage(image.Path, image.NotRegular.empty()
                                                      ? "not found"
                                                      : NotRegularFileText(image.NotRegular));
            return outcome;
        }
        read = ReadVoxels(source, *place.Source->Open(image.Location), window);
        if (!read.Done) read.Problem = OfImage(image.Path, read.Problem);
    }
    // Copied before Done is tested, so a failed read still passes on any size it measured.
    outcome.ContentBytes = read.ContentBytes;
    if (read.Done) {
        outcome.Stats = read.Stats;
        // Stats must be set first, as Quality is written into it.
        if (pass) outcome.Stats->Quality = pass->Measures();
    } else
        outcome.Problem = std::move(read.Problem);
    return outcome;
}
