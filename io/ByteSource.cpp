/*
 * Holds what the sources share: the text handling of paths and URLs, the turning of an open's
 * facts into an error code or words, and readers layered over an opened file. TSourceFileBytes
 * turns reads at offsets into one sequential read by keeping its own offset, and the content
 * measuring runs on top of it. A stream and a file with a lead are wrapped as ordinary opened
 * files, so the same callers can read them. Failures travel as a TSourceProblem and become an
 * error code only where a caller needs one.
 */
#include "ByteSource.h"

#include <algorithm>

#include "AnnexKey.h"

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

// An empty folder gives the bare name, since a slash put before it would make the path start at
// the root.
std::string WithPartAdded(std::string_view folder, std::string_view name) {
    std::string result(folder);
    if (!result.empty() && !result.ends_with('/')) result.push_back('/');
    return result.append(name);
}

bool IsUrlReach(std::string_view reach) {
    const std::size_t scheme = reach.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string lower(reach.substr(0, scheme));
    // Setting bit 0x20 lowers the letters A to Z and leaves digits as they are, so "S3" becomes
    // "s3".
    for (char& letter : lower) letter = static_cast<char>(letter | 0x20);
    return lower == "http" || lower == "https" || lower == "s3";
}

std::string UrlFolderAbove(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    const std::size_t host = url.find("://");
    if (host == std::string_view::npos) return {};
    const std::size_t slash = url.rfind('/');
    if (slash == std::string_view::npos || slash < host + 3) return {};
    return std::string(url.substr(0, slash));
}

std::error_code SourceFailureCode() {
    // One static object, because an error_code keeps a pointer to its category and categories
    // compare by address. The value is 1 since 0 would read as success.
    static const TSourceFailureCategory category;
    return {1, category};
}

std::error_code OpenError(const TSourceFacts& facts) {
    // Content an annex never fetched is a file that could not be read, not a missing one.
    if (facts.Kind == TSourceKind::AnnexedAbsent) return SourceFailureCode();
    if (facts.Problem.Code) return facts.Problem.Code;
    return facts.Problem ? SourceFailureCode() : std::error_code();
}

std::string OpenFailureText(const TSourceFacts& facts) {
    if (facts.Kind == TSourceKind::AnnexedAbsent) {
        // A reason that came in words only goes before the general text. A key that does not parse
        // is still shown as it stands.
        if (facts.Problem && !facts.Problem.Code) return facts.Problem.Text;
        if (const std::optional<TAnnexKey> key = ParseAnnexKey(facts.AnnexKey))
            return AbsentContentText(*key);
        return "annexed, content not present (" + facts.AnnexKey +
               "): datalad get or git annex get fetches it";
    }
    return facts.Problem.Code ? std::string() : facts.Problem.Text;
}

void TByteSource::OpenEach(std::span<const TLocation> locations, const TOpenedEach& opened) {
    for (std::size_t i = 0; i < locations.size(); ++i) opened(i, Open(locations[i]));
}

std::size_t TSourceFileBytes::Read(std::span<std::uint8_t> into, std::error_code& error) {
    TSourceProblem problem;
    const std::size_t got = file_.ReadAt(offset_, into, problem);
    // The bytes that arrived before a failure count as well, so the offset stays in step with what
    // the caller was given.
    offset_ += got;
    if (problem) {
        error = problem.Code ? problem.Code : SourceFailureCode();
        problem_ = std::move(problem);
    }
    return got;
}

std::int64_t TSourceFileBytes::Skip(std::int64_t count, std::error_code& error) {
    // Stored bytes passed over need no reading: the file's size bounds the move. A stream's
    // are read, since nothing else moves it on.
    const TSourceFacts& facts = file_.Facts();
    if (!facts.SizeKnown) return TStoredBytes::Skip(count, error);
    // The inner minimum keeps the unsigned subtraction from wrapping if the offset is past the
    // end. With a size of 100, an offset of 90 and a count of 50, the move is 10; a negative count
    // moves nothing.
    const std::uint64_t left = facts.Size - std::min(offset_, facts.Size);
    const std::uint64_t moved =
        std::min(static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0)), left);
    offset_ += moved;
    return static_cast<std::int64_t>(moved);
}

// Leaves offset_ alone, so the sequential read goes on where it was. The size check comes first
// because the subtraction below would wrap for a file shorter than the span. A problem kept from
// an earlier read also makes the result false.
bool TSourceFileBytes::ReadTail(std::span<std::uint8_t> into, std::error_code& error) {
    const TSourceFacts& facts = file_.Facts();
    if (!facts.SizeKnown || facts.Size < into.size()) return false;
    TSourceProblem problem;
    const std::size_t got = file_.ReadAt(facts.Size - into.size(), into, problem);
    if (problem) {
        error = problem.Code ? problem.Code : SourceFailureCode();
        problem_ = std::move(problem);
    }
    return got == into.size() && !problem_;
}

namespace {

class TStreamFile : public TSourceFile {
public:
    // With SizeKnown false, a skip has to read its way forward, and both WithLead and
    // GzipTrailerSize turn the stream down.
    explicit TStreamFile(std::FILE* stream)
        : TSourceFile({TSourceKind::Regular, 0, false, {}, {}, {}}), stream_(stream) {}

    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into,
                       TSourceProblem& problem) override {
        // Bytes already taken cannot be had again, so any offset other than the count taken so far
        // fails without touching the stream.
        if (offset != taken_) {
            problem = TSourceProblem::Of(std::make_error_code(std::errc::illegal_byte_sequence));
            return 0;
        }
        std::error_code error;
        TStreamBytes bytes(stream_);
        const std::size_t got = bytes.Read(into, error);
        taken_ += got;
        if (error) problem = TSourceProblem::Of(error);
        return got;
    }

private:
    std::FILE* stream_;
    std::uint64_t taken_ = 0;
};

class TLeadFile : public TSourceFile {
public:
    // The base class is initialised before the members, so the facts are copied while `file` still
    // owns its object; the move comes after.
    TLeadFile(std::unique_ptr<TSourceFile> file, std::span<const std::uint8_t> lead)
        : TSourceFile(file->Facts()), file_(std::move(file)), lead_(lead) {}

    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into,
                       TSourceProblem& problem) override {
        std::size_t got = 0;
        if (offset < lead_.size()) {
            // A read may straddle the end of the lead. With a lead of 10 bytes, an offset of 4 and
            // room for 16, 6 bytes come from the lead and the other 10 are read from the file at
            // offset 10.
            got = std::min(into.size(), static_cast<std::size_t>(lead_.size() - offset));
            std::copy_n(lead_.begin() + static_cast<std::ptrdiff_t>(offset), got, into.begin());
        }
        if (got == into.size()) return got;
        return got + file_->ReadAt(offset + got, into.subspan(got), problem);
    }
    bool ReadsAtOnce() const override { return file_->ReadsAtOnce(); }
    void WillReadInOrder() override { file_->WillReadInOrder(); }

private:
    std::unique_ptr<TSourceFile> file_;
    std::span<const std::uint8_t> lead_;
};

}  // namespace

std::unique_ptr<TSourceFile> WithLead(std::unique_ptr<TSourceFile> file,
                                      std::span<const std::uint8_t> lead) {
    // `facts` refers into the file object, so it may be used only before the move in the last
    // line.
    const TSourceFacts& facts = file->Facts();
    if (lead.empty() || facts.Kind != TSourceKind::Regular || !facts.SizeKnown ||
        lead.size() > facts.Size)
        return file;
    return std::make_unique<TLeadFile>(std::move(file), lead);
}

std::unique_ptr<TSourceFile> OpenStream(std::FILE* stream) {
    return std::make_unique<TStreamFile>(stream);
}

TContentMeasure MeasureContent(TSourceFile& file) {
    TSourceFileBytes stored(file);
    return MeasureStoredContent(stored, static_cast<std::int64_t>(file.Facts().Size));
}

TContentMeasure MeasureContent(const std::string& path) {
    const std::unique_ptr<TSourceFile> file = LocalSource().Open(LocalLocation(path));
    const TSourceFacts& facts = file->Facts();
    if (facts.Kind == TSourceKind::Regular) return MeasureContent(*file);
    TContentMeasure measure;
    // A folder, for example, may carry no error of its own, so invalid_argument stands in; without
    // it the empty measure would look like a success.
    measure.Error =
        facts.Problem.Code ? facts.Problem.Code : std::make_error_code(std::errc::invalid_argument);
    return measure;
}

std::optional<std::uint32_t> GzipTrailerSize(TSourceFile& file) {
    const TSourceFacts& facts = file.Facts();
    std::array<std::uint8_t, GzipMagicBytes> magic{};
    std::array<std::uint8_t, 8> trailer{};  // CRC-32, then ISIZE, both little-endian
    // Asking for room for both magic and trailer keeps the two reads from overlapping and the
    // offset of the trailer from wrapping.
    if (facts.Kind != TSourceKind::Regular || !facts.SizeKnown ||
        facts.Size < trailer.size() + magic.size())
        return std::nullopt;
    TSourceProblem problem;
    if (file.ReadAt(0, magic, problem) != magic.size() || magic[0] != 0x1F || magic[1] != 0x8B ||
        file.ReadAt(facts.Size - trailer.size(), trailer, problem) != trailer.size() || problem)
        return std::nullopt;
    // The top byte is widened to unsigned before its shift, because a value of 0x80 or more would
    // reach the sign bit of an int. Trailer bytes 4 to 7 of 00 01 00 00 give 256.
    return static_cast<std::uint32_t>(trailer[4] | trailer[5] << 8 | trailer[6] << 16 |
                                      static_cast<std::uint32_t>(trailer[7]) << 24);
}
