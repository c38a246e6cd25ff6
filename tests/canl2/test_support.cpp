/*
 * Shared helpers for the canl2 tests. OpenChannel opens a channel and puts it in FIFO mode with
 * its own event. collect waits on that event and drains CANL2_read_ac. sequenceFrame and
 * sequenceOf write and read back a 32-bit number in the first four data bytes.
 */
#include "test_support.h"

#include "canl2/channel_config.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

namespace canl2_test {

OpenChannel::OpenChannel(const std::string& name)
{
    int result = INIL2_initialize_channel(&m_handle, name.c_str());
    if (result != 0)
        throw std::runtime_error("INIL2_initialize_channel " + name + ": " + canl2::lastErrorText());
    FifoModeConfig config{};
    std::fill(std::begin(config.settings), std::end(config.settings), -1);
    config.event = &m_event;
    result = CANL2_initialize_fifo_mode(m_handle, &config);
    if (result != 0)
        throw std::runtime_error(std::string("CANL2_initialize_fifo_mode: ") + canl2::lastErrorText());
}

OpenChannel::~OpenChannel()
{
    close();
}

void OpenChannel::close()
{
    // The handle goes back to -1, so a second close does nothing; this is what happens when the
    // destructor runs after an explicit close().
    if (m_handle != -1)
        INIL2_close_channel(m_handle);
    m_handle = -1;
}

std::vector<ReadResult> OpenChannel::collect(std::size_t wanted)
{
    std::vector<ReadResult> results;
    std::size_t positive = 0;
    while (positive < wanted) {
        // Each wake-up covers one auto-reset signal, and the inner loop then reads until 0, so
        // frames that came in under a single signal are all taken.
        if (!platform::waitFor(m_event, kHangGuardMs).signaled()) {
            ADD_FAILURE() << "no signal after " << positive << " of " << wanted << " results";
            return results;
        }
        for (;;) {
            ReadResult read;
            read.result = CANL2_read_ac(m_handle, &read.record);
            // A negative result ends the collection at once and is kept as the last element, so
            // the caller sees it even when fewer than `wanted` results were collected.
            if (read.result < 0) {
                results.push_back(read);
                return results;
            }
            // 0 means nothing is queued for now, so the loop waits for the next signal unless
            // enough results are already in.
            if (read.result == 0)
                break;
            results.push_back(read);
            ++positive;
        }
    }
    return results;
}

ChannelCounters OpenChannel::counters() const
{
    ChannelCounters counters{};
    EXPECT_EQ(CANL2_get_fifo_counters(m_handle, &counters), 0);
    return counters;
}

canl2::Frame dataFrame(std::uint32_t id, std::vector<std::uint8_t> bytes, bool extended)
{
    canl2::Frame frame;
    frame.id = id;
    frame.extended = extended;
    frame.dlc = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), frame.data.begin());
    return frame;
}

canl2::Frame sequenceFrame(std::uint32_t id, std::uint32_t sequence)
{
    // The bytes are little-endian: sequence 0x01020304 gives 04 03 02 01, followed by the fixed
    // bytes A5 5A 00 FF, eight data bytes in all.
    return dataFrame(id, {static_cast<std::uint8_t>(sequence), static_cast<std::uint8_t>(sequence >> 8),
                          static_cast<std::uint8_t>(sequence >> 16), static_cast<std::uint8_t>(sequence >> 24), 0xA5,
                          0x5A, 0x00, 0xFF});
}

std::uint32_t sequenceOf(const std::uint8_t* data)
{
    return std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16 |
           std::uint32_t{data[3]} << 24;
}

ChildOptions outputOnPipe()
{
    ChildOptions options;
    options.output = ChildStream::pipe();
    return options;
}

std::string peerProgram()
{
    return CANL2_TEST_PEER;
}

} // namespace canl2_test
