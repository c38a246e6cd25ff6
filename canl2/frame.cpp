/*
 * Frame equality and the mapping from a frame to the read-result code a channel reports for it.
 */
#include "canl2/frame.h"

#include "canl2/driver.h"

namespace canl2 {

bool operator==(const Frame& a, const Frame& b)
{
    return a.id == b.id && a.extended == b.extended && a.remote == b.remote && a.dlc == b.dlc && a.data == b.data;
}

// Chooses one of eight codes from three flags. For example, an extended remote frame that the
// channel sent itself and saw acknowledged gives kExtRemoteAck, and the same frame received from
// the bus gives kExtRemote.
int resultForFrame(const Frame& frame, bool ownFrameAcknowledged)
{
    if (ownFrameAcknowledged) {
        if (frame.extended)
            return frame.remote ? kExtRemoteAck : kExtDataAck;
        return frame.remote ? kStdRemoteAck : kStdDataAck;
    }
    if (frame.extended)
        return frame.remote ? kExtRemote : kExtData;
    return frame.remote ? kStdRemote : kStdData;
}

} // namespace canl2
