#!/usr/bin/env python3
"""Holds the host program to its promise on a real kernel's boot diskette:
afterwards the kernel allows at least 15 open files, and no fewer than
before, whichever way the boot-time questions are answered.

For one entry of files_in_effect_cases.py on one kernel: a copy of the
kernel's diskette holds the entry's configuration files. It boots once for
each choice of the entry (files_in_effect.py answers the questions), and the
FILES value the kernel holds must be the entry's. Then the host program runs
with the image as drive A:, Enter answering each of its prompts. Then each
choice boots again: the value must be at least 15 and at least the one
before (a kernel whose tables were unsound before need only reach 15; on a
disk of another family's files, only no fewer than before); a
question the changed configuration no longer asks is let go. Where the
program says a file needs no change, that file must be byte for byte as
before, and the whole image when it says so of every configuration file
there is; in any case the kernel's files and the programs on it must be as
they were and fsck.fat -n must find the volume clean.
"""

import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import files_in_effect  # noqa: E402
import files_in_effect_cases  # noqa: E402
import pc  # noqa: E402
from players.terminal import Program  # noqa: E402
from players.texts import NO_CHANGE, NO_CHANGE_ON, TARGET  # noqa: E402
# More Enters than any run asks for: drive, diskette, consent.
MOST_PROMPTS = 10


def describe(value):
    return "tables over 255 entries" if value is None else str(value)


def run_host_program(executable, key_wait, image):
    """Runs the host program with image as drive A:, typing Enter at each
    prompt until it ends. Gives its status and what it printed."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("VARNELT_DRIVE_")}
    environment["VARNELT_DRIVE_A"] = image
    program = Program(executable, environment, b"", key_wait)
    try:
        for _ in range(MOST_PROMPTS):
            try:
                program.press(b"\r")
            except pc.Failure:
                if program.process.poll() is None:
                    raise
                break
        else:
            raise pc.Failure("the program still asks after %d Enters: %r"
                             % (MOST_PROMPTS, program.err))
    finally:
        status = program.finish()
    return status, program.err.decode("latin-1")


def measure_each(case, kernel, tools, root, image, strict):
    """Each choice of the entry booted: choice -> Measurement."""
    return {choice: files_in_effect.measure(tools, root, image, choice, strict)
            for choice in case[kernel]}


def play(case, kernel, options, tools, root):
    image = os.path.join(root, "boot.img")
    volume = files_in_effect.make_diskette(image, kernel, os.path.join(options.shared, "dos"),
                                           files_in_effect.program_files(options),
                                           case["files"], tools)
    problems = []
    before = measure_each(case, kernel, tools, root, image, strict=True)
    for choice, measured in sorted(before.items()):
        if measured.value != case[kernel][choice]:
            problems.append("before, choice %r: the kernel allows %s files, the table says %s\n%s"
                            % (choice, describe(measured.value), describe(case[kernel][choice]),
                               measured.screen))
    said = case.get("says", {}).get(kernel)
    if said and not any(said in line for m in before.values() for line in m.kernel_lines()):
        problems.append("before: the kernel did not say %r; it said %r"
                        % (said, [m.kernel_lines() for m in before.values()]))
    if problems:
        return problems

    with open(image, "rb") as f:
        image_before = f.read()
    files_before = volume.files(tools)
    status, said = run_host_program(options.varnelt, options.key_wait, image)
    if status != 0:
        problems.append("the host program ended with status %d:\n%s" % (status, said))

    after = measure_each(case, kernel, tools, root, image, strict=False)
    owned = any(name in case["files"] for name in files_in_effect_cases.READS[kernel])
    least = TARGET if owned else 0
    for choice in sorted(after):
        was, now = before[choice].value, after[choice].value
        label = "choice %r" % choice if choice else "the boot"
        print("%s on %s, %s: %s files before, %s after"
              % (case["name"], kernel, label, describe(was), describe(now)))
        if now is None or now < least or (was is not None and now < was):
            problems.append("after the host program, %s: the kernel allows %s files, before %s\n"
                            "the program said:\n%s\nthe screen:\n%s"
                            % (label, describe(now), describe(was), said, after[choice].screen))

    with open(image, "rb") as f:
        image_after = f.read()
    files_after = volume.files(tools)
    changed = sorted(name for name in set(files_before) | set(files_after)
                     if files_before.get(name) != files_after.get(name))
    # Each file the program says needs no change must be as it was; when
    # that is said of every configuration file, the whole image must be.
    unchanged = set(NO_CHANGE_ON.findall(said))
    for name in sorted(unchanged & set(changed)):
        problems.append("the program said %r of %s, yet it changed" % (NO_CHANGE, name))
    configuration = {name for name in set(files_before) | set(files_after)
                     if name in files_in_effect.CONFIG_FILES}
    wholly = NO_CHANGE in said and (not unchanged or configuration <= unchanged)
    if wholly and image_after != image_before:
        problems.append("the program said %r, yet the image changed (files: %s)"
                        % (NO_CHANGE, ", ".join(changed) or "none; other sectors"))
    for name in sorted(set(files_before) | set(files_after)):
        if name in files_in_effect.CONFIG_FILES:
            continue
        if files_before.get(name) != files_after.get(name):
            problems.append("the host program changed %s" % name)
    damage = volume.check(tools, strict=True)
    if damage:
        problems.append("fsck.fat -n after the host program:\n%s" % damage)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case")
    parser.add_argument("--varnelt", required=True, help="the host program")
    parser.add_argument("--key-wait", required=True, help="the key-wait helper")
    files_in_effect.add_machine_options(parser)
    options = parser.parse_args()
    case = files_in_effect_cases.find(options.case)
    tools, status = files_in_effect.machine_tools(options)
    if tools is None:
        return status
    root = tempfile.mkdtemp(prefix="varnelt-files-")
    return pc.verdict("%s on %s" % (case["name"], options.kernel), root,
                      lambda: play(case, options.kernel, options, tools, root))


if __name__ == "__main__":
    sys.exit(main())
