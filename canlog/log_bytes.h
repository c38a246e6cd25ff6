#pragma once
// The bytes the log reader reads of a file: the file's own; for a compressed log (told by its
// magic bytes, compressed_source.h) its plain content, decompressed as it is read; for a binary log
// (BLF, pcap, pcapng) the text the reader knows, made as it is read (blf_source.h, pcap_source.h).

#include <memory>
#include <string>

#include "canlog/byte_source.h"
#include "canlog/compressed_source.h"

namespace canlog {

struct LogBytes {
    std::unique_ptr<ByteSource> bytes;
    Compression compression = Compression::None;
    const char* translatedFrom = nullptr; // "BLF" or "pcap" when the bytes are made from a binary log
};

// How many first bytes tell what a file is.
inline constexpr std::size_t kLogMagicBytes = 8;

// True when the first bytes say a compressed or binary log, whose text openLogBytes makes.
bool needsDecoding(std::string_view start);

// The same, decided at the first read: the bytes of `raw` as the reader should see them.
std::unique_ptr<ByteSource> decodedOnFirstRead(std::unique_ptr<ByteSource> raw);

// Looks at the first bytes of `raw` and puts what reads its content in front of it. False with
// `error` (the reason, without a file name) when that cannot be set up.
bool openLogBytes(std::unique_ptr<ByteSource> raw, LogBytes& out, std::string& error);

} // namespace canlog
