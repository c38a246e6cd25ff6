#!/usr/bin/python3
"""Checks that resources/radar_objects.dbc decodes exactly as our decoder does: every identifier of
the nine sensor blocks with payloads at the ends of every field, in both the scaled (byte 7 = 0)
and the unscaled (byte 7 = 1) decoding, through kelvanore-decode and through canmatrix.

usage: check_dbc.py DBC KELVANORE_DECODE"""

import csv
import io
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import radar_dbc  # noqa: E402

COMPARED = ["radius", "angle", "x", "y", "relativeSpeed", "signalLevel", "objectIndex",
            "appearanceStatus", "spareFlag", "triggerEvent", "detectionFlag"]


def payloads():
    fixed = ["288A2488943CB400", "288A2488943CB401", "0000000000000000", "FFFFFFFFFFFFFF00",
             "FFFFFFFFFFFFFF01", "0000000000000001", "7F807F807F80FE00", "8001800180010000"]
    rng = random.Random(7)
    seeded = [bytes([rng.randrange(256) for _ in range(7)] + [rng.randrange(2)]).hex() for _ in range(4)]
    return [bytes.fromhex(p) for p in fixed] + [bytes.fromhex(p) for p in seeded]


def main():
    dbc, decoder = sys.argv[1], sys.argv[2]
    by_id = radar_dbc.frames_by_id(radar_dbc.load(dbc))
    identifiers = [0x300 + 16 * n + k for n in range(1, 10) for k in range(16)]
    missing = [hex(i) for i in identifiers if i not in by_id]
    if missing:
        sys.exit(f"check_dbc: the DBC has no message for {', '.join(missing)}")

    sent = [(ident, data) for ident in identifiers for data in payloads()]
    with tempfile.NamedTemporaryFile("w", suffix=".log") as log:
        for number, (ident, data) in enumerate(sent):
            log.write(f"(1700000000.{number:06d}) can0 {ident:03X}#{data.hex().upper()}\n")
        log.flush()
        out = subprocess.run([decoder, log.name], check=True, capture_output=True, text=True).stdout
    rows = list(csv.DictReader(io.StringIO(out)))
    if len(rows) != len(sent):
        sys.exit(f"check_dbc: kelvanore-decode gave {len(rows)} rows for {len(sent)} frames")

    mismatches = 0
    for (ident, data), row in zip(sent, rows):
        peer = radar_dbc.decode(by_id[ident], data)
        for field in COMPARED:
            ours = float(row[field])
            if field not in peer or abs(peer[field] - ours) > 1e-9:
                mismatches += 1
                if mismatches <= 10:
                    print(f"0x{ident:03X}#{data.hex()}: {field}: ours {ours}, DBC {peer.get(field)}")
    print(f"check_dbc: {len(sent)} frames, {mismatches} mismatching values")
    sys.exit(1 if mismatches else 0)


if __name__ == "__main__":
    main()
