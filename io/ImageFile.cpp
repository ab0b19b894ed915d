/*
 * Pairs an Analyze header with its image file and works out how many bytes that image holds. Find
 * opens the expected name first; if that is no regular file, it tries names from the folder's
 * listing that differ only in the extension's case. Whichever file opens as regular is recorded by
 * TakeOpened and then sized by MeasureOpened, which inflates compressed data, reads its trailer or
 * leaves the size for later. A size left for later is settled by TakeMeasure or Measure. Listings
 * are shared between threads through kept_, guarded by mutex_.
 */
#include "ImageFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "AsciiText.h"
#include "PathParts.h"

namespace {

constexpr std::string_view kImageExtension = ".img";
constexpr std::string_view kCompressedImageExtension = ".img.gz";

constexpr std::string_view kOtherKind = "a file of another kind";

struct TKindName {
    mode_t Type;  // the S_IFMT bits
    std::string_view Name;
};

constexpr TKindName kKindNames[] = {
    {S_IFDIR, "a folder"},       {S_IFIFO, "a FIFO"},    {S_IFCHR, "a character device"},
    {S_IFBLK, "a block device"}, {S_IFSOCK, "a socket"},
};

// The kind that an open found, when it is no regular file.
std::string_view KindOfFacts(const TSourceFacts& facts) {
    if (facts.Kind == TSourceKind::Folder) return "a folder";
    // The view outlives the opened file, since NotRegular keeps it, so its text must too.
    if (facts.Kind == TSourceKind::Special) return facts.SpecialKind;
    return {};
}

// The extension that names an image file like `wanted`, in some case.
std::string_view ImageExtensionOf(std::string_view wanted) {
    return EndsWithIgnoringCase(wanted, kCompressedImageExtension) ? kCompressedImageExtension
                                                                   : kImageExtension;
}

// A compressed image file holds more than it stores: its size is what it inflates to.
void MeasureOpened(TImageFile& image, TSourceFile& file, TImageMeasure measure) {
    // TakeOpened must have run: it sets Found, Path and the stored size, which stays in Size when
    // this returns early.
    if (!image.Found || !HasCompressedExtension(image.Path)) return;
    if (measure == TImageMeasure::ByTrailer) image.TrailerSize = GzipTrailerSize(file);
    // Without a trailer size, a ByTrailer request falls through to the full inflation below.
    if (image.TrailerSize) return;
    if (measure == TImageMeasure::Stored) {
        image.SizeStored = true;
        return;
    }
    const TContentMeasure content = MeasureContent(file);
    image.Size = content.Bytes;
    image.SizeError = content.Error;
}

// Takes `file`, opened at `location`, as the image file when it is a regular one.
bool TakeOpened(TImageFile& image, const TLocation& location, TSourceFile& file) {
    const TSourceFacts& facts = file.Facts();
    if (facts.Kind != TSourceKind::Regular) return false;
    image.Found = true;
    image.Path = location.Shown;
    image.Location = location;
    image.Size = static_cast<std::int64_t>(facts.Size);
    image.NotRegular = {};
    return true;
}

}  // namespace

std::string_view FileKindOfMode(unsigned mode) {
    if (S_ISREG(mode)) return {};
    // The type bits form a code, not separate flags: on Linux S_IFBLK (060000) contains S_IFDIR
    // (040000), so only equality tells them apart.
    for (const TKindName& kind : kKindNames)
        if (kind.Type == (mode & S_IFMT)) return kind.Name;
    return kOtherKind;
}

std::string_view NonRegularKind(const std::string& path) {
    return KindOfFacts(LocalSource().Open(LocalLocation(path))->Facts());
}

bool MayNameImageFile(std::string_view name) {
    return EndsWithIgnoringCase(name, kImageExtension) ||
           EndsWithIgnoringCase(name, kCompressedImageExtension);
}

TFolderNames ImageNamesOf(const TFolderListing& listing) {
    TFolderNames folder;
    // A problem without a code of its own takes SourceFailureCode's, because Find looks only at
    // Error.
    if (listing.Problem)
        folder.Error = listing.Problem.Code ? listing.Problem.Code : SourceFailureCode();
    for (const TListedEntry& entry : listing.Entries)
        if (MayNameImageFile(entry.Name)) folder.Names.push_back(entry.Name);
    // Sorting makes Find's choice among several matches independent of the order the source lists
    // them in.
    std::sort(folder.Names.begin(), folder.Names.end());
    return folder;
}

TImageFile TImageFinder::Find(const TLocation& header, std::shared_ptr<const TFolderNames> folder,
                              TImageMeasure measure) {
    TImageFile image;
    const std::string headerName = PathNamePart(header.Shown, HostPathStyle);
    if (HeaderNameOf(headerName).Kind != THeaderNameKind::PairHeader) return image;
    image.LookedFor = true;
    const std::string wanted = ImageNameFor(headerName);
    image.Location = source_.SiblingLocation(header, wanted);
    // Set before the open, so that a miss still names what was looked for.
    image.Path = image.Location.Shown;
    std::unique_ptr<TSourceFile> file = source_.Open(image.Location);
    if (TakeOpened(image, image.Location, *file)) {
        MeasureOpened(image, *file, measure);
        return image;
    }
    image.NotRegular = KindOfFacts(file->Facts());
    // Then the names of the folder that differ from the same-case one only in the case of the
    // extension, in sorted order.
    if (!folder) folder = Listing(source_.SiblingLocation(header, "."));
    if (folder->Error) {
        image.ListError = folder->Error;
        return image;
    }
    const std::string_view extension = ImageExtensionOf(wanted);
    const std::string_view stem =
        std::string_view(wanted).substr(0, wanted.size() - extension.size());
    for (const std::string& name : folder->Names) {
        // Only the extension may change case: for a wanted Brain.img the stem is Brain, so
        // Brain.IMG passes, brain.img fails on the stem and Brain.img.gz on its length.
        if (name.size() != wanted.size() || !name.starts_with(stem) ||
            !SameIgnoringAsciiCase(std::string_view(name).substr(stem.size()), extension))
            continue;
        const TLocation location = source_.SiblingLocation(header, name);
        file = source_.Open(location);
        if (TakeOpened(image, location, *file)) {
            MeasureOpened(image, *file, measure);
            return image;
        }
        // The same-case name is the one to name when it is there; else the first of the others.
        if (image.NotRegular.empty()) {
            image.NotRegular = KindOfFacts(file->Facts());
            if (!image.NotRegular.empty()) {
                image.Path = location.Shown;
                image.Location = location;
            }
        }
    }
    return image;
}

void TImageFinder::Measure(TImageFile& image) {
    // MeasureOpened returns early on a trailer size, so an old one has to go first.
    image.TrailerSize.reset();
    image.SizeStored = false;
    if (!image.Found || !HasCompressedExtension(image.Path)) return;
    std::unique_ptr<TSourceFile> file = source_.Open(image.Location);
    if (file->Facts().Kind != TSourceKind::Regular) {
        image.SizeError = OpenError(file->Facts());
        return;
    }
    MeasureOpened(image, *file, TImageMeasure::Whole);
}

std::shared_ptr<const TFolderNames> TImageFinder::Listing(const TLocation& folder) {
    // Held until the returned pointer is copied, since another thread could otherwise drop the
    // entry.
    std::lock_guard lock(mutex_);
    const auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const TKept& entry) {
        return entry.Shown == folder.Shown && entry.Reach == folder.Reach;
    });
    if (kept != kept_.end()) {
        // splice moves the entry to the front without copying it, which keeps the least recently
        // used one last.
        kept_.splice(kept_.begin(), kept_, kept);
        return kept_.front().Names;
    }
    // Listed under the lock: a second thread that wants the same folder waits for this listing
    // instead of making its own.
    kept_.push_front({folder.Shown, folder.Reach,
                      std::make_shared<const TFolderNames>(ImageNamesOf(source_.List(folder)))});
    // A ninth folder pushes out the least recently used one; callers still holding its names keep
    // them through their shared_ptr.
    if (kept_.size() > kKept) kept_.pop_back();
    return kept_.front().Names;
}

TImageFile FindImageFile(const std::string& headerPath) {
    TImageFinder finder(LocalSource());
    return finder.Find(LocalLocation(headerPath));
}

void TakeMeasure(TImageFile& image, std::optional<std::int64_t> measured, TImageFinder& finder) {
    if (!image.SizeStored) return;
    // Measure opens the file again and clears SizeStored itself.
    if (!measured) return finder.Measure(image);
    image.Size = *measured;
    image.SizeStored = false;
}
