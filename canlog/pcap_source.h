#pragma once
// pcap and pcapng captures of SocketCAN frames (Wireshark, tcpdump, dumpcap on a CAN interface:
// link type LINUX_CAN / CAN_SOCKETCAN, 227) read as the candump -l lines the log reader knows:
// each frame with its time stamp, the interface's name (pcapng's if_name, else "can0" and on),
// data and remote frames as they are, CAN FD and error frames as the lines the reader counts.
// Records are read one at a time as they come. Captures of other link types, and damaged ones,
// end the reading with EBADMSG; failureText() says what and where.

#include <memory>

#include "canlog/byte_source.h"

namespace canlog {

// Records larger than this are taken for damage.
inline constexpr std::size_t kMaxCaptureRecordBytes = 16 * 1024 * 1024;

// `in` stands at the start of a pcap or pcapng file.
std::unique_ptr<ByteSource> captureAsCandump(std::unique_ptr<ByteSource> in);

// True for the first bytes of a pcap or pcapng file.
bool isCapture(std::string_view start);

} // namespace canlog
