#pragma once
// Compressed logs, told by their content (the magic bytes at the start), never by their name:
// gzip (.gz), xz (.xz) and Zstandard (.zst), as long recordings are kept. A decompressing source
// reads the compressed bytes from another source in blocks and hands out the plain bytes, so every
// reader above streams a compressed log in bounded memory as it does a plain one. Streams of
// several members (cat a.gz b.gz) are read whole. Corrupt or cut-off data ends the reading with
// EBADMSG after the last whole bytes; failureText() then says what was wrong.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "canlog/byte_source.h"

namespace canlog {

enum class Compression { None, Gzip, Xz, Zstd };

// The compression the first bytes of a file (at least 6 of them, fewer at its end) say.
Compression compressionOf(std::string_view start);
const char* compressionName(Compression compression); // "gzip", "xz", "zstd"

// A source that lets the first bytes of another be looked at before they are read.
class PeekableSource final : public ByteSource {
public:
    explicit PeekableSource(std::unique_ptr<ByteSource> in) : m_in(std::move(in)) {}
    // Up to `count` bytes from the start (fewer at the end or on a failing read); only before read().
    std::string_view peek(std::size_t count);
    ssize_t read(char* buffer, std::size_t size) override;
    std::string failureText(int errorNumber) const override { return m_in->failureText(errorNumber); }

private:
    std::unique_ptr<ByteSource> m_in;
    std::string m_ahead;
    std::size_t m_aheadTaken = 0;
    int m_aheadErrno = 0; // a read of peek() failed: the read after the peeked bytes fails so too
};

// The plain bytes of `in`, compressed as `compression` says (not None). Null with `error` when the
// decompressor cannot be set up (no memory).
std::unique_ptr<ByteSource> decompressing(Compression compression, std::unique_ptr<ByteSource> in,
                                                   std::string& error);

} // namespace canlog
