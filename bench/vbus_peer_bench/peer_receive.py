#!/usr/bin/python3
"""The peer side of vbus_peer_bench: python-can's virtual bus. A sender thread sends the same
sequence-numbered frames as our benchmark's sending process (identifier 0x310, the sequence number
in the first four data bytes); this thread receives them as a python-can user does, with recv().
python-can's virtual bus lives inside one process, so the sender is a thread here.

usage: peer_receive.py FRAMES"""

import logging
import struct
import sys
import threading
import time

logging.basicConfig(level=logging.ERROR)
import can  # noqa: E402


def main():
    frames = int(sys.argv[1])
    channel = f"vbus-peer-bench-{id(main)}"
    receiver = can.Bus(interface="virtual", channel=channel)
    sender = can.Bus(interface="virtual", channel=channel)

    def send():
        for sequence in range(frames):
            data = struct.pack("<I", sequence) + bytes(4)
            sender.send(can.Message(arbitration_id=0x310, is_extended_id=False, data=data))

    start = time.perf_counter()
    thread = threading.Thread(target=send)
    thread.start()
    received = gaps = expected = 0
    while received + gaps < frames:
        message = receiver.recv(timeout=5)
        if message is None:
            break
        sequence = struct.unpack_from("<I", message.data)[0]
        gaps += sequence - expected
        expected = sequence + 1
        received += 1
    seconds = time.perf_counter() - start
    thread.join()
    receiver.shutdown()
    sender.shutdown()
    print(f"peer_frames_per_s: {received / seconds:.0f}")
    print(f"peer_frames_lost: {frames - received}")


if __name__ == "__main__":
    main()
