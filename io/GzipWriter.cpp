/*
 * Compresses bytes into one gzip member and writes it to an open descriptor. Write and Finish both
 * run through Deflate, which fills a fixed buffer that Drain empties to the descriptor when it is
 * full, and once more at the end. The member is complete only after Finish succeeds; destroying
 * the writer neither flushes nor ends it. The first failure is kept in error_ and makes later
 * calls fail.
 */
#include "GzipWriter.h"

#include <zlib.h>

#include <cerrno>
#include <string>

#include "Posix.h"

#ifndef _WIN32
#include <unistd.h>
#else
#include <io.h>
#endif

namespace {

// Output goes out in writes of this size: few system calls, little memory.
constexpr std::size_t kOutputSize = std::size_t{256} << 10;
// 16 + MAX_WBITS asks zlib for the gzip wrapper; 8 is deflate's default memory level.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;
constexpr int kMemoryLevel = 8;

// Z_NULL makes zlib leave the field out, whereas a present but empty name is still written as its
// terminator. The cast is for zlib's non-const fields; deflate only reads them.
Bytef* Mutable(const std::optional<std::string>& text) {
    return text ? reinterpret_cast<Bytef*>(const_cast<char*>(text->c_str())) : Z_NULL;
}

}  // namespace

// zlib's deflate state and the header it writes, whose texts must outlive the first deflate.
class TDeflater {
public:
    TDeflater(const TGzipHeaderFields& fields, int level) : fields_(fields) {
        ready_ = deflateInit2(&stream_, level, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                              Z_DEFAULT_STRATEGY) == Z_OK;
        if (!ready_) return;
        header_.text = fields_.Text ? 1 : 0;
        header_.time = fields_.ModificationTime;
        header_.os = fields_.System;
        header_.extra = Mutable(fields_.Extra);
        header_.extra_len = fields_.Extra ? static_cast<uInt>(fields_.Extra->size()) : 0;
        header_.name = Mutable(fields_.Name);
        header_.comment = Mutable(fields_.Comment);
        header_.hcrc = fields_.HeaderCrc ? 1 : 0;
        ready_ = deflateSetHeader(&stream_, &header_) == Z_OK;
    }
    ~TDeflater() { deflateEnd(&stream_); }
    // A copy would share zlib's state, which both destructors would then free.
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    bool Ready() const { return ready_; }
    z_stream& Stream() { return stream_; }

private:
    // An own copy, because header_ points into its strings until deflate has written them.
    TGzipHeaderFields fields_;
    z_stream stream_{};
    gz_header header_{};
    bool ready_ = false;
};

TGzipWriter::TGzipWriter(int fd, const TGzipHeaderFields& header, int level)
    : fd_(fd), deflater_(std::make_unique<TDeflater>(header, level)), output_(kOutputSize) {
    // Any setup failure is reported as lack of memory, and Deflate then returns before it uses the
    // stream.
    if (!deflater_->Ready()) error_ = std::make_error_code(std::errc::not_enough_memory);
    deflater_->Stream().next_out = output_.data();
    deflater_->Stream().avail_out = static_cast<uInt>(output_.size());
}

TGzipWriter::~TGzipWriter() = default;

bool TGzipWriter::Write(std::span<const std::uint8_t> bytes) {
    return Deflate(bytes, Z_NO_FLUSH);
}

bool TGzipWriter::Finish() {
    return Deflate({}, Z_FINISH) && Drain();
}

// Writes out what deflate has made so far and gives it the whole buffer again.
bool TGzipWriter::Drain() {
    z_stream& stream = deflater_->Stream();
    const std::size_t made = output_.size() - stream.avail_out;
    // A write may take only part: with 144 bytes made and 100 taken, the next round sends the
    // other 44.
    for (std::size_t at = 0; at < made;) {
        const auto done = ::write(fd_, output_.data() + at, made - at);
        if (done < 0 && errno == EINTR) continue;
        // A write of 0 sets no errno, so it gets an error of its own instead of being retried
        // forever.
        if (done <= 0) {
            error_ = done < 0 ? LastError() : std::make_error_code(std::errc::io_error);
            return false;
        }
        at += static_cast<std::size_t>(done);
    }
    stream.next_out = output_.data();
    stream.avail_out = static_cast<uInt>(output_.size());
    return true;
}

bool TGzipWriter::Deflate(std::span<const std::uint8_t> bytes, int flush) {
    if (error_) return false;
    z_stream& stream = deflater_->Stream();
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
        const int status = deflate(&stream, flush);
        if (status == Z_STREAM_END) return true;
        // Finishing with room left and no progress possible would otherwise loop forever.
        const bool stuck = status == Z_BUF_ERROR && flush == Z_FINISH && stream.avail_out != 0;
        if ((status != Z_OK && status != Z_BUF_ERROR) || stuck) {
            error_ = std::make_error_code(std::errc::invalid_argument);
            return false;
        }
        // A full buffer may mean that deflate holds more output, so it is called again even with
        // no input left. Z_BUF_ERROR then only says that nothing was pending.
        if (stream.avail_out == 0) {
            if (!Drain()) return false;
            continue;
        }
        if (stream.avail_in == 0 && flush == Z_NO_FLUSH) return true;
    }
}
