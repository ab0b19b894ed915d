// The local source where there is no POSIX: the standard library's files, for the viewer's
// layers on Windows, which read headers beside nothing and list no folders.

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "ByteSource.h"
#include "Posix.h"

namespace {

namespace fs = std::filesystem;

// Owns an optional C stream. With a null one the object only carries its facts, which is how Open
// answers for whatever it did not open.
class TStdioFile : public TSourceFile {
public:
    TStdioFile(TSourceFacts facts, std::FILE* file) : TSourceFile(std::move(facts)), file_(file) {}
    ~TStdioFile() override {
        if (file_ != nullptr) std::fclose(file_);
    }

    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into,
                       TSourceProblem& problem) override {
        // An offset equal to the size already counts as past the end: at offset 10 of a 10-byte
        // file this gives 0 and leaves `problem` untouched.
        if (file_ == nullptr || offset >= facts_.Size) return 0;
        // The 64-bit seek is needed because long has 32 bits on Windows. Seek and read share the
        // stream's one position, so calls on the same object must not overlap.
        if (_fseeki64(file_, static_cast<long long>(offset), SEEK_SET) != 0) {
            problem = TSourceProblem::Of(ErrnoError(errno));
            return 0;
        }
        const std::size_t got = std::fread(into.data(), 1, into.size(), file_);
        // A short count alone is just the end of the file; ferror tells a failed read from it.
        if (got < into.size() && std::ferror(file_))
            problem = TSourceProblem::Of(ErrnoError(errno));
        return got;
    }

private:
    std::FILE* file_;
};

class TStdioSource : public TByteSource {
public:
    std::unique_ptr<TSourceFile> Open(const TLocation& location) override {
        TSourceFacts facts;
        std::error_code error;
        const fs::path name(location.Reach);
        const fs::file_status status = fs::status(name, error);
        if (error || !fs::exists(status)) {
            // A status of "not found" can come without an error code, so ENOENT stands in.
            facts.Problem = TSourceProblem::Of(error ? error : ErrnoError(ENOENT));
            return std::make_unique<TStdioFile>(std::move(facts), nullptr);
        }
        // Tested before fopen, so folders and special files are never opened.
        if (!fs::is_regular_file(status)) {
            facts.Kind = fs::is_directory(status) ? TSourceKind::Folder : TSourceKind::Special;
            return std::make_unique<TStdioFile>(std::move(facts), nullptr);
        }
        // Binary mode keeps offsets true to the stored bytes, since text mode on Windows
        // translates line ends.
        std::FILE* file = std::fopen(location.Reach.c_str(), "rb");
        if (file == nullptr) {
            facts.Kind = TSourceKind::Unreadable;
            facts.Problem = TSourceProblem::Of(ErrnoError(errno));
            return std::make_unique<TStdioFile>(std::move(facts), nullptr);
        }
        facts.Kind = TSourceKind::Regular;
        const auto size = fs::file_size(name, error);
        facts.Size = error ? 0 : static_cast<std::uint64_t>(size);
        facts.SizeKnown = true;
        return std::make_unique<TStdioFile>(std::move(facts), file);
    }

    using TByteSource::List;
    TFolderListing List(const TLocation&, const TListFilter&) override {
        TFolderListing listing;
        listing.Problem = TSourceProblem::Of(std::make_error_code(std::errc::not_supported));
        return listing;
    }

    TLocation SiblingLocation(const TLocation& beside, std::string_view name) const override {
        // No folder descriptor is passed on: Open here goes by the Reach path alone.
        return {WithLastPart(beside.Shown, name), WithLastPart(beside.Reach, name)};
    }

    TLocation InsideLocation(const TLocation& folder, std::string_view name) const override {
        return {WithPartAdded(folder.Shown, name), WithPartAdded(folder.Reach, name)};
    }
};

}  // namespace

TByteSource& LocalSource() {
    // Built on the first call and shared by all later callers.
    static TStdioSource source;
    return source;
}
