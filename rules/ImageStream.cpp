/*
 * Turns a loaded header into a description of where and how its voxels are stored, then reads them
 * in chunks and gathers their statistics. VoxelSourceOf makes the description and comes first;
 * ReadVoxels opens the file and leaves the reading to GatherVoxels, which feeds a
 * TVoxelAccumulator. Failures are reported as text in Problem. ReadVoxels does not look at the
 * source's Problem, so its caller has to, and Done is set once the whole read has succeeded.
 */
#include "ImageStream.h"

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "ContentReader.h"
#include "NiftiCatalogue.h"
#include "Posix.h"
#include "SingleText.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// A field's catalogue row by name, checked while compiling.
consteval std::int32_t Field(std::string_view name) {
    const std::size_t index = CatalogueIndex(name);
    // CatalogueIndex gives the table's size for an unknown name, and reaching a throw in a
    // consteval function stops the build, so a misspelt field does not compile.
    if (index == AnalyzeMetaData.size()) throw "no catalogue field of that name";
    return static_cast<std::int32_t>(index);
}

constexpr std::int32_t kDim0 = Field("dim.dim[0]");
constexpr std::int32_t kDatatype = Field("dim.datatype");
constexpr std::int32_t kVoxOffset = Field("dim.vox_offset");
constexpr std::int32_t kFunused1 = Field("dim.funused1");
constexpr std::int32_t kFunused2 = Field("dim.funused2");
constexpr std::int32_t kMaxDims = 7;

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
    // With dim[0] = 3 and sizes 64, 64 and 30 the result is 122880; sizes past dim[0] are not
    // looked at. kDim0 + i relies on dim[1] to dim[7] following dim[0] in the catalogue.
    std::int64_t voxels = 1;
    for (std::int32_t i = 1; i <= dims; ++i) {
        const std::int64_t size = loader.GetFieldValue(kDim0 + i).Integer;
        if (size < 1) {
            problem = "dim[" + std::to_string(i) + "] is " + std::to_string(size) +
                      ", so the voxels cannot be counted";
            return std::nullopt;
        }
        voxels *= size;  // at most 32767^7, below 2^63
    }
    return voxels;
}

// Where the file's voxels may start: a whole, non-negative vox_offset, and in a single file
// past its header and extension flag.
std::optional<std::int64_t> VoxelOffset(float offset, bool single, std::string& problem) {
    constexpr float kLargest = 9.2e18f;  // below 2^63
    // 352.5 is refused for its fraction. The upper bound keeps the final cast defined, since a
    // float of 2^63 or more does not fit std::int64_t.
    if (!std::isfinite(offset) || offset < 0 || offset != std::floor(offset) ||
        offset >= kLargest) {
        problem = "vox_offset is " + MessageSingleText(offset) + ", not where voxels can start";
        return std::nullopt;
    }
    if (single && offset < static_cast<float>(NiftiExtendedSize)) {
        problem =
            "vox_offset is " + MessageSingleText(offset) + ", inside the header of a single file";
        return std::nullopt;
    }
    return static_cast<std::int64_t>(offset);
}

std::string Counted(std::int64_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// Reads the content of `stored` from vox_offset to the last voxel's byte.
void GatherVoxels(const TVoxelSource& source, TStoredBytes& stored,
                  const std::optional<TValueWindow>& window, TVoxelRead& read) {
    TVoxelAccumulator accumulator(source.Type, source.Swapped, source.Scaling, window);
    const std::size_t unit = accumulator.ChunkUnit();
    // Rounded down to whole units so that no voxel is split between two chunks: a unit of 12 bytes
    // would give 21845 * 12 = 262140 bytes.
    const std::size_t chunk = kChunkBytes / unit * unit;
    TContentReader content(stored, chunk, chunk);
    const auto needed = VoxelBytes(source.Type, source.Voxels);
    // Both counts run from the start of the content, not from vox_offset: an offset of 352, 1000
    // voxel bytes and a content of 300 bytes give "300 bytes of the 1352". The read error is
    // looked at first, because a short count can come from either cause.
    const auto fail = [&](std::int64_t got, std::int64_t wanted) {
        if (content.Error()) {
            read.Problem = "the voxels cannot be read: " + content.Error().message();
            return;
        }
        read.Problem = "the data ends early: " + Counted(got, "byte") + " of the " +
                       std::to_string(wanted) + " that the header describes" +
                       (content.Compressed() ? " once decompressed" : "");
    };
    if (!needed) {
        read.Problem = "the header describes more voxel bytes than a file can hold";
        return;
    }
    const std::int64_t skipped = content.Skip(source.Offset);
    if (skipped < source.Offset) {
        fail(skipped, source.Offset + *needed);
        return;
    }
    std::vector<std::uint8_t> buffer(chunk);
    const bool bits = source.Type.Value == TValueType::Bit;
    const auto voxelBytes = static_cast<std::int64_t>(unit);
    std::int64_t done = 0;
    while (done < *needed) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::int64_t>(*needed - done, std::int64_t(chunk)));
        const std::size_t got = content.Read({buffer.data(), wanted});
        if (got < wanted) {
            fail(source.Offset + done + static_cast<std::int64_t>(got), source.Offset + *needed);
            return;
        }
        const auto taken = static_cast<std::int64_t>(got);
        // Bit voxels are packed eight to a byte, and the last byte may be partly used: for 10
        // voxels in 2 bytes, min(16, 10) passes on 10.
        const std::int64_t voxels =
            bits ? std::min<std::int64_t>(taken * 8, source.Voxels - done * 8) : taken / voxelBytes;
        accumulator.Add({buffer.data(), got}, voxels);
        done += taken;
    }
    // Only the gzip trailer's CRC tells that inflated data is what was compressed: corrupt data
    // can inflate without a fault into other values.
    if (content.Compressed()) {
        // The trailer comes after the data, so the content is read to its end before the error is
        // tested. `rest` counts what follows the voxels, which makes ContentBytes the whole
        // decompressed length.
        const std::int64_t rest = content.Skip(std::numeric_limits<std::int64_t>::max());
        if (content.Error()) {
            fail(0, 0);
            return;
        }
        read.ContentBytes = source.Offset + *needed + rest;
    }
    read.Stats = accumulator.Stats();
    read.Done = true;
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
        return source;
    }
    // Set before the type and the scaling are worked out, because both depend on it.
    source.Nifti = IsNifti1Magic(NiftiMagicOf(loader.HeaderBytes));
    source.InHeaderFile = NiftiMagicOf(loader.HeaderBytes) == NiftiSingleMagic;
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
    const auto offset =
        VoxelOffset(loader.GetFieldValue(kVoxOffset).Single(), source.InHeaderFile, source.Problem);
    if (!offset) return source;
    source.Offset = *offset;
    // True when file and machine disagree: big-endian bytes on a little-endian machine give true
    // != false, on a big-endian one true != true.
    source.Swapped =
        (loader.Layout == TMemoryLayout::BigEndian) != (std::endian::native == std::endian::big);
    // NIfTI-1 keeps scl_slope and scl_inter in the bytes that Analyze calls funused1 and funused2.
    // A slope of 0 or NaN sets no scaling for either. For a scalable type, a slope of 2 with 10 in
    // funused2 gives {true, 2, 10} for NIfTI and {true, 2, 0} for Analyze.
    source.Slope = loader.GetFieldValue(kFunused1).Single();
    source.Inter = loader.GetFieldValue(kFunused2).Single();
    const bool scales = source.Nifti ? std::isfinite(source.Slope) && source.Slope != 0
                                     : !std::isnan(source.Slope) && source.Slope != 0;
    if (scales && source.Type.Scalable)
        source.Scaling = {true, source.Slope, source.Nifti ? double(source.Inter) : 0.0};
    return source;
}

#ifdef _WIN32

#include <cstdio>

// The folder is not used here, so `name` alone must lead to the file. Binary mode matters: text
// mode would translate line ends and so change voxel bytes.
TVoxelRead ReadVoxels(const TVoxelSource& source, int, const std::string& name,
                      std::optional<TValueWindow> window) {
    TVoxelRead read;
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
        read.Problem = "the voxels cannot be read: " + LastError().message();
        return read;
    }
    TStreamBytes stored(file);
    GatherVoxels(source, stored, window, read);
    std::fclose(file);
    return read;
}

#else

TVoxelRead ReadVoxels(const TVoxelSource& source, int folder, const std::string& name,
                      std::optional<TValueWindow> window) {
    TVoxelRead read;
    // A negative `folder` means the current directory. O_NONBLOCK keeps the open from waiting on a
    // pipe that has no writer, so that the regular-file test below is reached; O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::openat(folder < 0 ? AT_FDCWD : folder, name.c_str(),
                            O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const auto systemProblem = [&] {
        read.Problem = "the voxels cannot be read: " + LastError().message();
    };
    if (fd < 0) {
        systemProblem();
        return read;
    }
    // Declared before `stored`, so it is destroyed after the reader that uses the same descriptor.
    const Descriptor open(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        systemProblem();
        return read;
    }
    if (!S_ISREG(info.st_mode)) {
        read.Problem = "the voxels cannot be read: not a regular file";
        return read;
    }
    // The kernel reads ahead further for a file that is read from start to end.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    TDescriptorBytes stored(fd, info.st_size);
    GatherVoxels(source, stored, window, read);
    return read;
}

#endif
