"""What the players of the road table share: the program's texts (texts),
the road table itself (roads), disk images and FAT volumes (images), the
screen a PC shows (screen), the host program on a pseudo-terminal
(terminal), the host's player of the table (host) and its runs over disks
named on the command line (batch).

The host roads (tests/roads), the runs over named disks (tests/batch), the
DOSBox runner (tests/dos), the QEMU runners (tests/qemu) and the release
checks (tests/release) import it; each puts the tests folder on its module
path first.
"""

from players.images import Failure  # what every player raises

__all__ = ["Failure", "SKIPPED"]

# ctest's status for a test skipped with its reason.
SKIPPED = 77
