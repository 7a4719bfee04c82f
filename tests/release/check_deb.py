#!/usr/bin/env python3
"""Checks the Debian package as a user gets it: its control fields, the
owner and mode of every file, and then, unpacked with dpkg-deb -x into a
temporary root, that man finds the manual page there, that the page, the
changelog and the licence say what they must, that VARNELT.COM is the one
built, and that the program from the package plays roads of the shared
road table (players.host plays them).

With --lintian it runs Debian's package checker instead, which must report
no error; what else it reports is printed.

A tool that is missing fails the test and says which package brings it.
"""

import argparse
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from players import host, roads  # noqa: E402

TOOLS = {"dpkg-deb": "dpkg", "man": "man-db", "lintian": "lintian"}


class Failure(Exception):
    pass


def need(tool):
    if shutil.which(tool) is None:
        raise Failure("the test needs %s (Debian package %s)" % (tool, TOOLS[tool]))


def output_of(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure("%s failed with status %d:\n%s"
                      % (" ".join(command), done.returncode, done.stderr))
    return done.stdout


def expected_files(with_com):
    """Every file and directory of the package, with its mode."""
    files = {
        "./usr/bin/varnelt": "-rwxr-xr-x",
        "./usr/share/man/man1/varnelt.1.gz": "-rw-r--r--",
        "./usr/share/doc/varnelt/copyright": "-rw-r--r--",
        "./usr/share/doc/varnelt/changelog.gz": "-rw-r--r--",
    }
    if with_com:
        files["./usr/share/varnelt/VARNELT.COM"] = "-rw-r--r--"
    for path in list(files):
        while path.count("/") > 1:
            path = path.rsplit("/", 1)[0]
            files[path + "/"] = "drwxr-xr-x"
    return files


def check_fields(deb, version):
    problems = []
    wanted = {"Package": "varnelt", "Version": version, "Section": "utils", "Priority": "optional"}
    for field, value in wanted.items():
        got = output_of("dpkg-deb", "-f", deb, field).strip()
        if got != value:
            problems.append("%s: expected %r, got %r" % (field, value, got))
    architecture = output_of("dpkg-deb", "-f", deb, "Architecture").strip()
    if os.path.basename(deb) != "varnelt_%s_%s.deb" % (version, architecture):
        problems.append("%s is not named for version %s and architecture %s"
                        % (deb, version, architecture))
    depends = output_of("dpkg-deb", "-f", deb, "Depends").strip()
    names = [d.split()[0] for d in depends.split(",") if d.strip()]
    for needed in ("libc6", "libnbd0"):
        if needed not in names:
            problems.append("Depends names no %s: %r" % (needed, depends))
    recommends = output_of("dpkg-deb", "-f", deb, "Recommends").strip()
    if "qemu-utils" not in recommends:
        problems.append("Recommends does not name qemu-utils: %r" % recommends)
    description = output_of("dpkg-deb", "-f", deb, "Description").rstrip("\n").split("\n")
    if len(description) < 3 or not description[0].strip() or len(description[0]) > 80:
        problems.append("Description needs a short line and a long one: %r" % description)
    if not output_of("dpkg-deb", "-f", deb, "Maintainer").strip():
        problems.append("no Maintainer")
    return problems


def check_listing(deb, with_com):
    problems = []
    expected = expected_files(with_com)
    found = {}
    for line in output_of("dpkg-deb", "-c", deb).splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        found[path] = mode
        if owner != "root/root":
            problems.append("%s belongs to %s, not root/root" % (path, owner))
    found.pop("./", None)
    if found != expected:
        problems.append("files and modes:\n  expected %r\n  got      %r" % (expected, found))
    return problems


def check_unpacked(root, version, com, road_names, key_wait):
    problems = []
    man_root = os.path.join(root, "usr", "share", "man")
    page = os.path.join(man_root, "man1", "varnelt.1.gz")
    # man-db's own cache directory may be missing; -w only looks.
    found = subprocess.run(["man", "-M", man_root, "-w", "varnelt"], capture_output=True, text=True)
    if found.returncode != 0 or found.stdout.strip() != page:
        problems.append("man -M %s -w varnelt: status %d, %r %r"
                        % (man_root, found.returncode, found.stdout, found.stderr))
    with gzip.open(page, "rt", encoding="ascii") as f:
        header = f.readline()
    if '"varnelt %s"' % version not in header:
        problems.append("the manual page's header does not give version %s: %r" % (version, header))

    doc = os.path.join(root, "usr", "share", "doc", "varnelt")
    with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
        first = f.readline()
    if not first.startswith("varnelt (%s) " % version):
        problems.append("the changelog's first entry is not version %s: %r" % (version, first))
    with open(os.path.join(doc, "copyright")) as f:
        copyright_text = f.read()
    if "License: Expat" not in copyright_text or "Permission is hereby granted" not in copyright_text:
        problems.append("copyright does not state the MIT (Expat) licence")

    if com:
        with open(com, "rb") as f:
            built = f.read()
        with open(os.path.join(root, "usr", "share", "varnelt", "VARNELT.COM"), "rb") as f:
            if f.read() != built:
                problems.append("VARNELT.COM in the package differs from %s" % com)

    program = os.path.join(root, "usr", "bin", "varnelt")
    for name in road_names:
        road_root = tempfile.mkdtemp(prefix="varnelt-deb-road-")
        try:
            host.play(roads.find(name), program, key_wait, road_root)
        except host.Failure as failure:
            problems.append("road %s with the packaged program: %s" % (name, failure))
        finally:
            shutil.rmtree(road_root, ignore_errors=True)
    return problems


def check_lintian(deb):
    need("lintian")
    done = subprocess.run(["lintian", "--fail-on", "error", "--pedantic", deb],
                          capture_output=True, text=True)
    print(done.stdout, end="")
    print(done.stderr, end="", file=sys.stderr)
    if done.returncode != 0:
        return ["lintian reports errors (status %d)" % done.returncode]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("deb")
    parser.add_argument("--version", required=True)
    parser.add_argument("--com", help="the built VARNELT.COM, which the package must hold")
    parser.add_argument("--key-wait", help="tests/support's key_wait helper, for the roads")
    parser.add_argument("--road", action="append", default=[], help="a road to play")
    parser.add_argument("--lintian", action="store_true", help="run lintian only")
    options = parser.parse_args()
    try:
        if not os.path.isfile(options.deb):
            raise Failure("%s was not made" % options.deb)
        if options.lintian:
            problems = check_lintian(options.deb)
        else:
            need("dpkg-deb")
            need("man")
            problems = check_fields(options.deb, options.version)
            problems += check_listing(options.deb, options.com is not None)
            root = tempfile.mkdtemp(prefix="varnelt-deb-")
            try:
                output_of("dpkg-deb", "-x", options.deb, root)
                problems += check_unpacked(root, options.version, options.com,
                                           options.road, options.key_wait)
            finally:
                shutil.rmtree(root, ignore_errors=True)
    except Failure as failure:
        problems = [str(failure)]
    if problems:
        print("FAIL %s" % options.deb)
        for problem in problems:
            print(problem)
        return 1
    print("PASS %s" % options.deb)
    return 0


if __name__ == "__main__":
    sys.exit(main())
