#!/usr/bin/env python3
"""Cuts the power, or presses Ctrl+Break, at every DOS call of one change made
by VARNELT.COM under a real DOS kernel in a QEMU PC, and checks that
CONFIG.SYS is never lost or left partial.

The change is a road of the road table (players.roads) on C: ("raised", "appended" or
"created"). A first run counts the INT 21h calls from the consent on
(PCSYNC.COM counts them once the program has begun the key read that
takes the consent). Then one fresh machine a call: PCSYNC.COM acts right
before DOS takes call N.

- cut: QEMU ends at once, as a power cut would: what DOS held in memory is
  lost. Afterwards C: holds the old CONFIG.SYS (a stray temporary file
  beside it, CFn.TMP, or CNn.TMP for a creation, may hold anything) or the
  new one, and nothing else new; or, cut between the deletion of the old
  file and the renaming of the new one, no CONFIG.SYS and a CFn.TMP holding
  the whole new text. The machine then boots again and runs the program
  once more, Enter answering each prompt: it must offer to put such a
  CFn.TMP in place, and only then, and end with the new CONFIG.SYS; the
  user's lines are never traded for a new file holding FILES = 15 alone.
- break: with BREAK=ON, Ctrl+C goes into the keyboard buffer, where DOS
  finds it at that call or the next. The change must complete (the new
  CONFIG.SYS, no temporary file) or, when DOS ends the program before the
  change began, leave the old file alone; never anything between.

fsck.fat -n must find the volume clean but for lost clusters after each.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import pc  # noqa: E402
import run_pc_case  # noqa: E402
from players import roads, texts  # noqa: E402

# The drive prompt is key read 1; the consent, key read 2.
CONSENT_READ = 2

# The program's temporary files: two letters and a number.
TEMPORARY = re.compile(r"[A-Z]{2}[0-9]{1,3}\.TMP")

# The run after a cut asks for the drive, at most once to put a file in
# place, and at most once to change it.
MOST_PROMPTS_AFTER = 3


def expected_new(case):
    return case["changed"]["C"]


def run_once(case, kernel, options, tools, root, call, action):
    layout = run_pc_case.Layout(case, kernel, os.path.join(options.shared, "dos"),
                                run_pc_case.program_files(options), root, tools,
                                pcsync="%04X %04X %s" % (CONSENT_READ, call, action))
    machine = run_pc_case.boot(layout, tools)
    try:
        machine.wait_for_key_read(1, "the drive prompt")
        machine.key("ret")
        machine.wait_for_key_read(CONSENT_READ, "the consent")
        machine.key("ret", may_end=action == "C")
        if action == "C":
            status = machine.wait_exit()
            if status != pc.CUT_STATUS:
                raise pc.Failure("QEMU ended with %d, not the cut's %d" % (status, pc.CUT_STATUS))
            return layout, None
        # DOS's own handling of the break may ask whether to end the batch
        # file too. The answer is typed only once the whole question shows
        # and DOS waits for it: the shell throws away keys typed before.
        ask = roads.TERMINATE_BATCH
        machine.wait_for("the end of the run",
                         lambda: machine.mailbox()[pc.RUN_STATUS]
                         or ask["dos"] in machine.screen_text())
        if not machine.mailbox()[pc.RUN_STATUS]:
            machine.wait_for_screen(ask["dos"], "DOS asking %r" % ask["dos"])
            machine.key_taken(ask["key"], "DOS taking the key %s" % ask["key"])
        machine.wait_for_run_end()
        calls = machine.mailbox()[pc.DOS_CALLS]
        machine.release()
        return layout, calls
    finally:
        machine.stop()


def config_states(layout, case):
    """Problems with C: after a cut or break: gives (problems, state)."""
    volume = layout.hard_disks[0][1]
    after = volume.files(layout.tools)
    before = layout.before["C:"]
    old = case["disks"]["C"]
    new = expected_new(case)
    problems = []
    temporary = {n: d for n, (_, d) in after.items() if TEMPORARY.fullmatch(n)}
    problems += other_files(after, before, temporary)
    config = after.get("CONFIG.SYS", (None, None))[1]
    if config == new:
        state = "new"
    elif config == old and "CONFIG.SYS" in after or (old is None and "CONFIG.SYS" not in after):
        state = "old"
    else:
        state = "broken"
    if "CONFIG.SYS" not in after and old is not None:
        # Between the deletion and the rename: the new text must be whole.
        state = "window" if list(temporary.values()) == [new] else "lost"
    if state in ("broken", "lost"):
        problems.append("CONFIG.SYS %r, temporary files %r" % (config, temporary))
    damage = volume.check(layout.tools)
    if damage:
        problems.append("fsck.fat -n:\n" + damage)
    return problems, state, temporary


def other_files(after, before, temporary):
    """Problems with C:'s files besides CONFIG.SYS and the temporary ones:
    they must be those that were there before."""
    others = {n for n in after if n not in temporary and n != "CONFIG.SYS"}
    if others != {n for n in before if n != "CONFIG.SYS"}:
        return ["C: files %s, before %s" % (sorted(after), sorted(before))]
    return []


def run_again(layout, case, state, temporary):
    """Boots the machine of a cut again and runs the program once more,
    typing Enter at each prompt. Gives the problems with what it said and
    left on C:."""
    tools = layout.tools
    autoexec = layout.boot.files(tools)["AUTOEXEC.BAT"][1].split(b"\r\n")
    # PCSYNC.COM only counts now: no cut.
    layout.boot.put(tools, "AUTOEXEC.BAT",
                    b"\r\n".join(b"PCSYNC" if line.startswith(b"PCSYNC ") else line
                                  for line in autoexec))
    machine = run_pc_case.boot(layout, tools)
    try:
        prompts = 0
        while True:
            machine.wait_for("a prompt or the end of the run",
                             lambda: machine.mailbox()[pc.RUN_STATUS] & 0x100
                             or machine.mailbox()[pc.KEY_READS] > prompts)
            if machine.mailbox()[pc.RUN_STATUS] & 0x100:
                break
            prompts += 1
            if prompts > MOST_PROMPTS_AFTER:
                raise pc.Failure("the run after the cut asked more than %d times:\n%s"
                                 % (MOST_PROMPTS_AFTER, machine.screen_text()))
            machine.wait_for_key_read(prompts, "the program waiting for key %d" % prompts)
            machine.key("ret")
        status = machine.wait_for_run_end()
        screen = machine.screen_text()
        machine.release()
    finally:
        machine.stop()
    problems = []
    if status != 0:
        problems.append("the run after the cut ended with status %d" % status)
    if (texts.OFFER_ON_C in screen) != (state == "window"):
        problems.append("the run after the cut %s to put a file in place:\n%s"
                        % ("did not offer" if state == "window" else "offered", screen))
    volume = layout.hard_disks[0][1]
    after = volume.files(tools)
    config = after.get("CONFIG.SYS", (None, None))[1]
    if config != expected_new(case):
        problems.append("after the run after the cut, CONFIG.SYS %r, not %r"
                        % (config, expected_new(case)))
    left = {n for n in after if TEMPORARY.fullmatch(n)}
    if state == "window" and left & set(temporary):
        problems.append("the run after the cut left %s where it was" % sorted(left & set(temporary)))
    problems += other_files(after, layout.before["C:"], left)
    damage = volume.check(tools)
    if damage:
        problems.append("fsck.fat -n after the run after the cut:\n" + damage)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("road", choices=["raised", "appended", "created"])
    parser.add_argument("--action", choices=["cut", "break"], required=True)
    run_pc_case.add_machine_options(parser)
    options = parser.parse_args()
    tools, status = run_pc_case.machine_tools(options)
    if tools is None:
        return status
    case = dict(roads.find(options.road))
    action = "C" if options.action == "cut" else "B"
    if action == "B":
        case["break_on"] = True

    problems = []
    seen = {}
    total = None
    root = tempfile.mkdtemp(prefix="varnelt-pc-cuts-")
    try:
        # How many DOS calls the change makes: a run that never acts.
        counting = os.path.join(root, "count")
        os.mkdir(counting)
        _, total = run_once(case, options.kernel, options, tools, counting, 0, "N")
        if total is None or total < 5:
            raise pc.Failure("the counting run saw %r DOS calls" % total)
        for call in range(1, total + 1):
            where = os.path.join(root, "%03d" % call)
            os.mkdir(where)
            layout, _ = run_once(case, options.kernel, options, tools, where, call, action)
            found, state, temporary = config_states(layout, case)
            if action == "C" and not found:
                found += run_again(layout, case, state, temporary)
            if action == "B" and temporary:
                found.append("a temporary file was left: %s" % sorted(temporary))
            if action == "B" and state == "window":
                found.append("the break ended the program inside the change")
            seen[state] = seen.get(state, 0) + 1
            if found:
                problems.append("%s at DOS call %d of %d:\n  %s"
                                % (options.action, call, total, "\n  ".join(found)))
            else:
                shutil.rmtree(where)
    except pc.Failure as failure:
        problems.append(str(failure))
    print("%s at each of %s DOS calls of %s on %s: %s"
          % (options.action, total, options.road, options.kernel,
             ", ".join("%s %d" % item for item in sorted(seen.items()))))
    if problems:
        print("FAIL")
        for problem in problems:
            print(problem)
        print("Files kept in %s" % root)
        return 1
    shutil.rmtree(root)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
