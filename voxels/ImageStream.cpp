#include "ImageStream.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <future>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ContentReader.h"
#include "NiftiCatalogue.h"
#include "Posix.h"
#include "SingleText.h"

namespace {

// A read of `file` at `at`, its failure as an error code.
std::size_t ReadFileAt(TSourceFile& file, std::int64_t at, std::span<std::uint8_t> into,
                       std::error_code& error) {
    TSourceProblem problem;
    const std::size_t got = file.ReadAt(static_cast<std::uint64_t>(at), into, problem);
    if (problem) error = problem.Code ? problem.Code : SourceFailureCode();
    return got;
}

// The catalogue rows that the read takes, as the loader indexes its fields.
constexpr auto kDim0 = static_cast<std::int32_t>(FieldIndex("dim.dim[0]"));
constexpr auto kDatatype = static_cast<std::int32_t>(FieldIndex("dim.datatype"));
constexpr auto kVoxOffset = static_cast<std::int32_t>(FieldIndex("dim.vox_offset"));
constexpr auto kFunused1 = static_cast<std::int32_t>(FieldIndex("dim.funused1"));
constexpr auto kFunused2 = static_cast<std::int32_t>(FieldIndex("dim.funused2"));
constexpr auto kCalMax = static_cast<std::int32_t>(FieldIndex("dim.cal_max"));
constexpr auto kCalMin = static_cast<std::int32_t>(FieldIndex("dim.cal_min"));
constexpr auto kGlmax = static_cast<std::int32_t>(FieldIndex("dim.glmax"));
constexpr auto kGlmin = static_cast<std::int32_t>(FieldIndex("dim.glmin"));
constexpr std::int32_t kMaxDims = 7;
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// Large enough that a read costs little beside what it brings, small enough to stay in the
// core's own cache while its values are gathered.
constexpr std::size_t kChunkBytes = std::size_t{256} << 10;

// The voxel count that dim[0] and dim[1..dim[0]] give, or why there is none.
std::optional<std::int64_t> VoxelCount(const TAnalyzeHeaderLoader& loader, std::string& problem) {
    const std::int64_t dims = loader.GetFieldValue(kDim0).Integer;
    if (dims < 1 || dims > kMaxDims) {
        problem = "dim[0] is " + std::to_string(dims) + ", so the voxels cannot be counted";
        return std::nullopt;
    }
    std::int64_t voxels = 1;
    for (std::int32_t i = 1; i <= dims; ++i) {
        const std::int64_t size = loader.GetFieldValue(kDim0 + i).Integer;
        if (size < 1) {
            problem = "dim[" + std::to_string(i) + "] is " + std::to_string(size) +
                      ", so the voxels cannot be counted";
            return std::nullopt;
        }
        // Seven int16 sizes reach 2^105: past the largest int64 the count is only "too many".
        voxels = voxels > kLargest / size ? kLargest : voxels * size;
    }
    return voxels;
}

// The bytes from the file's start to the last voxel's, as the size check counts them (every
// voxel's bits, rounded up to a whole byte once), or none past the largest int64; then
// `problem` says so in the size check's words.
std::optional<std::int64_t> DescribedEnd(const TAnalyzeHeaderLoader& loader, const TVoxelType& type,
                                         std::int64_t voxels, std::int64_t offset,
                                         std::string& problem) {
    const std::int64_t bits = 8 * *VoxelBytes(type, 1) / (type.Value == TValueType::Bit ? 8 : 1);
    if (voxels <= (kLargest - 7) / bits) {
        const std::int64_t bytes = (voxels * bits + 7) / 8;
        if (bytes <= kLargest - offset) return offset + bytes;
    }
    problem = "the header describes more than " + std::to_string(kLargest) + " (vox_offset " +
              DecimalText(loader.GetFieldValue(kVoxOffset).Single()) + " + ";
    const std::int64_t dims = loader.GetFieldValue(kDim0).Integer;
    for (std::int32_t i = 1; i <= dims; ++i)
        problem += (i > 1 ? "x" : "") + std::to_string(loader.GetFieldValue(kDim0 + i).Integer);
    problem += " voxels of " + std::to_string(bits) + " bits)";
    return std::nullopt;
}

// Where the file's voxels may start: a whole, non-negative vox_offset, and in a single file
// past its header and extension flag.
std::optional<std::int64_t> VoxelOffset(float offset, bool single, std::string& problem) {
    constexpr float kLargest = 9.2e18f;  // below 2^63
    if (!std::isfinite(offset) || offset < 0 || offset != std::floor(offset) ||
        offset >= kLargest) {
        problem = "vox_offset is " + DecimalText(offset) + ", not where voxels can start";
        return std::nullopt;
    }
    if (single && offset < static_cast<float>(NiftiExtendedSize)) {
        problem = "vox_offset is " + DecimalText(offset) + ", inside the header of a single file";
        return std::nullopt;
    }
    return static_cast<std::int64_t>(offset);
}

TScaling NiftiScaling(const TVoxelSource& source) {
    if (!std::isfinite(source.Slope) || source.Slope == 0) return {};
    return {true, source.Slope, source.Inter};
}

// SPM2's reading: a slope of 0 or one that is not finite is none, and then the ranges, if both
// are set, give the scale. The ranges are differences in the fields' own types, an int32 and a
// single, as SPM2 and nibabel take them.
TScaling SpmScaling(const TAnalyzeHeaderLoader& loader, const TVoxelSource& source) {
    if (std::isfinite(source.Slope) && source.Slope != 0)
        return {true, source.Slope, std::isfinite(source.Inter) ? double(source.Inter) : 0.0};
    const auto glmax = static_cast<std::int32_t>(loader.GetFieldValue(kGlmax).Integer);
    const auto glmin = static_cast<std::int32_t>(loader.GetFieldValue(kGlmin).Integer);
    const float calMin = loader.GetFieldValue(kCalMin).Single();
    // int32 arithmetic wraps as numpy's does; unsigned, so that it is defined.
    const auto rawRange = static_cast<std::int32_t>(static_cast<std::uint32_t>(glmax) -
                                                    static_cast<std::uint32_t>(glmin));
    const float range = loader.GetFieldValue(kCalMax).Single() - calMin;
    // A NaN range is "set" too: it is not 0.
    if (rawRange == 0 || range == 0) return {};
    const double slope = static_cast<double>(range) / rawRange;
    return {true, slope, calMin - slope * glmin};
}

std::string Counted(std::int64_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// The voxels are gathered in segments of a fixed size, each from its own start, and the
// segments' statistics are combined in the order of the file: the sums then come out the same
// however many threads gathered them, and a large plain file is gathered by several at once,
// which the copy out of the page cache alone would otherwise keep to one core's speed.
constexpr std::size_t kSegmentChunks = 32;

// What one segment gave: its statistics, or how far it got before the data ended or failed.
struct TSegment {
    TVoxelStats Stats;
    std::int64_t Got = 0;  // content bytes read, from the segment's start
    bool Complete = false;
    std::error_code Error;
};

// The layout of the voxel bytes: chunks that end on a voxel, grouped in segments.
struct TVoxelSpan {
    std::int64_t Bytes = 0;  // from vox_offset to the last voxel's byte
    std::size_t Unit = 1;
    std::size_t Chunk = 0;
    std::int64_t Segment = 0;

    explicit TVoxelSpan(const TVoxelSource& source, std::int64_t bytes) : Bytes(bytes) {
        // A whole voxel, or a whole byte of bits.
        Unit = static_cast<std::size_t>(*VoxelBytes(source.Type, 1));
        Chunk = kChunkBytes / Unit * Unit;
        Segment = static_cast<std::int64_t>(Chunk * kSegmentChunks);
        constexpr std::int64_t kLeastPiece = 4096;
        Piece = static_cast<std::size_t>(std::min(static_cast<std::int64_t>(Chunk),
                                                  std::max(kLeastPiece, source.Offset + Bytes)));
    }
    std::int64_t Segments() const { return Bytes / Segment + (Bytes % Segment != 0); }

    // What is read or inflated at a time beside the chunks: no more than a small image holds,
    // since a buffer as large as a chunk would be mapped and unmapped again for each file.
    std::size_t Piece = 0;
};

// Gathers the segment that starts `start` bytes past vox_offset, reading its bytes in chunks
// through `read(into, at)`, which returns how many came and sets `error` on a failure.
template <class ReadChunk>
TSegment GatherSegment(const TVoxelSource& source, const TVoxelSpan& span,
                       const std::optional<TValueWindow>& window, std::int64_t start,
                       std::vector<std::uint8_t>& buffer, ReadChunk&& read) {
    TSegment segment;
    TVoxelAccumulator accumulator(source.Type, source.Swapped, source.Scaling, window);
    const bool bits = source.Type.Value == TValueType::Bit;
    const auto voxelBytes = static_cast<std::int64_t>(span.Unit);
    const std::int64_t end = std::min(span.Bytes, start + span.Segment);
    buffer.resize(std::min(span.Chunk, static_cast<std::size_t>(end - start)));
    for (std::int64_t done = start; done < end;) {
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(end - done, static_cast<std::int64_t>(span.Chunk)));
        const std::size_t got = read(std::span<std::uint8_t>(buffer.data(), wanted),
                                     source.Offset + done, segment.Error);
        if (got < wanted) {
            segment.Got = done - start + static_cast<std::int64_t>(got);
            return segment;
        }
        const auto taken = static_cast<std::int64_t>(got);
        const std::int64_t voxels =
            bits ? std::min<std::int64_t>(taken * 8, source.Voxels - done * 8) : taken / voxelBytes;
        accumulator.Add({buffer.data(), got}, voxels);
        if (source.Tap) source.Tap(done, {buffer.data(), got});
        done += taken;
    }
    segment.Got = end - start;
    segment.Complete = true;
    segment.Stats = accumulator.Stats();
    return segment;
}

// The statistics of the segments taken so far, in order.
class TSegmentTotal {
public:
    TSegmentTotal(const TVoxelSource& source, const std::optional<TValueWindow>& window)
        : total_(source.Type, source.Swapped, source.Scaling, window) {}

    bool Take(const TSegment& segment) {
        if (!segment.Complete) return false;
        total_.Absorb(segment.Stats);
        return true;
    }
    const TVoxelStats& Stats() const { return total_.Stats(); }

private:
    TVoxelAccumulator total_;
};

std::string EndsEarly(std::int64_t got, std::int64_t wanted, bool compressed) {
    return "the data ends early: " + Counted(got, "byte") + " of the " + std::to_string(wanted) +
           " that the header describes" + (compressed ? " once decompressed" : "");
}

// Segments gathered in order from `content`, as it is read: a stream, or compressed data.
void GatherInOrder(const TVoxelSource& source, const TVoxelSpan& span, TContentReader& content,
                   const std::optional<TValueWindow>& window, TVoxelRead& read) {
    std::vector<std::uint8_t> buffer;
    TSegmentTotal total(source, window);
    const auto fromContent = [&](std::span<std::uint8_t> into, std::int64_t, std::error_code&) {
        return content.Read(into);
    };
    for (std::int64_t start = 0; start < span.Bytes; start += span.Segment) {
        const TSegment segment = GatherSegment(source, span, window, start, buffer, fromContent);
        if (!total.Take(segment)) {
            read.Problem = content.Error()
                               ? "the voxels cannot be read: " + content.Error().message()
                               : EndsEarly(source.Offset + start + segment.Got,
                                           source.Offset + span.Bytes, content.Compressed());
            return;
        }
    }
    // Only the gzip trailer's CRC tells that inflated data is what was compressed: corrupt data
    // can inflate without a fault into other values.
    if (content.Compressed()) {
        std::int64_t rest = 0;
        const auto piece = static_cast<std::int64_t>(span.Piece);
        for (std::int64_t got = piece; got == piece;) {
            got = content.Skip(piece);
            rest += got;
        }
        if (content.Error()) {
            read.Problem = "the voxels cannot be read: " + content.Error().message();
            return;
        }
        read.ContentBytes = source.Offset + span.Bytes + rest;
    }
    read.Stats = total.Stats();
    read.Done = true;
}

#ifndef _WIN32
// Threads that gather one plain file's segments besides the calling thread: one per further
// core, a few at most, since beyond that the copy from the page cache no longer gains.
unsigned SegmentHelpers(std::int64_t segments) {
    constexpr unsigned kMostThreads = 4;
    const unsigned cores = UsableCores();
    const auto wanted = static_cast<std::int64_t>(std::min(cores, kMostThreads)) - 1;
    return static_cast<unsigned>(std::clamp<std::int64_t>(segments - 1, 0, wanted));
}

// Segments of an open plain file gathered by several threads at once, by pread, and combined in
// order a batch at a time, so that the results held stay few however large the file.
void GatherAtOnce(const TVoxelSource& source, const TVoxelSpan& span, TSourceFile& file,
                  const std::optional<TValueWindow>& window, TVoxelRead& read) {
    constexpr std::int64_t kBatch = 64;
    const std::int64_t segments = span.Segments();
    std::vector<TSegment> batch(static_cast<std::size_t>(std::min(kBatch, segments)));
    TSegmentTotal total(source, window);
    const auto fromFile = [&file](std::span<std::uint8_t> into, std::int64_t at,
                                  std::error_code& error) {
        return ReadFileAt(file, at, into, error);
    };
    for (std::int64_t first = 0; first < segments; first += kBatch) {
        const std::int64_t count = std::min(kBatch, segments - first);
        std::atomic<std::int64_t> next{0};
        const auto work = [&] {
            std::vector<std::uint8_t> buffer;
            for (std::int64_t i; (i = next.fetch_add(1)) < count;)
                batch[static_cast<std::size_t>(i)] = GatherSegment(
                    source, span, window, (first + i) * span.Segment, buffer, fromFile);
        };
        // A failure of any thread (memory that runs out) stops the others at their next
        // segment and is thrown on the calling thread once all are joined.
        std::mutex failureLock;
        std::exception_ptr failure;
        const auto guarded = [&] {
            try {
                work();
            } catch (...) {
                next = count;
                const std::lock_guard lock(failureLock);
                if (!failure) failure = std::current_exception();
            }
        };
        std::vector<std::jthread> helpers;
        try {
            for (unsigned h = SegmentHelpers(count); h > 0; --h) helpers.emplace_back(guarded);
        } catch (const std::system_error&) {
            // No thread to be had: the calling thread gathers the rest alone.
        }
        guarded();
        helpers.clear();  // joins
        if (failure) std::rethrow_exception(failure);
        for (std::int64_t i = 0; i < count; ++i) {
            const TSegment& segment = batch[static_cast<std::size_t>(i)];
            if (total.Take(segment)) continue;
            const std::int64_t start = (first + i) * span.Segment;
            read.Problem = segment.Error ? "the voxels cannot be read: " + segment.Error.message()
                                         : EndsEarly(source.Offset + start + segment.Got,
                                                     source.Offset + span.Bytes, false);
            return;
        }
    }
    read.Stats = total.Stats();
    read.Done = true;
}
#endif

// Reads the content of `file` from vox_offset to the last voxel's byte: at once, by several
// threads, where the file allows it and its bytes are stored as they are.
void GatherVoxels(const TVoxelSource& source, TSourceFile& file,
                  const std::optional<TValueWindow>& window, TVoxelRead& read) {
    const auto needed = VoxelBytes(source.Type, source.Voxels);
    if (!needed) {
        read.Problem = "the header describes more voxel bytes than a file can hold";
        return;
    }
    const TVoxelSpan span(source, *needed);
    // Only the magic is taken first: a plain file read at once is read from its voxels on.
    TSourceFileBytes stored(file);
    TContentReader content(stored, GzipMagicBytes, span.Piece);
    const auto size = static_cast<std::int64_t>(file.Facts().Size);
#ifndef _WIN32
    // A whole plain file with more than one segment of voxels: no need to read it in order.
    if (file.ReadsAtOnce() && (!source.TapInOrder || source.Reread) && !content.Compressed() &&
        span.Segments() > 1 && size - source.Offset >= span.Bytes) {
        if (!source.Reread) {
            GatherAtOnce(source, span, file, window, read);
            return;
        }
        TVoxelSource atOnce = source;
        atOnce.Tap = source.PlainTap;
        atOnce.TapInOrder = false;
        // Both reads at once, each by threads of its own; a failure of either is thrown here
        // once both are done.
        const auto reread = [&source, &file] {
            source.Reread([&file, offset = source.Offset](std::span<std::uint8_t> into,
                                                          std::int64_t at, std::error_code& error) {
                return ReadFileAt(file, offset + at, into, error);
            });
        };
        std::future<void> again;
        try {
            again = std::async(std::launch::async, reread);
        } catch (const std::system_error&) {
            // No thread to be had: the second read comes after the first.
        }
        try {
            GatherAtOnce(atOnce, span, file, window, read);
        } catch (...) {
            if (again.valid()) again.wait();
            throw;
        }
        if (again.valid())
            again.get();
        else
            reread();
        return;
    }
#else
    (void)size;
#endif
    const std::int64_t skipped = content.Skip(source.Offset);
    if (skipped < source.Offset) {
        read.Problem = content.Error()
                           ? "the voxels cannot be read: " + content.Error().message()
                           : EndsEarly(skipped, source.Offset + span.Bytes, content.Compressed());
        return;
    }
    GatherInOrder(source, span, content, window, read);
}

}  // namespace

TVoxelSource VoxelSourceOf(const TAnalyzeHeaderLoader& loader) {
    TVoxelSource source;
    if (loader.Status != TLoadStatus::OK) {
        source.Problem = "not a header, so no voxels are read";
        return source;
    }
    if (loader.Format == TFileFormat::Nifti2) {
        source.Problem = "the voxels of a NIfTI-2 image are not read";
        source.Unsupported = true;
        return source;
    }
    const TNiftiMagic magic = Nifti1MagicOf(loader.HeaderBytes);
    source.Nifti = magic != TNiftiMagic::None;
    source.InHeaderFile = magic == TNiftiMagic::Single;
    const auto datatype = static_cast<std::int32_t>(loader.GetFieldValue(kDatatype).Integer);
    const auto type = VoxelTypeOf(datatype, source.Nifti);
    if (!type) {
        source.Problem = "datatype " + std::to_string(datatype) + " names no voxel type read here";
        return source;
    }
    source.Type = *type;
    const auto voxels = VoxelCount(loader, source.Problem);
    if (!voxels) return source;
    source.Voxels = *voxels;
    for (std::int32_t i = 1; i <= std::min<std::int64_t>(3, loader.GetFieldValue(kDim0).Integer);
         ++i)
        source.Shape[std::size_t(i - 1)] = loader.GetFieldValue(kDim0 + i).Integer;
    const auto offset =
        VoxelOffset(loader.GetFieldValue(kVoxOffset).Single(), source.InHeaderFile, source.Problem);
    if (!offset) return source;
    source.Offset = *offset;
    if (!DescribedEnd(loader, source.Type, source.Voxels, source.Offset, source.Problem))
        return source;
    source.Swapped =
        (loader.Layout == TMemoryLayout::BigEndian) != (std::endian::native == std::endian::big);
    source.Slope = loader.GetFieldValue(kFunused1).Single();
    source.Inter = loader.GetFieldValue(kFunused2).Single();
    if (source.Type.Scalable)
        source.Scaling = source.Nifti ? NiftiScaling(source) : SpmScaling(loader, source);
    // Readers hand over the stored values themselves for this scale, not doubles.
    if (source.Scaling.Slope == 1 && source.Scaling.Inter == 0) source.Scaling = {};
    return source;
}

TVoxelRead ReadVoxels(const TVoxelSource& source, TSourceFile& file,
                      std::optional<TValueWindow> window) {
    TVoxelRead read;
    const TSourceFacts& facts = file.Facts();
    if (facts.Kind == TSourceKind::Regular) {
        // The kernel reads ahead further for a file that is read from start to end.
        file.WillReadInOrder();
        GatherVoxels(source, file, window, read);
    } else if (const std::error_code error = OpenError(facts)) {
        read.Problem = "the voxels cannot be read: " + error.message();
    } else {
        read.Problem = "the voxels cannot be read: not a regular file";
    }
    return read;
}
