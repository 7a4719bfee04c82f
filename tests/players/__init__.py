"""What the players of the road table share: the program's texts (texts),
the road table itself (roads), disk images and FAT volumes (images), the
screen a PC shows (screen), the host program on a pseudo-terminal
(terminal) and the host's player of the table (host).

The host roads (tests/roads), the DOSBox runner (tests/dos), the QEMU
runners (tests/qemu) and the release checks (tests/release) import it; each
puts the tests folder on its module path first.
"""

from players.images import Failure  # what every player raises

__all__ = ["Failure", "SKIPPED"]

# ctest's status for a test skipped with its reason.
SKIPPED = 77
