#!/usr/bin/env python3
"""Runs VARNELT.COM in DOSBox for one case of the road table (players.roads)
and checks the echo, the screen, the exit status and CONFIG.SYS afterwards.

DOSBox runs under an Xvfb server of the test's own, so nothing needs a real
display. Temporary directories become its drives: those the case names (A:
and B: as diskette drives, the others as hard disks), and T: for the tools
and the results; or A: is a FAT diskette image made with mtools, which DOSBox
reads and writes through its own FAT code, so that a diskette can be full. Its autoexec starts KEYSYNC.COM, clears the screen, puts
the keys typed ahead of the program into the BIOS keyboard buffer when the
case has any (TYPEKEYS.COM), runs VARNELT.COM with the case's command tail
and standard output redirected to a file (through LOWMEM.COM when the case
gives it less memory than usual), records the exit status (0, 1, 2, or 3
and more), lets
SCRDUMP.COM write the text of the screen to a file, and ends DOSBox.

Keeping the keys in step with the program: each prompt throws away the keys
typed before it has shown its text, so a key may only be typed once the
program waits for it. KEYSYNC.COM, a small resident program, adds one byte
to T:\\WAITS each time anything asks the BIOS to wait for a key (INT 16h
function 00h), before the BIOS takes the call. The run has nothing else that
reads keys, so when WAITS holds n bytes, the program has shown its prompt,
emptied the keyboard buffer and is waiting for key n. Only then does xdotool
type key n into the DOSBox window. (Keys put into the buffer before the
start are each taken by one more read, as the first prompt drains them.) Every wait polls for its condition and
gives up after a deadline, so a wrong program fails the test instead of
hanging it, and no outcome depends on how fast anything runs.
"""

import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from players import Failure, images, roads  # noqa: E402
from players.screen import ROWS, one_screen_problems, render  # noqa: E402

DEADLINE = 60.0     # seconds for any one wait
POLL = 0.02


PROGRAMS = ("VARNELT.COM", "KEYSYNC.COM", "SCRDUMP.COM", "TYPEKEYS.COM", "LOWMEM.COM")

DOSBOX_CONF = """\
[sdl]
fullscreen=false
output=surface
autolock=false
[dosbox]
machine=svga_s3
memsize=16
[render]
frameskip=0
[cpu]
core=normal
cputype=auto
cycles=fixed 20000
[mixer]
nosound=true
[midi]
mpu401=none
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[dos]
keyboardlayout=none
[autoexec]
"""


def wait_for(what, condition, alive=None):
    """Polls condition until it gives a true value, which it returns. Fails
    when alive() turns false first, or at the deadline."""
    end = time.monotonic() + DEADLINE
    while True:
        result = condition()
        if result:
            return result
        if alive is not None and not alive():
            raise Failure("%s: DOSBox ended first" % what)
        if time.monotonic() > end:
            raise Failure("%s: not within %d s" % (what, DEADLINE))
        time.sleep(POLL)


def start_x_server(xvfb, log):
    """Starts Xvfb on a free display; gives the process and the display."""
    read_end, write_end = os.pipe()
    # -noreset: without it the server resets whenever its last client leaves,
    # and a client that connects during the reset is refused.
    server = subprocess.Popen(
        [xvfb, "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
         "-noreset", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=log, stderr=log)
    os.close(write_end)
    number = b""
    end = time.monotonic() + DEADLINE
    try:
        while not number.endswith(b"\n"):
            left = end - time.monotonic()
            ready, _, _ = select.select([read_end], [], [], max(left, 0))
            if not ready:
                raise Failure("Xvfb gave no display within %d s" % DEADLINE)
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failure("Xvfb ended without a display")
            number += chunk
    except Failure:
        server.kill()
        server.wait()
        raise
    finally:
        os.close(read_end)
    return server, ":" + number.decode().strip()


def stop(process):
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def volume_tools(tools):
    return images.Tools(mtools=tools.mtools or "")


def prepare(case, root, tools):
    drives = {"T": os.path.join(root, "tools")}
    for letter in case["disks"]:
        drives[letter] = os.path.join(root, letter.lower())
    for directory in drives.values():
        os.mkdir(directory)
    for name in PROGRAMS:
        shutil.copy(os.path.join(tools.programs, name), drives["T"])
    for letter, content in case["disks"].items():
        if content is not None:
            with open(os.path.join(drives[letter], "CONFIG.SYS"), "wb") as f:
                f.write(content)

    lines = ["@ECHO OFF"]
    for letter in sorted(drives):
        floppy = " -t floppy" if letter in "AB" else ""
        lines.append('MOUNT %s "%s"%s' % (letter, drives[letter], floppy))
    if "image" in case and not case["image"].get("missing"):
        # A missing image is a drive with nothing in it: nothing is mounted.
        drives["A"] = images.Volume(os.path.join(root, "a.img"))
        images.make_road_diskette(drives["A"], case, volume_tools(tools))
        drives["A before"] = drives["A"].files(volume_tools(tools))
        drives["A damage"] = drives["A"].check(volume_tools(tools))
        lines.append('IMGMOUNT A "%s" -t floppy' % drives["A"].path)
    lines += ["T:", "KEYSYNC T:\\WAITS", "CLS"]
    if case.get("typed_before_start"):
        lines += ["TYPEKEYS " + " ".join("%04X" % word for word in case["typed_before_start"]),
                  "IF ERRORLEVEL 1 MD T:\\NOKEYS"]
    run = "VARNELT"
    if "memory" in case:
        run = "LOWMEM %04X T:\\VARNELT.COM" % case["memory"]
    if "arguments" in case:
        run += " " + case["arguments"]
    lines += [run + " > T:\\OUT.TXT",
              # A redirection would make its file even when IF is false.
              # EXITn: the exit status was n or more.
              "IF ERRORLEVEL 1 MD T:\\EXIT1",
              "IF ERRORLEVEL 2 MD T:\\EXIT2",
              "IF ERRORLEVEL 3 MD T:\\EXIT3",
              "SCRDUMP T:\\SCREEN.TXT",
              "EXIT"]
    conf = os.path.join(root, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(DOSBOX_CONF + "\n".join(lines) + "\n")
    return drives, conf


def run_dosbox(case, root, conf, drives, tools):
    log = open(os.path.join(root, "log.txt"), "wb")
    server = dosbox = None
    try:
        server, display = start_x_server(tools.xvfb, log)
        environment = dict(os.environ, DISPLAY=display, HOME=root, SDL_AUDIODRIVER="dummy")
        dosbox = subprocess.Popen([tools.dosbox, "-conf", conf], cwd=root, env=environment,
                                  stdout=log, stderr=log)

        def alive():
            return dosbox.poll() is None

        def xdotool(*arguments):
            return subprocess.run([tools.xdotool] + list(arguments), env=environment,
                                  capture_output=True, text=True, timeout=DEADLINE)

        def window():
            found = xdotool("search", "--name", "^DOSBox").stdout.split()
            return found[0] if found else None

        waits_file = os.path.join(drives["T"], "WAITS")

        def waits():
            try:
                return os.path.getsize(waits_file)
            except OSError:
                return 0

        target = wait_for("the DOSBox window", window, alive)
        # The first prompt drains the keys typed ahead with reads of its own.
        ahead = len(case.get("typed_before_start", []))
        for number, key in enumerate(case["keys"], 1):
            reads = ahead + number
            seen = wait_for("the program waiting for key %d (%s)" % (number, key),
                            lambda: waits() >= reads and waits(), alive)
            if seen != reads:
                raise Failure("the program began %d key reads before key %d (%s) was typed"
                              % (seen, number, key))
            typed = xdotool("windowfocus", target, "key", key)
            if typed.returncode != 0:
                raise Failure("xdotool could not type %s: %s" % (key, typed.stderr.strip()))
        wait_for("the end of the run after the last key", lambda: not alive())
        if waits() != ahead + len(case["keys"]):
            raise Failure("the program began %d key reads for %d keys"
                          % (waits(), ahead + len(case["keys"])))
    finally:
        stop(dosbox)
        stop(server)
        log.close()


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def check(case, drives, tools):
    """Gives a list of what differs from the case's expectations."""
    problems = []
    results = drives["T"]

    expected_out = case["stdout"].replace("\n", "\r\n").encode("latin-1")
    out = read(os.path.join(results, "OUT.TXT"))
    if out != expected_out:
        problems.append("standard output:\n  expected %r\n  got      %r" % (expected_out, out))
    if case.get("one_screen") and out is not None:
        problems += ["standard output: " + p for p in one_screen_problems(out)]

    dump = read(os.path.join(results, "SCREEN.TXT"))
    if dump is None:
        problems.append("no screen dump")
    else:
        screen = [row.rstrip() for row in dump.decode("cp437").split("\r\n")[:ROWS]]
        expected = render(case["stderr"])
        if screen != expected:
            lines = ["screen (expected | got):"]
            for e, g in zip(expected, screen + [""] * ROWS):
                lines.append(("   " if e == g else " ! ") + "%-80s| %s" % (e, g))
            problems.append("\n".join(lines))

    if os.path.isdir(os.path.join(results, "NOKEYS")):
        problems.append("TYPEKEYS.COM could not put the keys typed ahead into the buffer")

    status = sum(os.path.isdir(os.path.join(results, "EXIT%d" % n)) for n in (1, 2, 3))
    if status != case.get("status", 0):
        problems.append("exit status: expected %d, got %s"
                        % (case.get("status", 0), "3 or more" if status == 3 else status))

    for letter, before in sorted(case["disks"].items()):
        content = case.get("changed", {}).get(letter, before)
        directory = drives[letter]
        names = sorted(os.listdir(directory))
        wanted = [] if content is None else ["CONFIG.SYS"]
        if names != wanted:
            problems.append("%s: holds %s, expected %s" % (letter, names, wanted))
        got = read(os.path.join(directory, "CONFIG.SYS"))
        if got != content:
            problems.append("%s:\\CONFIG.SYS:\n  expected %r\n  got      %r"
                            % (letter, content, got))
    if "A before" in drives:
        # DOSBox takes function 4301h (set attributes) as a no-op, so a new
        # file does not get the old one's attributes.
        problems += images.check_volume("A: (image)", drives["A"], drives["A before"],
                                    images.road_diskette_config(case), volume_tools(tools),
                                    attributes=False, damage_before=drives["A damage"])
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case")
    parser.add_argument("--programs", required=True,
                        help="directory holding " + ", ".join(PROGRAMS))
    parser.add_argument("--dosbox", default="dosbox")
    parser.add_argument("--xvfb", default="Xvfb")
    parser.add_argument("--xdotool", default="xdotool")
    parser.add_argument("--mtools", default="",
                        help="directory of mformat, mcopy, mdir and mattrib (default: the PATH)")
    tools = parser.parse_args()
    needed = [(tools.dosbox, "dosbox"), (tools.xvfb, "xvfb"), (tools.xdotool, "xdotool"),
              (os.path.join(tools.mtools, "mformat") if tools.mtools else "mformat", "mtools")]
    missing = ["%s (package %s)" % (os.path.basename(program), package)
               for program, package in needed if not shutil.which(program)]
    if missing:
        print("FAIL: the DOSBox tests need %s" % ", ".join(missing))
        return 1
    case = roads.find(tools.case)

    root = tempfile.mkdtemp(prefix="varnelt-dosbox-")
    try:
        drives, conf = prepare(case, root, tools)
        run_dosbox(case, root, conf, drives, tools)
        problems = check(case, drives, tools)
    except Failure as failure:
        problems = [str(failure)]
    if problems:
        print("FAIL %s" % case["name"])
        for problem in problems:
            print(problem)
        log = read(os.path.join(root, "log.txt")) or b""
        print("DOSBox's output, last lines:")
        print(log.decode("latin-1", "replace")[-1500:])
        print("Files of the run kept in %s" % root)
        return 1
    shutil.rmtree(root)
    print("PASS %s" % case["name"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
