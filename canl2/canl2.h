#pragma once
// CAN Layer 2 calls and records: the channel list, initialisation by name, FIFO mode with an
// event, receive, send, version and close. Plain functions with integer results, as both tools
// call them; what they do underneath is in channel.h and the drivers.
//
// Results: 0 is success unless a call says otherwise; negative values are the errors below.
// CANL2_read_ac returns the kind of what it read (positive), 0 when nothing waits, or an error.

#include <cstddef>
#include <cstdint>

namespace platform {
class Event;
}

// A channel handle as the tools keep it: 32 bits; -1 stands for "no channel".
using CanHandle = std::int32_t;

#pragma pack(push, 1)
// One entry of the channel list.
struct ChannelInfo {
    std::uint32_t serialNumber;
    std::uint32_t deviceType;
    std::uint32_t channelNumber; // physical channel number on its device
    std::uint32_t reserved;      // not read by the tools; 0
    std::uint8_t open;           // non-zero: some process holds the channel
    char name[80];               // NUL-terminated
};
#pragma pack(pop)
static_assert(sizeof(ChannelInfo) == 97);
static_assert(offsetof(ChannelInfo, open) == 16 && offsetof(ChannelInfo, name) == 17);

// FIFO-mode configuration. The event field holds a pointer, so the record is 64 bytes on a
// 64-bit build (60 on a 32-bit one); the field order is the original one.
struct FifoModeConfig {
    std::uint64_t reserved;     // leading field: left to the channel's own set-up; not read
    std::int32_t settings[12];  // callers set all twelve to -1 (= the channel's defaults)
    platform::Event* event;     // auto-reset event; set whenever read results wait
};
static_assert(offsetof(FifoModeConfig, settings) == 8);
static_assert(offsetof(FifoModeConfig, event) == 56);
#if defined(__x86_64__) || defined(__aarch64__)
static_assert(sizeof(FifoModeConfig) == 64);
#else
static_assert(sizeof(FifoModeConfig) == 60);
#endif

// What CANL2_read_ac fills. The reserved words are zero.
struct ReceiveRecord {
    std::uint32_t identifier;     // 0
    std::int32_t dataLength;      // 4
    std::uint32_t reserved1[2];   // 8
    std::uint8_t data[8];         // 16
    std::uint32_t reserved2[3];   // 24
    std::int32_t busState;        // 36: with result 5, one of canl2::kBusState...
    std::uint32_t reserved3[2];   // 40
    std::uint32_t timeStamp;      // 48: microseconds, 32 bits, wrapping, taken at reception
};
static_assert(sizeof(ReceiveRecord) == 52);
static_assert(offsetof(ReceiveRecord, dataLength) == 4 && offsetof(ReceiveRecord, data) == 16 &&
              offsetof(ReceiveRecord, busState) == 36 && offsetof(ReceiveRecord, timeStamp) == 48);

// Per-channel counters (extension for tests and benchmarks). received = delivered +
// dropped + what still waits in the FIFO; lostOnBus counts frames the driver lost before they
// reached the FIFO (a virtual-bus channel that fell a whole ring behind, bus overruns, a full
// SocketCAN receive queue); skipped counts frames the driver received but that no result can
// carry (CAN FD frames).
struct ChannelCounters {
    std::uint64_t received;  // results that reached the channel (frames, acks, bus events)
    std::uint64_t delivered; // results handed out by CANL2_read_ac
    std::uint64_t dropped;   // results lost because the FIFO was full (the newest are dropped)
    std::uint64_t lostOnBus; // frames lost before they reached the FIFO
    std::uint64_t skipped;   // frames received but not results (CAN FD)
};

namespace canl2 {

// CANL2_read_ac results.
inline constexpr int kNothing = 0;
inline constexpr int kStdData = 1;
inline constexpr int kStdRemote = 2;
inline constexpr int kStdDataAck = 3;       // our own standard data frame went out
inline constexpr int kBusStateChange = 5;   // busState holds the new state
inline constexpr int kStdRemoteAck = 8;
inline constexpr int kExtData = 9;
inline constexpr int kExtDataAck = 10;
inline constexpr int kExtRemoteAck = 11;
inline constexpr int kExtRemote = 12;
inline constexpr int kErrorFrame = 15;

// Bus states reported with kBusStateChange.
inline constexpr int kBusStateActive = 0;
inline constexpr int kBusStateWarning = 1;
inline constexpr int kBusStatePassive = 2;
inline constexpr int kBusStateOff = 3;

// CANL2_send_data formats.
inline constexpr int kFormatStandard = 0;
inline constexpr int kFormatExtended = 1;

// Errors (all calls).
inline constexpr int kErrorInvalidHandle = -1;   // never issued by this process
inline constexpr int kErrorArgument = -2;        // null pointer, bad length, identifier or format
inline constexpr int kErrorBufferTooSmall = -3;  // channel list buffer smaller than the size asked for
inline constexpr int kErrorConfiguration = -4;   // channel configuration unreadable or wrong
inline constexpr int kErrorUnknownChannel = -5;  // no channel of that name
inline constexpr int kErrorChannelInUse = -6;    // another process (or this one) holds the channel
inline constexpr int kErrorNotInFifoMode = -7;   // read before CANL2_initialize_fifo_mode
inline constexpr int kErrorChannelClosed = -8;   // the channel was closed (e.g. under the reader)
inline constexpr int kErrorDriver = -9;          // the driver or the system failed; see lastErrorText
inline constexpr int kErrorAlreadyInFifoMode = -10;

// Why the calling thread's last failing call failed (file and line, channel name, system error
// text). Calls that succeed may leave it as it was; read it right after a failure.
const char* lastErrorText();

} // namespace canl2

// Channel list. Call with (0, &size, &count, nullptr) for the size in bytes and the count, then
// with (size, &size, &count, buffer of size bytes). A buffer that is too small fails with
// kErrorBufferTooSmall and still reports the size and count.
int CANL2_get_all_CAN_channels(std::uint32_t bufferSize, std::uint32_t* requiredSize,
                               std::uint32_t* channelCount, ChannelInfo* buffer);

// Takes the channel for this process; another process sees it open until it is closed or the
// process ends. A channel held elsewhere fails with kErrorChannelInUse.
int INIL2_initialize_channel(CanHandle* handle, const char* channelName);

// Starts reception into the channel's FIFO. From then on the event is set whenever results wait.
// The channel keeps its own reference to the event: the caller may close the event first.
int CANL2_initialize_fifo_mode(CanHandle handle, const FifoModeConfig* config);

// Reads one result from the FIFO into the record (see canl2::k... for the kinds).
int CANL2_read_ac(CanHandle handle, ReceiveRecord* record);

// Sends one frame; format canl2::kFormatStandard or kFormatExtended, length 0 to 8.
int CANL2_send_data(CanHandle handle, std::uint32_t identifier, int format, int length,
                    const std::uint8_t* data);

// Extension: sends a remote frame.
int CANL2_send_remote(CanHandle handle, std::uint32_t identifier, int format, int length);

// Version words of the channel's interface; chip 1000 is the SJA1000.
int CANL2_get_version(CanHandle handle, std::uint32_t* software, std::uint32_t* firmware,
                      std::uint32_t* hardware, std::uint32_t* fifth, std::uint32_t* chip);

// Releases the channel. A reader waiting on the channel's event is woken and its next
// CANL2_read_ac returns kErrorChannelClosed.
int INIL2_close_channel(CanHandle handle);

// Extension: the channel's FIFO counters.
int CANL2_get_fifo_counters(CanHandle handle, ChannelCounters* counters);
