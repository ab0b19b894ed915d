#include "CheckFile.h"

#include <algorithm>

namespace {

// A compressed single file read without its size, which the read of its voxels is to give.
bool AwaitsMeasure(const TFileToCheck& file) {
    const THeaderRead& read = file.Read;
    return file.Place.Source != nullptr && read.Compressed &&
           read.Format == TFileFormat::Nifti1Single && read.ContentSize.AtLeast && !read.Error;
}

bool HasError(const TCheckFindings& findings) {
    return std::any_of(findings.begin(), findings.end(), [](const TCheckFinding& finding) {
        return finding.Severity == TCheckSeverity::Error;
    });
}

// The voxels of a header that loaded, counted inside its display window when it has one.
TVoxelOutcome ReadData(const TFileToCheck& file, const TAnalyzeHeaderLoader& loader,
                       const TVoxelTap& tap, bool quality) {
    const auto at = [&](std::string_view name) {
        return loader.GetFieldValue(static_cast<std::int32_t>(CatalogueIndex(name))).Single();
    };
    std::optional<TValueWindow> window;
    if (const float high = at("dim.cal_max"), low = at("dim.cal_min"); high > low)
        window = TValueWindow{low, high};
    return ReadFileVoxels(file.Place, loader, window, tap, quality);
}

// What the read of the voxels gave, for the rules: their statistics, and the content's size
// that the read measured on its way (a compressed single file's, a compressed image file's).
void AddData(TFileToCheck& file, const TAnalyzeHeaderLoader& loader, const TVoxelOutcome& outcome,
             THeaderCheckInput& input) {
    if (!outcome.Stats) return;
    input.Data = THeaderCheckInput::TData{VoxelSourceOf(loader), *outcome.Stats};
    if (outcome.ContentBytes && AwaitsMeasure(file)) {
        input.FileSize = *outcome.ContentBytes;
        input.FileSizeAtLeast = false;
    }
}

// The content's size that a trailer tells, when it agrees with the size that the header
// describes: ISIZE is that size modulo 2^32, and the content reaches at least as far as it was
// read. A cut, corrupt or multi-member file, or a wrong header, disagrees (but for a last
// member's ISIZE that happens to match), and only the whole inflate tells which.
std::optional<std::int64_t> SizeByTrailer(const std::string& path, const THeaderRead& read) {
    if (!read.TrailerSize) return std::nullopt;
    TAnalyzeHeaderLoader loader;
    loader.LoadFromRead(path, read, TAcceptance::NiftiHeaderFirst);
    const auto described = DescribedContentSize(HeaderCheckInput(loader, read));
    if (!described || *described < read.ContentSize.Bytes ||
        static_cast<std::uint32_t>(*described) != *read.TrailerSize)
        return std::nullopt;
    return described;
}

THeaderRead ReadWhole(const TFileToCheck& file) {
    return ReadHeader(*file.Place.Source->Open(file.Place.Header), TReadExtent::Whole);
}

// The same for a compressed image file beside a pair header.
std::optional<std::int64_t> ImageSizeByTrailer(const std::string& path, const THeaderRead& read,
                                               const TImageFile& image) {
    TAnalyzeHeaderLoader loader;
    loader.LoadFromRead(path, read, TAcceptance::NiftiHeaderFirst);
    THeaderCheckInput input = HeaderCheckInput(loader, read);
    input.Image = image;
    const auto described = DescribedImageSize(input);
    if (!described || static_cast<std::uint32_t>(*described) != *image.TrailerSize)
        return std::nullopt;
    return described;
}

// A read that took the trailer's size in place of the content's end: that size when it agrees
// with the header, or else the whole read, so that the checks judge what they judged before;
// and so for the image file.
void SettleTrailer(TFileToCheck& file) {
    if (file.Read.TrailerSize) {
        if (const auto size = SizeByTrailer(file.Path, file.Read))
            file.Read.ContentSize = {*size, false};
        else
            file.Read = ReadWhole(file);
    }
    TImageFile& image = file.Place.Image;
    if (!image.TrailerSize) return;
    if (const auto size = ImageSizeByTrailer(file.Path, file.Read, image))
        image.Size = *size;
    else
        TImageFinder(*file.Place.Source).Measure(image);
}

}  // namespace

TCheckFindings CheckRead(const std::string& path, const THeaderRead& read, const TImageFile& image,
                         TAnalyzeHeaderLoader& loader, const TSurroundingChecks* surroundings,
                         const std::function<void(THeaderCheckInput&)>& complete) {
    // A check needs no view: a NIfTI-2 header is read and checked with or without --nifti.
    loader.LoadFromRead(path, read, TAcceptance::NiftiHeaderFirst);
    THeaderCheckInput input = HeaderCheckInput(loader, read);
    input.Image = image;
    input.Path = path;
    input.Surroundings = surroundings;
    if (complete) complete(input);
    return CheckHeader(input);
}

TFileCheck CheckFile(TFileToCheck& file, bool data, const TSurroundingChecks* surroundings,
                     const TVoxelTap& tap, bool quality) {
    TFileCheck check;
    if (file.Read.Kind != TPathKind::Regular) {
        check.Unchecked = NotRegularFileText(file.Read.NotRegular);
        return check;
    }
    check.Checked = true;
    if (!data) SettleTrailer(file);
    TVoxelOutcome outcome;
    if (data) {
        TAnalyzeHeaderLoader loaded;
        loaded.LoadFromRead(file.Path, file.Read, TAcceptance::NiftiHeaderFirst);
        // The voxels' read takes the bytes that the header's read kept rather than read them again.
        file.Place.Lead = file.Read.StoredLead;
        if (loaded.Status == TLoadStatus::OK) outcome = ReadData(file, loaded, tap, quality);
        file.Place.Lead = {};
        // The voxels' read stopped short of the end (an unreadable header, corrupt data): the
        // whole read that the checks make without --data, whose findings the rules then give.
        if (AwaitsMeasure(file) && !(outcome.Stats && outcome.ContentBytes)) {
            file.Read = ReadWhole(file);
            TAnalyzeHeaderLoader whole;
            whole.LoadFromRead(file.Path, file.Read, TAcceptance::NiftiHeaderFirst);
            if (whole.Status != TLoadStatus::OK) outcome = {};
        }
        // A compressed image file beside a pair header is measured by the read of its voxels.
        if (file.Place.Source != nullptr) {
            TImageFinder finder(*file.Place.Source);
            TakeMeasure(file.Place.Image, outcome.ContentBytes, finder);
        }
        check.Stats = outcome.Stats;
        check.VoxelProblem = outcome.Problem;
        if (outcome.Unsupported) check.Unread = outcome.Problem + ", so no data rule judges them";
    }
    check.Findings = CheckRead(file.Path, file.Read, file.Place.Image, check.Loader, surroundings,
                               [&](THeaderCheckInput& input) {
                                   input.Source = file.Place.Source;
                                   if (data) AddData(file, check.Loader, outcome, input);
                               });
    // A header whose own findings already explain why (a short image, an unknown datatype) is
    // not named twice.
    if (data && !outcome.Stats && !outcome.Unsupported && !outcome.Problem.empty() &&
        !HasError(check.Findings))
        check.Problem = outcome.Problem;
    return check;
}
