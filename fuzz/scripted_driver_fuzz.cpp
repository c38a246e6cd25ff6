// The scripted driver's file parser. A script is either read whole or refused with an error that
// names the file and line; a frame it accepts is a frame a CAN bus can carry, and the line the
// driver writes for a sent frame reads back as the same frame.

#include <string>
#include <string_view>

#include "canl2/scripted_driver.h"
#include "fuzz/fuzz_input.h"

namespace {

const std::string kScriptPath = "/fuzz/script.txt";

bool isFrameResult(int result)
{
    using namespace canl2;
    switch (result) {
    case kStdData: case kStdRemote: case kStdDataAck: case kStdRemoteAck:
    case kExtData: case kExtDataAck: case kExtRemoteAck: case kExtRemote:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const canl2::ScriptResult parsed = canl2::parseScript(text, kScriptPath);
    if (!parsed.ok) {
        FUZZ_CHECK(parsed.error.starts_with(kScriptPath + ":"));
        return 0;
    }
    FUZZ_CHECK(parsed.error.empty());
    for (const canl2::ScriptItem& item : parsed.script.items) {
        if (item.awaitSend || !isFrameResult(item.event.result))
            continue;
        const canl2::Frame& frame = item.event.frame;
        FUZZ_CHECK(frame.dlc <= 8);
        FUZZ_CHECK(frame.id <= (frame.extended ? 0x1FFFFFFFu : 0x7FFu));
        const std::string line = canl2::formatSentFrame(frame);
        const canl2::ScriptResult again = canl2::parseScript(line, kScriptPath);
        FUZZ_CHECK(again.ok && again.script.items.size() == 1);
        FUZZ_CHECK(again.script.items[0].event.frame == frame);
    }
    return 0;
}
