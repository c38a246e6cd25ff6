"""The radar object message decoded the way a CAN user's own tool does it: canmatrix with the
DBC file we ship (resources/radar_objects.dbc). Shared by the peer benchmark and the check that
the DBC agrees with our decoder."""

import logging

# canmatrix announces every optional format it cannot load; none of them is used here.
logging.getLogger("canmatrix").setLevel(logging.ERROR)
logging.basicConfig(level=logging.ERROR)

import canmatrix.formats  # noqa: E402
from canmatrix import ArbitrationId  # noqa: E402

# DBC signal -> field of our TargetRecord; the *Raw signals are the unscaled decoding.
FIELDS = {
    "Radius": "radius", "RadiusRaw": "radius",
    "Angle": "angle", "AngleRaw": "angle",
    "X": "x", "XRaw": "x",
    "Y": "y", "YRaw": "y",
    "RelativeSpeed": "relativeSpeed", "RelativeSpeedRaw": "relativeSpeed",
    "SignalLevel": "signalLevel",
    "ObjectIndex": "objectIndex",
    "AppearanceStatus": "appearanceStatus",
    "SpareFlag": "spareFlag",
    "TriggerEvent": "triggerEvent",
    "DetectionFlag": "detectionFlag",
}


def load(path):
    return canmatrix.formats.loadp_flat(path)


def frames_by_id(db):
    """Identifier -> canmatrix frame, looked up once as a user's receive loop would."""
    return {f.arbitration_id.id: f for f in db.frames}


def decode(frame, data):
    """One payload into {field: physical value}."""
    return {FIELDS[name]: float(signal.phys_value) for name, signal in frame.decode(data).items()}


def read_candump(path):
    """(identifier, payload) of every standard data frame of a candump -l log."""
    frames = []
    with open(path) as log:
        for line in log:
            parts = line.split()
            if len(parts) != 3 or "#" not in parts[2]:
                continue
            ident, payload = parts[2].split("#", 1)
            frames.append((int(ident, 16), bytes.fromhex(payload)))
    return frames
