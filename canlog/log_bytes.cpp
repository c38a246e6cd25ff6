#include "canlog/log_bytes.h"

#include "canlog/blf_source.h"
#include "canlog/pcap_source.h"

namespace canlog {

bool needsDecoding(std::string_view start)
{
    return compressionOf(start) != Compression::None || start.starts_with("LOGG") || isCapture(start);
}

bool openLogBytes(std::unique_ptr<ByteSource> raw, LogBytes& out, std::string& error)
{
    out = LogBytes{};
    auto peekable = std::make_unique<PeekableSource>(std::move(raw));
    out.compression = compressionOf(peekable->peek(kLogMagicBytes));
    if (out.compression != Compression::None) {
        std::unique_ptr<ByteSource> plain = decompressing(out.compression, std::move(peekable), error);
        if (!plain)
            return false;
        peekable = std::make_unique<PeekableSource>(std::move(plain));
    }
    // Binary logs become the text the reader knows, after any decompression (a .blf.gz).
    const std::string_view start = peekable->peek(kLogMagicBytes);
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

} // namespace canlog
