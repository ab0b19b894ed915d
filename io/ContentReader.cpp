#include "ContentReader.h"

#include "Posix.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace {

class TCompressedDataCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "compressed data"; }
    std::string message(int value) const override {
        switch (static_cast<TCompressedDataError>(value)) {
            case TCompressedDataError::Corrupt:
                return "compressed data is corrupt";
            case TCompressedDataError::EndsEarly:
                return "compressed data ends early";
        }
        return "compressed data cannot be read";
    }
};

constexpr std::uint8_t kGzipMagic[GzipMagicBytes] = {0x1F, 0x8B};

bool StartsWithGzipMagic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= std::size(kGzipMagic) &&
           std::equal(std::begin(kGzipMagic), std::end(kGzipMagic), bytes.begin());
}

// Bytes that are passed over are still read, or inflated, up to this many at a time. Inflated
// ones go into a buffer that starts small and doubles while the content goes on, so that the
// measure of a small file neither fills nor maps a megabyte (most files that are measured are
// small; a large one reaches the full size within a few chunks).
constexpr std::size_t kScratchSize = std::size_t{1} << 20;
constexpr std::size_t kFirstScratchSize = std::size_t{16} << 10;

}  // namespace

std::error_code MakeErrorCode(TCompressedDataError error) {
    // Error codes keep a pointer to their category and compare by its address, so one instance
    // must serve the whole process.
    static const TCompressedDataCategory category;
    return {static_cast<int>(error), category};
}

// For sources that cannot jump: reads into a buffer of at most 1 MiB and drops the bytes, so even
// a huge `count` needs little memory. `count` must not be negative.
std::int64_t TStoredBytes::Skip(std::int64_t count, std::error_code& error) {
    std::vector<std::uint8_t> scratch(
        static_cast<std::size_t>(std::min<std::int64_t>(count, kScratchSize)));
    std::int64_t skipped = 0;
    while (skipped < count && !error) {
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(count - skipped, static_cast<std::int64_t>(scratch.size())));
        const std::size_t got = Read({scratch.data(), wanted}, error);
        skipped += static_cast<std::int64_t>(got);
        if (got < wanted) break;
    }
    return skipped;
}

bool TStoredBytes::ReadTail(std::span<std::uint8_t>, std::error_code&) {
    return false;
}

std::size_t TStreamBytes::Read(std::span<std::uint8_t> into, std::error_code& error) {
    const std::size_t got = std::fread(into.data(), 1, into.size(), stream_);
    // A short fread means the end or a failure, and only ferror tells them apart.
    if (got < into.size() && std::ferror(stream_)) error = ErrnoError(errno);
    return got;
}

#ifndef _WIN32

#include <unistd.h>

// No further than the size that fstat gave: a read past it would only find the end, at the cost
// of a system call that every small file would pay.
std::size_t TDescriptorBytes::Read(std::span<std::uint8_t> into, std::error_code& error) {
    // With 100 bytes in the file and 90 passed, a request for 64 becomes 10. The short result then
    // tells the caller that this is the end.
    const auto wanted = static_cast<std::size_t>(
        std::clamp<std::int64_t>(size_ - offset_, 0, static_cast<std::int64_t>(into.size())));
    const std::size_t done = ReadFullyAt(fd_, offset_, into.first(wanted), error);
    offset_ += static_cast<std::int64_t>(done);
    return done;
}

std::int64_t TDescriptorBytes::Skip(std::int64_t count, std::error_code&) {
    const std::int64_t skipped = std::clamp<std::int64_t>(size_ - offset_, 0, count);
    offset_ += skipped;
    return skipped;
}

bool TDescriptorBytes::ReadTail(std::span<std::uint8_t> into, std::error_code& error) {
    const auto wanted = static_cast<std::int64_t>(into.size());
    if (size_ < wanted) return false;
    return ReadFullyAt(fd_, size_ - wanted, into, error) == into.size() && !error;
}

#endif

// zlib's inflate state for gzip data: 16 + MAX_WBITS asks for the gzip wrapper and checks each
// member's CRC and length against its trailer.
class TInflater {
public:
    // stream_ is zeroed before this runs, which makes zlib use its own allocator. If the setup
    // fails, ready_ stays false and the destructor does not end a stream that never began.
    TInflater() { ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
    ~TInflater() {
        if (ready_) inflateEnd(&stream_);
    }
    // zlib's internal state points back to its z_stream, so a copy at another address would not
    // work.
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    bool Ready() const { return ready_; }
    z_stream& Stream() { return stream_; }

    // Asks zlib to fill in the next member's header. zlib forgets it at the next member
    // (inflateReset), so what it fills in stays the first member's.
    void KeepHeader() {
        kept_ = std::make_unique<TKeptHeader>();
        gz_header& header = kept_->Header;
        header.extra = kept_->Extra.data();
        header.extra_max = static_cast<uInt>(kept_->Extra.size());
        header.name = kept_->Name.data();
        header.name_max = static_cast<uInt>(kept_->Name.size());
        header.comment = kept_->Comment.data();
        header.comm_max = static_cast<uInt>(kept_->Comment.size());
        if (inflateGetHeader(&stream_, &header) != Z_OK) kept_.reset();
    }

    std::optional<TGzipHeaderFields> KeptHeader() const {
        if (!kept_ || kept_->Header.done != 1) return std::nullopt;
        const gz_header& header = kept_->Header;
        TGzipHeaderFields fields;
        fields.Text = header.text != 0;
        fields.ModificationTime = static_cast<std::uint32_t>(header.time);
        fields.System = static_cast<std::uint8_t>(header.os);
        if (header.extra != Z_NULL)
            fields.Extra.emplace(reinterpret_cast<const char*>(header.extra),
                                 std::min<std::size_t>(header.extra_len, kept_->Extra.size()));
        fields.Name = ZeroEnded(header.name, kept_->Name.size());
        fields.Comment = ZeroEnded(header.comment, kept_->Comment.size());
        fields.HeaderCrc = header.hcrc != 0;
        return fields;
    }

private:
    // FEXTRA's length is 16 bits; a name and a comment have no bound but the buffer's.
    struct TKeptHeader {
        gz_header Header{};
        std::array<Bytef, 65535> Extra{};
        std::array<Bytef, 65536> Name{};
        std::array<Bytef, 65536> Comment{};
    };

    // zlib leaves a field's pointer unset (Z_NULL) when the member lacks it.
    static std::optional<std::string> ZeroEnded(const Bytef* text, std::size_t capacity) {
        if (text == Z_NULL) return std::nullopt;
        const auto* begin = reinterpret_cast<const char*>(text);
        return std::string(begin, std::find(begin, begin + capacity, '\0'));
    }

    z_stream stream_{};
    bool ready_ = false;
    std::unique_ptr<TKeptHeader> kept_;
};

// The lead and later chunks share one buffer, hence the larger of the two sizes. `leadSize` must
// be at least 2, or gzip data is not recognised and passes through as stored. `stored` is kept by
// reference and must outlive the reader.
TContentReader::TContentReader(TStoredBytes& stored, std::size_t leadSize, std::size_t chunk)
    : stored_(stored), input_(std::max(leadSize, chunk)) {
    leadSize_ = ReadStored({input_.data(), leadSize});
    inputEnd_ = leadSize_;
    // Lead() depends on leadSize_, which is why that is set first. After a failed read no inflater
    // is made and Compressed() stays false.
    if (error_ || !StartsWithGzipMagic(Lead())) return;
    inflater_ = std::make_unique<TInflater>();
    if (!inflater_->Ready()) error_ = std::make_error_code(std::errc::not_enough_memory);
}

// Defined here because the unique_ptr needs the complete TInflater to delete it, and the header
// only declares that class.
TContentReader::~TContentReader() = default;

std::size_t TContentReader::ReadStored(std::span<std::uint8_t> into) {
    const std::size_t got = stored_.Read(into, error_);
    storedTaken_ += static_cast<std::int64_t>(got);
    // A source whose length is a multiple of the request shows its end one read later, with 0
    // bytes.
    if (got < into.size() && !error_) storedEnded_ = true;
    return got;
}

// Moves the `keep` input bytes not yet used to the front and takes what stored bytes fit after
// them; false when none came.
bool TContentReader::Refill(std::size_t keep) {
    // The old and new places can overlap, which memcpy would not allow. Moving the bytes also ends
    // the use of Lead().
    std::memmove(input_.data(), input_.data() + inputAt_, keep);
    inputAt_ = 0;
    inputEnd_ = keep;
    inputEnd_ += ReadStored({input_.data() + keep, input_.size() - keep});
    return inputEnd_ > keep;
}

std::size_t TContentReader::Take(std::uint8_t* into, std::size_t size) {
    const std::size_t taken = std::min(size, inputEnd_ - inputAt_);
    std::copy_n(input_.data() + inputAt_, taken, into);
    inputAt_ += taken;
    return taken;
}

void TContentReader::KeepGzipHeader() {
    if (inflater_) inflater_->KeepHeader();
}

std::optional<TGzipHeaderFields> TContentReader::GzipHeader() const {
    return inflater_ ? inflater_->KeptHeader() : std::nullopt;
}

std::size_t TContentReader::Read(std::span<std::uint8_t> into) {
    if (Compressed()) return Inflate(into);
    std::size_t done = Take(into.data(), into.size());
    // What the buffer lacks goes straight into the caller's memory: with 64 bytes buffered, a Read
    // of 100 copies 64 and takes 36 from the source.
    if (done < into.size() && !storedEnded_ && !error_) done += ReadStored(into.subspan(done));
    return done;
}

std::int64_t TContentReader::Skip(std::int64_t count) {
    if (!Compressed()) {
        const auto buffered = static_cast<std::int64_t>(inputEnd_ - inputAt_);
        const std::int64_t fromInput = std::min(count, buffered);
        inputAt_ += static_cast<std::size_t>(fromInput);
        if (fromInput == count || storedEnded_ || error_) return fromInput;
        const std::int64_t rest = count - fromInput;
        const std::int64_t skipped = stored_.Skip(rest, error_);
        storedTaken_ += skipped;
        if (skipped < rest && !error_) storedEnded_ = true;
        return fromInput + skipped;
    }
    std::size_t size = std::max(scratch_.size(), kFirstScratchSize);
    std::int64_t skipped = 0;
    while (skipped < count) {
        const auto part = static_cast<std::size_t>(
            std::min<std::int64_t>(count - skipped, static_cast<std::int64_t>(size)));
        if (scratch_.size() < part) scratch_.resize(part);
        const std::size_t got = Inflate({scratch_.data(), part});
        skipped += static_cast<std::int64_t>(got);
        if (got < part) break;
        size = std::min(size * 2, kScratchSize);
    }
    return skipped;
}

// After a member's end, another member may follow (gzip -c a b > c); anything else after it is
// left unread, as gzip -d leaves trailing bytes.
bool TContentReader::NextMemberFollows() {
    const std::size_t left = inputEnd_ - inputAt_;
    // The magic can be split between two chunks: with only 1F left, that byte moves to the front
    // and the next chunk supplies 8B.
    if (left < std::size(kGzipMagic) && !storedEnded_) Refill(left);
    return !error_ && StartsWithGzipMagic({input_.data() + inputAt_, inputEnd_ - inputAt_});
}

// Runs zlib until `into` is full, the last member ends or an error is set. The input position
// carries over between calls, so the next one continues where this one stopped.
std::size_t TContentReader::Inflate(std::span<std::uint8_t> into) {
    z_stream& stream = inflater_->Stream();
    std::size_t done = 0;
    while (done < into.size() && !contentEnded_ && !error_) {
        // Finding no more stored bytes is not a reason to stop: zlib may still hold output, and
        // otherwise its status shows whether the data broke off.
        if (inputAt_ == inputEnd_ && !storedEnded_ && !Refill(0) && error_) break;
        stream.next_in = input_.data() + inputAt_;
        stream.avail_in = static_cast<uInt>(inputEnd_ - inputAt_);
        stream.next_out = into.data() + done;
        stream.avail_out = static_cast<uInt>(into.size() - done);
        const int status = inflate(&stream, Z_NO_FLUSH);
        done = into.size() - stream.avail_out;
        // zlib counts avail_in down to what it left: with inputEnd_ at 4096 and 96 left, the next
        // unused byte is at 4000. This must precede NextMemberFollows, which looks at the bytes
        // from there and may move them.
        inputAt_ = inputEnd_ - stream.avail_in;
        switch (status) {
            case Z_OK:
                break;
            case Z_STREAM_END:
                if (NextMemberFollows())
                    inflateReset(&stream);
                else
                    contentEnded_ = true;
                break;
            case Z_BUF_ERROR:
                // No progress: with every stored byte used, the data stopped inside a member.
                if (inputAt_ == inputEnd_ && storedEnded_)
                    error_ = MakeErrorCode(TCompressedDataError::EndsEarly);
                else if (inputAt_ != inputEnd_)
                    error_ = MakeErrorCode(TCompressedDataError::Corrupt);
                break;
            case Z_MEM_ERROR:
                error_ = std::make_error_code(std::errc::not_enough_memory);
                break;
            default:  // Z_DATA_ERROR, and Z_NEED_DICT, which gzip data never asks for
                error_ = MakeErrorCode(TCompressedDataError::Corrupt);
                break;
        }
    }
    return done;
}

// Large reads and a large output buffer keep the measuring at zlib's own speed.
constexpr std::size_t kMeasureChunk = std::size_t{256} << 10;

TContentMeasure MeasureStoredContent(TStoredBytes& stored, std::int64_t storedSize) {
    TContentMeasure measure;
    TContentReader content(stored, kMeasureChunk, kMeasureChunk);
    measure.Compressed = content.Compressed();
    measure.Bytes =
        measure.Compressed ? content.Skip(std::numeric_limits<std::int64_t>::max()) : storedSize;
    measure.Error = content.Error();
    return measure;
}
