#include "canlog/log_bytes.h"

namespace canlog {

namespace {

// Enough for every magic number this library knows.
constexpr std::size_t kMagicBytes = 8;

} // namespace

bool openLogBytes(std::unique_ptr<ByteSource> raw, LogBytes& out, std::string& error)
{
    auto peekable = std::make_unique<PeekableSource>(std::move(raw));
    out = LogBytes{};
    out.compression = compressionOf(peekable->peek(kMagicBytes));
    if (out.compression == Compression::None) {
        out.bytes = std::move(peekable);
        return true;
    }
    out.bytes = decompressing(out.compression, std::move(peekable), error);
    return out.bytes != nullptr;
}

} // namespace canlog
