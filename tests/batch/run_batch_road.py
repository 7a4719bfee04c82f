#!/usr/bin/env python3
"""Plays one road of the road table over the disk its keys choose, named on
the command line (players.batch says how): once with --check, once with
--yes, each on disks laid out afresh; on directories, or with --image KIND
(players.images.DRIVE_KINDS, or VM_DRIVE_KINDS for the disks of virtual
machines) with every disk of the road an image of that kind.

    run_batch_road.py ROAD PROGRAM [--image KIND]
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from players import Failure, batch, roads  # noqa: E402


def main():
    if len(sys.argv) not in (3, 5) or (len(sys.argv) == 5 and sys.argv[3] != "--image"):
        print("usage: run_batch_road.py ROAD PROGRAM [--image KIND]", file=sys.stderr)
        return 2
    road = batch.BatchRoad(roads.find(sys.argv[1]))
    if road.unplayable is not None:
        print("FAILED %s cannot be run over a named disk: %s" % (sys.argv[1], road.unplayable))
        return 1
    image_kind = sys.argv[4] if len(sys.argv) == 5 else None
    problems = []
    for consent in ("--check", "--yes"):
        root = tempfile.mkdtemp(prefix="varnelt-batch-road-")
        try:
            problems += batch.play(road, sys.argv[2], root, image_kind, consent)
        except Failure as failure:
            problems.append("%s: %s" % (consent, failure))
        finally:
            shutil.rmtree(root, ignore_errors=True)
    if problems:
        print("FAILED %s:\n%s" % (sys.argv[1], "\n".join(problems)))
        return 1
    print("passed %s" % sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
