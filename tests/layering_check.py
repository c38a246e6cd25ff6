#!/usr/bin/env python3
"""Fails when a file includes a folder above its own floor.

Each folder below may include only the folders listed for it (its own always). The floors, bottom up:
platform; canl2 and crashrpt; the radar protocol and the log files (which include only themselves,
so that canl2 may read logs too) and the sensor array's geometry (over the protocol alone, so the
simulator shares it); the radar core (decoder, target store, health: neither the log
library nor the Test Tool's support); the Test Tool's support and CAN side; its views; its
application, which nothing below includes. The Configuration Tool and the tools beside the Test Tool
share the libraries (tools/common among the tools) but never include each other's programs or the
Test Tool's application.
Usage: layering_check.py [SOURCE_ROOT]
"""
import pathlib
import re
import sys

BASE = ["platform"]
CAN_LAYER = BASE + ["canl2", "crashrpt"]
PROTOCOL = CAN_LAYER + ["protocol"]
LOGS = PROTOCOL + ["canlog"]
ARRAY = PROTOCOL + ["array"]
RADAR_CORE = PROTOCOL + ["radar"]
TEST_TOOL_CAN = LOGS + ["radar", "test_tool/support", "test_tool/can"]
VIEWS = TEST_TOOL_CAN + ["array", "test_tool/views", "resources"]

MAY_INCLUDE = {
    "platform": BASE,
    "canl2": BASE + ["canl2", "canlog"],
    "crashrpt": BASE + ["crashrpt"],
    "protocol": ["protocol"],
    "array": ARRAY,
    "canlog": ["canlog"],
    "test_tool/support": CAN_LAYER + ["test_tool/support"],
    "radar": RADAR_CORE,
    "test_tool/can": TEST_TOOL_CAN,
    "test_tool/views": VIEWS,
    "test_tool/app": VIEWS + ["test_tool/app"],
    "config_tool": PROTOCOL + ["config_tool"],
    "tools/radar_sim": LOGS + ["array", "tools/radar_sim"],
    "tools/common": LOGS + ["radar", "tools/common"],
    "tools/decode": LOGS + ["radar", "tools/common", "tools/decode"],
    "tools/snapshot": VIEWS + ["tools/common", "tools/snapshot"],
    "tools/dump": LOGS + ["radar", "test_tool/support", "tools/dump"],
    "resources": ["resources"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def folder_of(path: str) -> str | None:
    """The longest folder of the table that `path` lies in."""
    best = None
    for folder in MAY_INCLUDE:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = []
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp") or not source.is_file():
            continue
        relative = source.relative_to(root).as_posix()
        own = folder_of(relative)
        if own is None:
            continue  # tests, benchmarks, fuzz targets and build trees are not floors
        for included in INCLUDE.findall(source.read_text(errors="replace")):
            target = folder_of(included)
            if target is not None and target not in MAY_INCLUDE[own]:
                problems.append(f"{relative}: includes {included} ({target} is not below {own})")
    for problem in problems:
        print(problem)
    print(f"{len(problems)} include(s) across the floors")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
