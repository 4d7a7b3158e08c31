#!/usr/bin/env python3
"""Checks that the rooms of the source tree include each other one way only.

Each folder of product code is a room; a room may include its own headers
and those of the rooms it is drawn on (directly or through them). An include
that climbs to a higher room, or a source file in a folder that is not a
room, is reported. Exit status 1 when anything is reported.
"""
import pathlib
import re
import sys

# room -> the rooms directly beneath it. Mirrors the links of the CMake
# libraries; a new room gets a line here and a library there.
ROOMS = {
    "common/alerts": ["common"],
    "agent/alerts": ["agent/ups", "common/alerts", "alertlib"],
    "platform": [],
    "common": ["platform"],
    "common/ipc": ["common"],
    "common/iiflog": ["common"],
    "common/records": ["common/ipc", "common/iiflog"],
    "common/member": ["common/records"],
    "alertlib": ["common/iiflog"],
    "alertlib_ui": ["common"],
    "agent/state": ["common/records"],
    "agent/xcp": ["common/records"],
    "agent/telegrams": ["agent/state"],
    "agent/sequences": ["agent/state", "agent/telegrams"],
    "agent/routing": ["agent/sequences"],
    "agent/ups": ["agent/sequences", "agent/xcp"],
    "agent/logs": ["agent/ups"],
    "agent/peers": ["agent/routing", "agent/ups"],
    "agent/bodies": ["agent/routing", "agent/alerts", "agent/logs"],
    "agent/members": ["agent/bodies"],
    "agent/manager_sequences": ["agent/bodies"],
    "agent/control": ["agent/alerts", "agent/logs", "agent/routing", "common/member", "agent/members",
                      "agent/manager_sequences", "agent/peers"],
    "agent/service": ["agent/control", "agent/bodies", "alertlib"],
    "console/wire": ["common/records"],
    "console/data": ["console/wire"],
    "console/channel": ["console/data"],
    "console/dialogs": ["alertlib_ui"],
    "console/views": ["console/channel", "console/dialogs"],
    "console/pages/status": ["console/views"],
    "console/shell": ["console/pages/status"],
}

# Folders whose files must all sit in one of the rooms above.
CHECKED_TOPS = ("platform", "common", "alertlib", "alertlib_ui", "agent", "console")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def reachable(room):
    seen, todo = {room}, [room]
    while todo:
        for lower in ROOMS[todo.pop()]:
            if lower not in seen:
                seen.add(lower)
                todo.append(lower)
    return seen


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    allowed = {room: reachable(room) for room in ROOMS}
    problems = []
    for top in CHECKED_TOPS:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            rel = path.relative_to(root)
            room = rel.parent.as_posix()
            if room not in ROOMS:
                problems.append(f"{rel}: {room}/ is not a room (scripts/check-rooms.py lists them)")
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                if "/" not in target:
                    problems.append(f"{rel}:{number}: include \"{target}\" by its path from the top")
                    continue
                target_room = pathlib.PurePosixPath(target).parent.as_posix()
                if target_room in ROOMS and target_room not in allowed[room]:
                    problems.append(f"{rel}:{number}: {room} may not include {target} ({target_room} is not beneath it)")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the rooms' order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
