#pragma once
// Writing one gzip member to an open file, from bytes given in order: zlib's deflate at level 6,
// as gzip makes it by default, behind a header that carries the fields it is given, so that a
// file rewritten through it keeps the name, time and system that its old header named.

#include <cstdint>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "ContentReader.h"

class TDeflater;  // zlib's state, kept out of this header

class TGzipWriter {
public:
    // Writes to `fd` from where its offset stands, with write(2).
    TGzipWriter(int fd, const TGzipHeaderFields& header, int level = 6);
    ~TGzipWriter();
    TGzipWriter(const TGzipWriter&) = delete;
    TGzipWriter& operator=(const TGzipWriter&) = delete;

    // False once anything failed; Error then says what.
    bool Write(std::span<const std::uint8_t> bytes);
    // Ends the member: the rest of the data and the trailer (CRC-32 and length) are written.
    bool Finish();

    const std::error_code& Error() const { return error_; }

private:
    bool Deflate(std::span<const std::uint8_t> bytes, int flush);
    bool Drain();

    int fd_;
    std::unique_ptr<TDeflater> deflater_;
    std::vector<std::uint8_t> output_;
    std::error_code error_;
};
