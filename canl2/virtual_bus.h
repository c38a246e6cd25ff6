#pragma once
// The virtual bus: a CAN bus in shared memory that any number of processes of one user join
// by name, with no server process.
//
// How it works and where it stops:
// - A bus is one shared-memory file, /dev/shm/kelvanore-vbus-<uid>-<bus>, mode 0600: only
//   processes of the same user on the same machine meet on it. It is made by the first node
//   (O_EXCL) and removed when the last node leaves. Since /dev/shm is writable by everybody,
//   a file of that name that is a symbolic link, belongs to another user or has any group or
//   other permission is refused with an error that names it: another user cannot prepare a
//   bus for us to join.
// - A bus file shrunk or emptied under its nodes (a careless `truncate`) ends each node's use
//   of the bus with an error at its next read or send, never with SIGBUS (shrink_guard.h); an
//   idle reader looks once a second.
// - It holds a ring of the last 8192 frames and a table of at most 64 nodes, each with its own
//   read position. Senders take turns through one process-shared robust mutex, so the bus has
//   one order: every node reads every frame of the others in that order, and its own frames
//   come back at their place as transmit acknowledgements.
// - A frame is time-stamped when it goes onto the bus, which is when every node receives it;
//   the stamps follow the bus order.
// - Readers sleep on a futex and are woken by the sender; apart from the once-a-second look
//   at the bus file, nothing polls.
// - Channel nodes (the ones the tools read through) read all the time, so a sender waits for a
//   channel node that has fallen a whole ring behind, at most 2 s; after that the node counts
//   as lagging until it has caught up, and it loses the oldest frames instead. Plain nodes
//   (BusNode) are never waited for: one that reads too slowly loses the oldest frames. Lost
//   frames are counted (framesLost).
// - Every node holds a lock on its own byte of the bus file; the kernel drops it when the
//   process dies, so a dead node is noticed (and dropped) as soon as it would hold anybody back.
//   A process that dies while sending leaves the frame unsent and the bus usable.
// - Not modelled: bit timing and arbitration, the bus load a real bus limits, error frames,
//   bus states, the missing acknowledgement of a frame nobody receives.
// - A bus file of another layout version is taken over once none of its nodes lives; while one
//   does, joining fails with an error that names the file. A bus whose nodes all died stays in
//   /dev/shm until a node joins and leaves it again.

#include "canl2/bus_node.h"
#include "canl2/channel_config.h"
#include "canl2/driver.h"

#include <memory>
#include <string>
#include <string_view>

namespace canl2 {

inline constexpr std::size_t kVirtualBusRingFrames = 8192;
inline constexpr std::size_t kVirtualBusMaxNodes = 64;

// Letters, digits, '.', '_' and '-', 1 to 64 characters, not starting with '.'.
bool isValidBusName(std::string_view busName);
// Where the bus lives while it has nodes.
std::string virtualBusPath(std::string_view busName);

// Joins the bus as a plain node. A channel calls beginReception() on it when its driver thread
// starts; from then on senders wait for it when it falls behind, except senders that joined with
// SenderMode::NeverWaits.
std::unique_ptr<Driver> joinVirtualBus(std::string_view busName, std::string& error,
                                       SenderMode mode = SenderMode::WaitsForChannels);
// The same for a channel: spec.target is the bus name.
std::unique_ptr<Driver> openVirtualDriver(const ChannelSpec& spec, std::string& error);

} // namespace canl2
