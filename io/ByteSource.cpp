#include "ByteSource.h"

#include <algorithm>

namespace {

class TSourceFailureCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "source"; }
    std::string message(int) const override { return "the file could not be read from its source"; }
};

}  // namespace

TLocation LocalLocation(std::string path) {
    TLocation location;
    location.Shown = path;
    location.Reach = std::move(path);
    return location;
}

std::string WithLastPart(std::string_view path, std::string_view name) {
    const std::size_t slash = path.rfind('/');
    std::string result(slash == std::string_view::npos ? std::string_view()
                                                       : path.substr(0, slash + 1));
    return result.append(name);
}

std::string WithPartAdded(std::string_view folder, std::string_view name) {
    std::string result(folder);
    if (!result.empty() && !result.ends_with('/')) result.push_back('/');
    return result.append(name);
}

std::error_code SourceFailureCode() {
    static const TSourceFailureCategory category;
    return {1, category};
}

void TByteSource::OpenEach(std::span<const TLocation> locations, const TOpenedEach& opened) {
    for (std::size_t i = 0; i < locations.size(); ++i) opened(i, Open(locations[i]));
}

std::size_t TSourceFileBytes::Read(std::span<std::uint8_t> into, std::error_code& error) {
    TSourceProblem problem;
    const std::size_t got = file_.ReadAt(offset_, into, problem);
    offset_ += got;
    if (problem) {
        error = problem.Code ? problem.Code : SourceFailureCode();
        problem_ = std::move(problem);
    }
    return got;
}

std::int64_t TSourceFileBytes::Skip(std::int64_t count, std::error_code&) {
    // Stored bytes passed over need no reading: the file's size bounds the move.
    const TSourceFacts& facts = file_.Facts();
    const std::uint64_t left = facts.Size - std::min(offset_, facts.Size);
    const std::uint64_t moved =
        std::min(static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0)), left);
    offset_ += moved;
    return static_cast<std::int64_t>(moved);
}
