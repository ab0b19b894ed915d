#include "ProgressLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "ByteSource.h"
#include "CheckedOutput.h"
#include "PathParts.h"

namespace {

// Ten updates a second are as many as a person reads.
constexpr std::chrono::milliseconds kEvery{100};

std::int64_t StoredSize(TByteSource& source, const TLocation& location) {
    const TSourceFacts facts = source.Open(location)->Facts();
    // Absent annexed content counts by its key's size: --annex-urls reads it by range.
    const bool sized = facts.Kind == TSourceKind::Regular ||
                       (facts.Kind == TSourceKind::AnnexedAbsent && facts.SizeKnown);
    return sized ? static_cast<std::int64_t>(facts.Size) : 0;
}

// A file's bytes and, beside a pair header, its image file's. A remote file's are not asked
// for: that would cost a request a file before the run's own.
std::int64_t BytesOf(const TWalkItem& item) {
    if (item.Origin == TFoundOrigin::StandardInput || item.Source == nullptr ||
        IsUrlReach(item.Location.Reach))
        return 0;
    TByteSource& source = *item.Source;
    const TLocation& header = item.Location;
    const std::string name = PathNamePart(header.Shown, HostPathStyle);
    const std::string image = ImageNameFor(name);
    const std::int64_t headerBytes = StoredSize(source, header);
    if (image.empty() || image == name) return headerBytes;
    return headerBytes + StoredSize(source, source.SiblingLocation(header, image));
}

// "1.2 GB": one decimal in the largest unit of 1000 that the size reaches.
std::string ByteText(std::int64_t bytes) {
    constexpr std::array<const char*, 5> kUnits{"B", "kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1000 && unit + 1 < kUnits.size()) {
        value /= 1000;
        ++unit;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
    return text.data();
}

}  // namespace

bool TProgressLine::Wanted(const TCliOptions& options) {
    const bool readsVoxels = (options.Command == TCommand::Report && options.Stats) ||
                             (options.Command == TCommand::Check && options.Data) ||
                             options.Command == TCommand::Html;
    return readsVoxels && !options.NoProgress && ::isatty(STDERR_FILENO) == 1;
}

TProgressLine::TProgressLine(const std::vector<std::string>& files, bool recursive,
                             TByteSource& source) {
    ListWalkItems(
        files, recursive,
        [&](TWalkItem&& item) {
            anyRemote_ = anyRemote_ || IsUrlReach(item.Location.Reach);
            sizes_.push_back(BytesOf(item));
            totalBytes_ += sizes_.back();
            return true;
        },
        {}, nullptr, source);
}

void TProgressLine::Done(const TWalkItem& item) {
    ++doneFiles_;
    if (item.Place < sizes_.size()) doneBytes_ += sizes_[item.Place];
    const auto now = std::chrono::steady_clock::now();
    if (anyShown_ && now - shown_ < kEvery) return;
    anyShown_ = true;
    shown_ = now;
    ShowStatusLine(
        std::string(ProgramName) + ": " +
        (anyRemote_ ? std::to_string(doneFiles_) + "/" + std::to_string(sizes_.size()) + " files"
                    : Text(doneFiles_, sizes_.size(), doneBytes_, totalBytes_)));
}

std::string TProgressLine::Text(std::size_t files, std::size_t totalFiles, std::int64_t bytes,
                                std::int64_t totalBytes) {
    return std::to_string(files) + "/" + std::to_string(totalFiles) + " files, " + ByteText(bytes) +
           " of " + ByteText(totalBytes);
}
