#pragma once
// Where a file's bytes come from, as one interface: a source opens a location, reads what it
// holds at any offset, opens the files beside it and lists its folders. The POSIX source reads
// local files (io/PosixSource.h); a remote one reads URLs by byte ranges (remote/). Whatever
// reads a header, an image or a sidecar asks a source and never learns which one it is.
//
// Reads are of spans, never of single bytes, so a virtual call costs nothing next to the read.
// A source may be asked from several threads at once; an opened file is read by one thread at a
// time (it may move between threads, as a walk's items do), and may outlive its source.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ContentReader.h"
#ifndef _WIN32
#include "Posix.h"
#endif

// A file or folder, as plain data: the text shown for it (the path as given or as the walk
// made it, or a URL), and how its source reaches it.
struct TLocation {
    std::string Shown;
    // A local file: its name in the open folder `At` (or, without one, the path from the
    // working directory). A remote one: its URL.
    std::string Reach;
#ifndef _WIN32
    std::shared_ptr<const Descriptor> At;
#endif
};

// A local path reached from the working directory.
TLocation LocalLocation(std::string path);

// A path's text with its last part replaced by `name`, and a folder's path with `name` added:
// the shapes of local paths and of URLs' paths alike.
std::string WithLastPart(std::string_view path, std::string_view name);
std::string WithPartAdded(std::string_view folder, std::string_view name);

// Whether a location's reach is a URL (http://, https:// or s3://, the scheme in any case): a
// file with no local folder, whose folders are the parts of the URL's path and have no links.
bool IsUrlReach(std::string_view reach);
// The folder that holds the last part of a URL's path ("s3://b/ds" of "s3://b/ds/sub-01"), or
// empty at the top of its bucket or host, above which nothing lies.
std::string UrlFolderAbove(std::string_view url);

enum class TSourceKind : std::uint8_t {
    Regular,
    Folder,
    Special,        // a FIFO, a device, a socket: never read
    Missing,        // nothing there (no such file or key, a link to nothing)
    AnnexedAbsent,  // a git-annex link whose content was never fetched
    Unreadable,     // something there that could not be opened or reached: Problem says why
};

// The kinds' names, indexed by TSourceKind, as tests and tools print them.
inline constexpr std::array<const char*, 6> SourceKindNames{
    "regular", "folder", "special", "missing", "annexed-absent", "unreadable"};

inline const char* SourceKindName(TSourceKind kind) {
    return SourceKindNames[static_cast<std::size_t>(kind)];
}

// Why an open or a read failed: the system's error for a local file (Code set, Text its
// message), a reason in words for a remote one (Code empty).
struct TSourceProblem {
    std::error_code Code;
    std::string Text;

    explicit operator bool() const { return !Text.empty(); }
    static TSourceProblem Of(std::error_code code) { return {code, code.message()}; }
};

// What an open found.
struct TSourceFacts {
    TSourceKind Kind = TSourceKind::Missing;
    // Regular: the stored size. AnnexedAbsent: the size the key tells, when it tells one.
    std::uint64_t Size = 0;
    bool SizeKnown = false;
    std::string_view SpecialKind;  // Special: "a FIFO", as NonRegularKind words it
    std::string AnnexKey;          // AnnexedAbsent: the key, for AbsentContentText
    // Unreadable, and Missing's own reason; Special, when the file could not even be opened
    // (a socket).
    TSourceProblem Problem;
};

// An opened location. Only a Regular one has bytes; the others answer reads with nothing.
class TSourceFile {
public:
    virtual ~TSourceFile() = default;
    const TSourceFacts& Facts() const { return facts_; }
    // Fills `into` with the stored bytes from `offset`: fewer only where the file ends (none past
    // it) or on a failure, which sets `problem`.
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into,
                               TSourceProblem& problem) = 0;
    // True when ReadAt may be called by several threads at once (a local file's pread), as the
    // read of a plain image's voxels then does.
    virtual bool ReadsAtOnce() const { return false; }
    // Says that the file is to be read from its start to its end, for a source that reads ahead.
    virtual void WillReadInOrder() {}
    // How many bytes from the start a read takes without asking anything more of the source (a
    // remote file's opening range); 0 where every read costs the same. A reader that may stop
    // early reads no further than these at first.
    virtual std::size_t BytesInHand() const { return 0; }

protected:
    explicit TSourceFile(TSourceFacts facts) : facts_(std::move(facts)) {}
    TSourceFacts facts_;
};

// One entry of a folder's listing.
struct TListedEntry {
    std::string Name;
    bool Folder = false;
    bool Link = false;  // a symbolic link (local only): what it leads to is told by opening it
    // A FIFO, a device or a socket (local only), which is never read.
    bool Special = false;
};

struct TFolderListing {
    // In byte order of the names, as the walk of -r goes through a folder.
    std::vector<TListedEntry> Entries;
    TSourceProblem Problem;  // why the folder could not be listed
    // The folder as its entries are reached (InsideLocation): a local one through its own open
    // descriptor, kept open while a location inside it is.
    TLocation Folder;
};

// Which entries of a folder a listing keeps: a walk of a folder of a great many other files
// holds only the few it wants. Told each entry as the source finds it.
using TListFilter = std::function<bool(const TListedEntry& entry)>;

// One location opened by OpenEach, with its place among those asked for.
using TOpenedEach = std::function<void(std::size_t index, std::unique_ptr<TSourceFile> file)>;

class TByteSource {
public:
    virtual ~TByteSource() = default;

    // Never throws and never blocks on a FIFO; a failure is in the facts.
    virtual std::unique_ptr<TSourceFile> Open(const TLocation& location) = 0;
    // Opens every location, as many at once as the source can keep going, and hands each over
    // as soon as it is open, in any order; returns once all were handed over. A source that has
    // nothing to overlap opens them one after another.
    virtual void OpenEach(std::span<const TLocation> locations, const TOpenedEach& opened);
    // The entries that `keep` keeps (all without one). Folder is set once the folder is
    // reached, even when its listing then fails; not for what is no folder.
    virtual TFolderListing List(const TLocation& folder, const TListFilter& keep) = 0;
    TFolderListing List(const TLocation& folder) { return List(folder, nullptr); }
    // Every file under `folder` at any depth, in the order that a walk of its listings takes them
    // (each folder's entries in byte order of their names, depth first), each Name the path from
    // `folder` ("sub-01/anat/x.nii"): for a source that lists a whole tree in fewer requests
    // than folder by folder (an S3 prefix, a thousand keys a page). None where it has no such
    // listing; an empty one where it found nothing, which List then tells from an empty folder.
    virtual std::optional<TFolderListing> ListTree(const TLocation&) { return std::nullopt; }

    // The location of `name` in the folder that holds `beside` (the `.img` of a `.hdr`, the
    // sidecar of an image), and of `name` inside `folder` (an entry of its listing).
    virtual TLocation SiblingLocation(const TLocation& beside, std::string_view name) const = 0;
    virtual TLocation InsideLocation(const TLocation& folder, std::string_view name) const = 0;

    // Opens `name` beside `location`: Missing when there is none.
    std::unique_ptr<TSourceFile> OpenSibling(const TLocation& location, std::string_view name) {
        return Open(SiblingLocation(location, name));
    }
};

// The bytes of an opened file read in order from its start, each once, for TContentReader: a
// sequential read made of reads at offsets.
class TSourceFileBytes : public TStoredBytes {
public:
    explicit TSourceFileBytes(TSourceFile& file) : file_(file) {}
    std::size_t Read(std::span<std::uint8_t> into, std::error_code& error) override;
    std::int64_t Skip(std::int64_t count, std::error_code& error) override;
    bool ReadTail(std::span<std::uint8_t> into, std::error_code& error) override;
    // The last failure in full: a remote one's words have no error code.
    const TSourceProblem& Problem() const { return problem_; }

private:
    TSourceFile& file_;
    std::uint64_t offset_ = 0;
    TSourceProblem problem_;
};

// The error code that a failure without one of the system's is reported as.
std::error_code SourceFailureCode();

// The error that an open which found no file to read reports: the source's own, or, for
// content an annex never fetched, one of no file at all (SourceFailureCode), since something
// is there, only not its bytes.
std::error_code OpenError(const TSourceFacts& facts);
// The same in words where the system's error has none: a remote source's reason, or the
// words of AbsentContentText; empty where OpenError's message says it.
std::string OpenFailureText(const TSourceFacts& facts);

// `file` with its first bytes taken from `lead` (bytes of it read before, which outlive it)
// rather than read again: the rest is read from the file. A lead longer than the file is not
// its own and is not taken.
std::unique_ptr<TSourceFile> WithLead(std::unique_ptr<TSourceFile> file,
                                      std::span<const std::uint8_t> lead);

// The source of the files that operands name on this machine: the POSIX one (PosixSource.h),
// or on Windows the standard library's files.
TByteSource& LocalSource();

// A stream (standard input) as an opened file: Regular, of a size not known until it ends, read
// once from where it stands, each read going on where the last one ended.
std::unique_ptr<TSourceFile> OpenStream(std::FILE* stream);

// What an opened regular file holds, measured: a compressed one inflated to its end (its gzip
// trailer alone cannot tell: several members, a size past 4 GiB or data that does not match it
// would all go unnoticed), any other as stored.
TContentMeasure MeasureContent(TSourceFile& file);
// The same for a local path, opened through LocalSource: an error for what is no regular file.
TContentMeasure MeasureContent(const std::string& path);

// The gzip trailer's ISIZE of an opened regular file whose bytes begin with the gzip magic: its
// last 4 bytes, the size modulo 2^32 of its last member's data. Nothing for any other file, or
// one that cannot be read.
std::optional<std::uint32_t> GzipTrailerSize(TSourceFile& file);
