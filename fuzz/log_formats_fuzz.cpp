// The readers of binary and compressed logs (BLF, pcap, pcapng; gzip, xz, zstd) and TRC text, as a
// whole file: whatever the bytes, the reading ends (with entries, skipped lines, a failure or "no
// log"), and every entry is a frame a CAN bus can carry.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "canlog/log_bytes.h"
#include "canlog/log_reader.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto raw = std::make_unique<canlog::MemorySource>(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::unique_ptr<canlog::ByteSource> bytes = canlog::decodedOnFirstRead(std::move(raw));
    canlog::LogReader reader(*bytes);
    for (int step = 0; step < 1000000; ++step) {
        const canlog::ReadResult result = reader.next();
        if (result == canlog::ReadResult::End || result == canlog::ReadResult::Failed
            || result == canlog::ReadResult::NotALog)
            break;
        if (result != canlog::ReadResult::Entry)
            continue;
        const canlog::LogFrame& frame = reader.entry().frame;
        FUZZ_CHECK(frame.length <= 8);
        FUZZ_CHECK(frame.id <= (frame.extended ? 0x1FFFFFFFu : 0x7FFu));
        FUZZ_CHECK(!reader.entry().interface.empty());
    }
    return 0;
}
