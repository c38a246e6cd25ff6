/*
 * Chooses, from a file's first bytes, the chain of sources that turns it into text the reader
 * knows: a decompressor when the start says gzip, xz or zstd, then a BLF or capture translator
 * when the plain start says so. PeekableSource lets each test look at bytes that are still handed
 * out afterwards. DecodedOnFirstRead puts the same choice off until the first read.
 */
#include "canlog/log_bytes.h"

#include <cerrno>

#include "canlog/blf_source.h"
#include "canlog/pcap_source.h"

namespace canlog {

bool needsDecoding(std::string_view start)
{
    return compressionOf(start) != Compression::None || start.starts_with("LOGG") || isCapture(start);
}

bool openLogBytes(std::unique_ptr<ByteSource> raw, LogBytes& out, std::string& error)
{
    // Reset first, so a failed setup leaves no source or compression behind.
    out = LogBytes{};
    auto peekable = std::make_unique<PeekableSource>(std::move(raw));
    std::string start(peekable->peek(kLogMagicBytes));
    out.compression = compressionOf(start);
    if (out.compression != Compression::None) {
        std::unique_ptr<ByteSource> plain = decompressing(out.compression, std::move(peekable), error);
        if (!plain)
            return false;
        // A new peekable over the plain bytes, so the content's own first bytes, not those of the
        // compressed file, decide what comes next. Only this one layer is decompressed.
        peekable = std::make_unique<PeekableSource>(std::move(plain));
        start = peekable->peek(kLogMagicBytes);
    }
    // Binary logs become the text the reader knows, after any decompression (a .blf.gz).
    if (start.starts_with("LOGG")) {
        out.translatedFrom = "BLF";
        out.bytes = blfAsAsc(std::move(peekable));
    } else if (isCapture(start)) {
        out.translatedFrom = "pcap";
        out.bytes = captureAsCandump(std::move(peekable));
    } else {
        out.bytes = std::move(peekable);
    }
    return true;
}

namespace {

// Defers openLogBytes, whose peek reads, until the first read(); a setup failure keeps its reason
// in m_setUpError and is reported as ENOMEM.
class DecodedOnFirstRead final : public ByteSource {
public:
    explicit DecodedOnFirstRead(std::unique_ptr<ByteSource> raw) : m_raw(std::move(raw)) {}

    ssize_t read(char* buffer, std::size_t size) override
    {
        if (!m_decoded) {
            LogBytes bytes;
            if (!openLogBytes(std::move(m_raw), bytes, m_setUpError)) {
                errno = ENOMEM; // a decompressor could not be set up
                return -1;
            }
            m_decoded = std::move(bytes.bytes);
        }
        return m_decoded->read(buffer, size);
    }

    std::string failureText(int errorNumber) const override
    {
        // The setup reason comes first, since errno then holds only ENOMEM and says nothing of the
        // cause.
        if (!m_setUpError.empty())
            return m_setUpError;
        return m_decoded ? m_decoded->failureText(errorNumber) : ByteSource::failureText(errorNumber);
    }

private:
    std::unique_ptr<ByteSource> m_raw;
    std::unique_ptr<ByteSource> m_decoded;
    std::string m_setUpError;
};

} // namespace

std::unique_ptr<ByteSource> decodedOnFirstRead(std::unique_ptr<ByteSource> raw)
{
    return std::make_unique<DecodedOnFirstRead>(std::move(raw));
}

} // namespace canlog
