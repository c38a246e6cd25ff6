// The candump-log parser of kelvanore-decode, line by line, and the log reader under it as a whole
// log. A frame it accepts must be one a CAN bus can carry, and its views must point into the line.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "canlog/candump_line.h"
#include "tools/decode/decode_log.h"

namespace {

bool within(std::string_view part, std::string_view whole)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void checkLine(std::string_view text)
{
    const CandumpLine line = parseCandumpLine(text);
    FUZZ_CHECK(within(line.time, text) && within(line.interface, text));
    FUZZ_CHECK(sameReading(line, parseCandumpLineInFull(text))); // the common shape's one pass agrees
    switch (line.kind) {
    case CandumpLineKind::StandardDataFrame:
        FUZZ_CHECK(line.record.id <= 0x7FF);
        FUZZ_CHECK(line.record.dataLength >= 0 && line.record.dataLength <= 8);
        for (int i = line.record.dataLength; i < 8; ++i)
            FUZZ_CHECK(line.record.data[i] == 0);
        FUZZ_CHECK(line.error.empty());
        break;
    case CandumpLineKind::NotARecord:
        FUZZ_CHECK(line.error.empty());
        break;
    case CandumpLineKind::Malformed:
        FUZZ_CHECK(!line.error.empty()); // the operator is told what is wrong
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        checkLine(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }

    // The whole input as a log file: every outcome is one of the three statuses, and "nothing
    // decoded" (which a file that is no log at all also gets, with its one message) exactly when no
    // row follows the header.
    canlog::MemorySource in({reinterpret_cast<const char*>(data), size});
    char* rows = nullptr;
    std::size_t rowsSize = 0;
    std::FILE* out = ::open_memstream(&rows, &rowsSize);
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (out && sink) {
        const int status = decodeLog(in, "fuzz.log", out, sink);
        std::fflush(out);
        const std::string_view csv(rows, rowsSize);
        const bool someRow = csv.find('\n') + 1 < csv.size();
        FUZZ_CHECK(status == kDecodeAllRead || status == kDecodeSomeMalformed || status == kDecodeNothingDecoded);
        FUZZ_CHECK((status == kDecodeNothingDecoded) == !someRow);
    }
    if (out)
        std::fclose(out);
    std::free(rows);
    if (sink)
        std::fclose(sink);
    return 0;
}
