#include "BoundedRead.h"

namespace {

// What a location names when it is not a regular file, in the words of ls(1)'s file types.
std::string KindText(const TSourceFacts& facts) {
    if (facts.Kind == TSourceKind::Folder) return "a directory";
    const std::string_view kind = facts.SpecialKind;
    if (kind == "a FIFO" || kind == "a socket") return std::string(kind);
    if (kind == "a character device" || kind == "a block device") return "a device";
    return "a special file";
}

}  // namespace

TSmallFile ReadSmallFile(TByteSource& source, const TLocation& location, std::size_t limit) {
    TSmallFile file;
    // A source never waits on a FIFO's open.
    const std::unique_ptr<TSourceFile> opened = source.Open(location);
    const TSourceFacts& facts = opened->Facts();
    if (facts.Kind == TSourceKind::Folder ||
        (facts.Kind == TSourceKind::Special && !facts.Problem)) {
        file.Error = KindText(facts) + ", not a regular file";
        return file;
    }
    if (facts.Kind != TSourceKind::Regular) {
        const std::error_code error = OpenError(facts);
        file.Error = error ? error.message() : facts.Problem.Text;
        return file;
    }
    if (facts.Size > limit) {
        file.Error = std::to_string(facts.Size) + " bytes, more than the " + std::to_string(limit) +
                     " that a sidecar may have";
        return file;
    }
    // No further than the size that the open found: a file that grew since is read no further.
    file.Bytes.resize(static_cast<std::size_t>(facts.Size));
    TSourceProblem problem;
    const std::size_t got = opened->ReadAt(
        0, std::span(reinterpret_cast<std::uint8_t*>(file.Bytes.data()), file.Bytes.size()),
        problem);
    if (problem) {
        file.Bytes.clear();
        file.Error = problem.Text;
        return file;
    }
    file.Bytes.resize(got);
    return file;
}

TSmallFile ReadSmallFile(const std::string& path, std::size_t limit) {
    return ReadSmallFile(LocalSource(), LocalLocation(path), limit);
}
