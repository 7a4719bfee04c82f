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


def one_screen_problems(data):
    """What keeps data, bytes a program wrote for a DOS console, from
    showing whole on one screen with a row left for the prompt after it:
    a line not ended by CR LF, a line of more than 79 characters (the 80th
    moves the cursor on a row), more than 24 lines."""
    problems = []
    lines = data.split(b"\r\n")
    if lines[-1] != b"":
        problems.append("the last line has no CR LF: %r" % lines[-1])
    lines = lines[:-1]
    for number, line in enumerate(lines, 1):
        if b"\r" in line or b"\n" in line:
            problems.append("line %d holds a CR or LF of its own: %r" % (number, line))
        if len(line) > COLUMNS - 1:
            problems.append("line %d has %d characters: %r" % (number, len(line), line))
    if len(lines) > ROWS - 1:
        problems.append("%d lines, more than a screen holds below its prompt" % len(lines))
    return problems
