#!/usr/bin/python3
"""The peer side of peer_decode_bench: decodes the frames of a candump log with canmatrix and the
radar DBC, assembles each sensor's cycles as our decoder does, and prints frames per second and a
checksum of every decoded value so that the caller can tell both sides decoded the same.

usage: peer_decode.py DBC LOG MIN_SECONDS"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import radar_dbc  # noqa: E402


def run_pass(frames, by_id, cycles):
    checksum = 0.0
    for ident, data in frames:
        values = radar_dbc.decode(by_id[ident], data)
        sensor = (ident >> 4) & 0xF
        if ident & 0xF == 0:
            # Cycle start: the completed cycle goes to the displays; this record opens the next.
            cycles[sensor] = []
        cycles.setdefault(sensor, []).append(values)
        checksum += sum(values.values())
    return checksum


def main():
    dbc, log, min_seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    by_id = radar_dbc.frames_by_id(radar_dbc.load(dbc))
    frames = radar_dbc.read_candump(log)
    cycles = {}
    checksum = run_pass(frames, by_id, cycles)  # untimed: the value to compare
    decoded = 0
    start = time.perf_counter()
    while True:
        run_pass(frames, by_id, cycles)
        decoded += len(frames)
        seconds = time.perf_counter() - start
        if seconds >= min_seconds:
            break
    print(f"peer_frames_per_s: {decoded / seconds:.0f}")
    print(f"peer_checksum: {checksum:.2f}")
    print(f"peer_frames: {len(frames)}")


if __name__ == "__main__":
    main()
