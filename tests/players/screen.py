"""The 80x25 text screen of a PC as DOS leaves it after a run, for the
players of the road table that read a real screen (DOSBox, QEMU)."""

COLUMNS = 80
ROWS = 25


def render(text):
    """The rows of an 80x25 screen after text was written to it from the
    top left corner by the BIOS teletype, each LF as CR LF as DOS writes it."""
    screen = [[" "] * COLUMNS for _ in range(ROWS)]
    row = column = 0
    for c in text.replace("\n", "\r\n"):
        if c == "\r":
            column = 0
        elif c == "\n":
            row += 1
        elif c == "\x07":
            pass
        else:
            screen[row][column] = c
            column += 1
            if column == COLUMNS:
                column = 0
                row += 1
        if row == ROWS:
            screen.pop(0)
            screen.append([" "] * COLUMNS)
            row = ROWS - 1
    return ["".join(r).rstrip() for r in screen]
