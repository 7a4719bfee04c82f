#!/usr/bin/env python3
"""Plays one road of the road table on the host program (players.host says
how it is played and checked): on directories, or with --image KIND
(players.images.DRIVE_KINDS, or VM_DRIVE_KINDS for the disks of virtual
machines) with every disk of the road a disk image of that kind.

Roads the host cannot play (short memory, a real PC's roads) end with the
status that CTest takes as skipped.
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from players import SKIPPED, host, roads  # noqa: E402


def main():
    if len(sys.argv) not in (4, 6) or (len(sys.argv) == 6 and sys.argv[4] != "--image"):
        print("usage: run_host_case.py CASE PROGRAM KEY_WAIT [--image KIND]", file=sys.stderr)
        return 2
    case = roads.find(sys.argv[1])
    if "host" not in roads.players(case):
        print("skipped: the host program cannot play %s" % case["name"])
        return SKIPPED
    image_kind = sys.argv[5] if len(sys.argv) == 6 else None
    root = tempfile.mkdtemp(prefix="varnelt-road-")
    try:
        host.play(case, sys.argv[2], sys.argv[3], root, image_kind)
    except host.Failure as failure:
        print("FAILED %s: %s" % (case["name"], failure))
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("passed %s" % case["name"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
