#include "ImageFile.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "AsciiText.h"
#include "ContentReader.h"
#include "PathParts.h"
#include "Posix.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kImageExtension = ".img";
constexpr std::string_view kCompressedImageExtension = ".img.gz";

constexpr std::string_view kOtherKind = "a file of another kind";

#ifdef _WIN32
struct TKindName {
    fs::file_type Type;
    std::string_view Name;
};

constexpr TKindName kKindNames[] = {
    {fs::file_type::directory, "a folder"},
    {fs::file_type::fifo, "a FIFO"},
    {fs::file_type::character, "a character device"},
    {fs::file_type::block, "a block device"},
    {fs::file_type::socket, "a socket"},
};

std::string_view KindName(fs::file_type type) {
    if (type == fs::file_type::regular || type == fs::file_type::not_found ||
        type == fs::file_type::none)
        return {};
    for (const TKindName& kind : kKindNames)
        if (kind.Type == type) return kind.Name;
    return kOtherKind;
}

std::string_view StatKind(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(fs::path(path), error);
    return error ? std::string_view() : KindName(status.type());
}

bool RegularFileSize(const std::string& path, std::int64_t& size) {
    std::error_code error;
    const fs::path name(path);
    if (!fs::is_regular_file(fs::status(name, error)) || error) return false;
    const auto bytes = fs::file_size(name, error);
    if (error) return false;
    size = static_cast<std::int64_t>(bytes);
    return true;
}

// On Windows a name that the ANSI code page cannot hold throws as it is converted; such a name
// cannot be the one wanted, which came through that code page itself.
std::string NarrowName(const fs::path& name) {
    try {
        return name.string();
    } catch (const std::exception&) {
        return {};
    }
}

void ListNames(const std::string& directory, TFolderNames& folder) {
    for (fs::directory_iterator it(directory.empty() ? "." : directory, folder.Error), end;
         !folder.Error && it != end; it.increment(folder.Error)) {
        std::string name = NarrowName(it->path().filename());
        if (MayNameImageFile(name)) folder.Names.push_back(std::move(name));
    }
}
#else
struct TKindName {
    mode_t Type;  // the S_IFMT bits
    std::string_view Name;
};

constexpr TKindName kKindNames[] = {
    {S_IFDIR, "a folder"},       {S_IFIFO, "a FIFO"},    {S_IFCHR, "a character device"},
    {S_IFBLK, "a block device"}, {S_IFSOCK, "a socket"},
};

std::string_view KindName(mode_t mode) {
    if (S_ISREG(mode)) return {};
    for (const TKindName& kind : kKindNames)
        if (kind.Type == (mode & S_IFMT)) return kind.Name;
    return kOtherKind;
}

std::string_view StatKind(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return KindName(info.st_mode);
}

bool RegularFileSize(const std::string& path, std::int64_t& size) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    size = info.st_size;
    return true;
}

void ListNames(const std::string& directory, TFolderNames& folder) {
    DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
    if (listing == nullptr) {
        folder.Error = LastError();
        return;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) folder.Error = LastError();
            break;
        }
        if (MayNameImageFile(entry->d_name)) folder.Names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
}
#endif

// The header's directory with its separator, "" for a bare name.
std::string DirectoryOf(const std::string& headerPath, std::string_view headerName) {
    return headerPath.substr(0, headerPath.size() - headerName.size());
}

// The extension that names an image file like `wanted`, in some case.
std::string_view ImageExtensionOf(std::string_view wanted) {
    return EndsWithIgnoringCase(wanted, kCompressedImageExtension) ? kCompressedImageExtension
                                                                   : kImageExtension;
}

// A compressed image file holds more than it stores: its size is what it inflates to.
void MeasureIfCompressed(TImageFile& image) {
    if (!image.Found || !HasCompressedExtension(image.Path)) return;
    const TContentMeasure measure = MeasureContent(image.Path);
    image.Size = measure.Bytes;
    image.SizeError = measure.Error;
}

// The same-case name by one stat; `image` says where to look and what was found.
TImageFile LookForSameCaseName(const std::string& headerPath) {
    TImageFile image;
    const std::string headerName = PathNamePart(headerPath, HostPathStyle);
    if (HeaderNameOf(headerName).Kind != THeaderNameKind::PairHeader) return image;
    image.LookedFor = true;
    image.Path = DirectoryOf(headerPath, headerName) + ImageNameFor(headerName);
    image.Found = RegularFileSize(image.Path, image.Size);
    if (!image.Found) image.NotRegular = StatKind(image.Path);
    return image;
}

// Then the names of the directory that differ from the same-case one only in the case of the
// extension, in sorted order.
void LookAmong(TImageFile& image, const TFolderNames& folder) {
    if (folder.Error) {
        image.ListError = folder.Error;
        return;
    }
    const std::string wanted = PathNamePart(image.Path, HostPathStyle);
    const std::string directory = DirectoryOf(image.Path, wanted);
    const std::string_view extension = ImageExtensionOf(wanted);
    const std::string_view stem =
        std::string_view(wanted).substr(0, wanted.size() - extension.size());
    for (const std::string& name : folder.Names) {
        if (name.size() != wanted.size() || !name.starts_with(stem) ||
            !SameIgnoringAsciiCase(std::string_view(name).substr(stem.size()), extension))
            continue;
        if (RegularFileSize(directory + name, image.Size)) {
            image.Found = true;
            image.Path = directory + name;
            image.NotRegular = {};
            return;
        }
        // The same-case name is the one to name when it is there; else the first of the others.
        if (image.NotRegular.empty()) {
            image.NotRegular = StatKind(directory + name);
            if (!image.NotRegular.empty()) image.Path = directory + name;
        }
    }
}

}  // namespace

std::string_view NonRegularKind(const std::string& path) {
    return StatKind(path);
}

#ifndef _WIN32
std::string_view FileKindOfMode(unsigned mode) {
    return KindName(static_cast<mode_t>(mode));
}
#endif

bool MayNameImageFile(std::string_view name) {
    return EndsWithIgnoringCase(name, kImageExtension) ||
           EndsWithIgnoringCase(name, kCompressedImageExtension);
}

TFolderNames ListImageNames(const std::string& directory) {
    TFolderNames folder;
    ListNames(directory, folder);
    std::sort(folder.Names.begin(), folder.Names.end());
    return folder;
}

TImageFile FindImageFile(const std::string& headerPath, const TFolderNames& folder) {
    TImageFile image = LookForSameCaseName(headerPath);
    if (image.LookedFor && !image.Found) LookAmong(image, folder);
    MeasureIfCompressed(image);
    return image;
}

TImageFile FindImageFile(const std::string& headerPath) {
    TImageFinder finder;
    return finder.Find(headerPath);
}

TImageFile LocateImageFile(const std::string& headerPath) {
    TImageFile image = LookForSameCaseName(headerPath);
    if (image.LookedFor && !image.Found) {
        const std::string wanted = PathNamePart(image.Path, HostPathStyle);
        LookAmong(image, ListImageNames(DirectoryOf(image.Path, wanted)));
    }
    return image;
}

void MeasureCompressedImage(TImageFile& image) {
    image.TrailerSize.reset();
    MeasureIfCompressed(image);
}

TImageFile TImageFinder::Find(const std::string& headerPath,
                              std::shared_ptr<const TFolderNames> folder, bool measure,
                              bool byTrailer) {
    TImageFile image = LookForSameCaseName(headerPath);
    if (image.LookedFor && !image.Found) {
        if (!folder)
            folder = Listing(DirectoryOf(image.Path, PathNamePart(image.Path, HostPathStyle)));
        LookAmong(image, *folder);
    }
    if (byTrailer && image.Found && HasCompressedExtension(image.Path))
        image.TrailerSize = GzipTrailerSize(image.Path);
    if (measure && !image.TrailerSize) MeasureIfCompressed(image);
    return image;
}

std::shared_ptr<const TFolderNames> TImageFinder::Listing(const std::string& directory) {
    std::lock_guard lock(mutex_);
    const auto kept = std::find_if(kept_.begin(), kept_.end(),
                                   [&](const auto& entry) { return entry.first == directory; });
    if (kept != kept_.end()) {
        kept_.splice(kept_.begin(), kept_, kept);
        return kept_.front().second;
    }
    // Listed under the lock: a second thread that wants the same directory waits for this
    // listing instead of making its own.
    kept_.emplace_front(directory, std::make_shared<const TFolderNames>(ListImageNames(directory)));
    if (kept_.size() > kKept) kept_.pop_back();
    return kept_.front().second;
}
