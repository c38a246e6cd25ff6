#pragma once
// BLF, the binary logging format of Vector's tools and python-can, read as the ASC text the log
// reader knows: the file header's start date becomes the "date" line, each CAN object one ASC line
// (data and remote frames with their channel and direction; CAN FD frames, error frames and other
// objects as the lines the reader counts), in file order. Objects come in containers, mostly
// zlib-compressed, and may run on from one container into the next; both are read as they come,
// one container at a time, so a BLF log streams in bounded memory like a text log.
//
// A damaged file (no "LOBJ" where an object must start, sizes beyond the file or beyond
// kMaxBlfObjectBytes, a container that does not inflate) ends the reading with EBADMSG after the
// last whole object; failureText() says what and at which byte.

#include <memory>

#include "canlog/byte_source.h"

namespace canlog {

// Objects and containers larger than this are taken for damage, not read.
inline constexpr std::size_t kMaxBlfObjectBytes = 64 * 1024 * 1024;

// `in` stands at the start of the file ("LOGG").
std::unique_ptr<ByteSource> blfAsAsc(std::unique_ptr<ByteSource> in);

} // namespace canlog
