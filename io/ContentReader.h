#pragma once
// What a file holds, read in order from its start: its stored bytes, or, when they begin with the
// gzip magic (1F 8B, whatever the name), those bytes inflated, member after member as gzip -d
// does. Only as much is inflated as is asked for, so a header costs its first few hundred bytes
// however large the image behind it.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

// Faults of compressed data, as error codes of their own, so that a caller prints them as it
// prints the system's: "compressed data is corrupt".
enum class TCompressedDataError { Corrupt = 1, EndsEarly };

std::error_code MakeErrorCode(TCompressedDataError error);

// Where stored bytes come from: read in order, each byte once.
class TStoredBytes {
public:
    virtual ~TStoredBytes() = default;
    // Fills `into` as far as the bytes go: fewer only at their end or on a failure, which sets
    // `error`.
    virtual std::size_t Read(std::span<std::uint8_t> into, std::error_code& error) = 0;
    // Passes over up to `count` bytes, as Read would; a file of known size just moves on.
    virtual std::int64_t Skip(std::int64_t count, std::error_code& error);
    // Fills `into` with the last bytes, wherever the reading stands: false when they cannot be
    // reached from the end (a stream), when fewer are stored, or on a failure, which sets `error`.
    virtual bool ReadTail(std::span<std::uint8_t> into, std::error_code& error);
};

// A stream from its current position, such as standard input.
class TStreamBytes : public TStoredBytes {
public:
    explicit TStreamBytes(std::FILE* stream) : stream_(stream) {}
    std::size_t Read(std::span<std::uint8_t> into, std::error_code& error) override;

private:
    std::FILE* stream_;
};

#ifndef _WIN32
// An open regular file of `size` bytes (as fstat said) from its start, by pread: its offset is
// never moved.
class TDescriptorBytes : public TStoredBytes {
public:
    TDescriptorBytes(int fd, std::int64_t size) : fd_(fd), size_(size) {}
    std::size_t Read(std::span<std::uint8_t> into, std::error_code& error) override;
    std::int64_t Skip(std::int64_t count, std::error_code& error) override;
    bool ReadTail(std::span<std::uint8_t> into, std::error_code& error) override;

private:
    int fd_;
    std::int64_t size_;
    std::int64_t offset_ = 0;
};
#endif

// How many of a content's first bytes tell gzip data (its magic) from any other.
inline constexpr std::size_t GzipMagicBytes = 2;

// What a gzip member's header says besides its data, as a rewrite of the file keeps it: the
// name and modification time of the file it was made from, and on which system.
struct TGzipHeaderFields {
    bool Text = false;  // FTEXT
    std::uint32_t ModificationTime = 0;
    std::uint8_t System = 3;  // the OS byte: 3 is Unix
    std::optional<std::string> Extra, Name, Comment;
    bool HeaderCrc = false;  // FHCRC
};

class TInflater;  // zlib's state, kept out of this header

class TContentReader {
public:
    // Takes the first `leadSize` stored bytes at once (fewer only where they end), then `chunk`
    // bytes at a time.
    TContentReader(TStoredBytes& stored, std::size_t leadSize, std::size_t chunk);
    ~TContentReader();
    TContentReader(const TContentReader&) = delete;
    TContentReader& operator=(const TContentReader&) = delete;

    // The first stored bytes, as they were taken; only until the first Read or Skip.
    std::span<const std::uint8_t> Lead() const { return {input_.data(), leadSize_}; }
    bool Compressed() const { return inflater_ != nullptr; }

    // Fills `into` with the next bytes of the content: fewer only at its end or on a failure.
    std::size_t Read(std::span<std::uint8_t> into);
    // Passes over up to `count` bytes of the content: fewer only at its end or on a failure.
    std::int64_t Skip(std::int64_t count);

    // Why the content could not be read further: the system's error or a compressed data fault.
    const std::error_code& Error() const { return error_; }
    // The stored bytes taken so far, and whether there were no more.
    std::int64_t StoredTaken() const { return storedTaken_; }
    bool StoredEnded() const { return storedEnded_; }
    // Once compressed content has ended: how many stored bytes its members took, so that what
    // follows them (bytes that gzip -d ignores) can be found.
    std::int64_t StoredUsed() const {
        return storedTaken_ - static_cast<std::int64_t>(inputEnd_ - inputAt_);
    }

    // Keeps the first member's header for GzipHeader; call it before the first Read or Skip.
    // A name or comment longer than 64 KiB is kept to its first 64 KiB.
    void KeepGzipHeader();
    // The first member's header, once it was read; nothing for stored bytes.
    std::optional<TGzipHeaderFields> GzipHeader() const;

private:
    std::size_t Take(std::uint8_t* into, std::size_t size);
    bool Refill(std::size_t keep);
    std::size_t ReadStored(std::span<std::uint8_t> into);
    std::size_t Inflate(std::span<std::uint8_t> into);
    bool NextMemberFollows();

    TStoredBytes& stored_;
    std::vector<std::uint8_t> input_;
    std::size_t leadSize_ = 0;
    std::size_t inputAt_ = 0;   // the next unused input byte
    std::size_t inputEnd_ = 0;  // one past the last input byte taken
    std::int64_t storedTaken_ = 0;
    bool storedEnded_ = false;
    bool contentEnded_ = false;
    std::error_code error_;
    std::unique_ptr<TInflater> inflater_;
    std::vector<std::uint8_t> scratch_;  // where skipped bytes are inflated to
};

// The bytes of one content measured: exact, or at least so many when reading stopped early.
struct TByteCount {
    std::int64_t Bytes = 0;
    bool AtLeast = false;

    bool operator==(const TByteCount&) const = default;
};

// The size of what a file holds (see MeasureContent in ByteSource.h). Error says why there is no
// size.
struct TContentMeasure {
    std::int64_t Bytes = 0;
    bool Compressed = false;
    std::error_code Error;
};

// Measures the stored bytes of a file of `storedSize` bytes from their start.
TContentMeasure MeasureStoredContent(TStoredBytes& stored, std::int64_t storedSize);
