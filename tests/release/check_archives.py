#!/usr/bin/env python3
"""Checks the two DOS archives: that each holds exactly its members, under
DOS 8.3 names; that the VARNELT.COM in each is byte for byte the one built;
and that each text file keeps the rules of a DOS text file: ASCII, CR LF
line ends, and for the manual no line over 79 columns (TYPE VARNELT.TXT |
MORE shows it whole), for FILE_ID.DIZ at most 10 lines of at most 45
characters, and for the FreeDOS metadata every field with this version.

With --unpack-fd DIR it then unpacks VARNELT-FD.ZIP into DIR, for the test
that runs the program from there on a real DOS kernel.
"""

import argparse
import os
import re
import shutil
import sys
import zipfile

PLAIN_MEMBERS = ["VARNELT.COM", "VARNELT.TXT", "FILE_ID.DIZ"]
FREEDOS_MEMBERS = ["BIN/VARNELT.COM", "APPINFO/VARNELT.LSM", "DOC/VARNELT/VARNELT.TXT"]
LSM_FIELDS = ["Title", "Version", "Entered-date", "Description", "Keywords", "Author",
              "Maintained-by", "Primary-site", "Original-site", "Platforms", "Copying-policy"]

# A DOS name: up to eight characters, and an extension of up to three, of
# capitals, digits and the few signs DOS takes in a name.
DOS_NAME = re.compile(r"^[A-Z0-9_$~!#%&{}@^'()-]{1,8}(\.[A-Z0-9_$~!#%&{}@^'()-]{1,3})?$")


def dos_text_problems(name, data, columns=None, lines=None):
    """What breaks the rules of a DOS text file in data."""
    problems = []
    if any(byte > 0x7E or (byte < 0x20 and byte not in (0x0D, 0x0A)) for byte in data):
        problems.append("%s holds bytes other than printable ASCII, CR and LF" % name)
    if not data.endswith(b"\r\n"):
        problems.append("%s does not end with CR LF" % name)
    if data.replace(b"\r\n", b"").count(b"\r") or data.replace(b"\r\n", b"").count(b"\n"):
        problems.append("%s has a line end other than CR LF" % name)
    text = data.decode("ascii", "replace").split("\r\n")[:-1]
    if columns is not None:
        for number, line in enumerate(text, 1):
            if len(line) > columns:
                problems.append("%s line %d has %d characters, more than %d"
                                % (name, number, len(line), columns))
    if lines is not None and len(text) > lines:
        problems.append("%s has %d lines, more than %d" % (name, len(text), lines))
    return problems


def lsm_problems(name, data, version):
    text = data.decode("ascii", "replace").split("\r\n")[:-1]
    problems = []
    if text[:1] != ["Begin3"] or text[-1:] != ["End"]:
        problems.append("%s does not run from Begin3 to End" % name)
    fields = {}
    for line in text[1:-1]:
        field, colon, value = line.partition(":")
        if not colon:
            problems.append("%s: a line that is not a field: %r" % (name, line))
        fields[field] = value.strip()
    missing = [field for field in LSM_FIELDS if field not in fields]
    if missing:
        problems.append("%s lacks %s" % (name, ", ".join(missing)))
    if fields.get("Version") != version:
        problems.append("%s gives version %r, not %s" % (name, fields.get("Version"), version))
    if not re.match(r"^\d{4}-\d{2}-\d{2}$", fields.get("Entered-date", "")):
        problems.append("%s: Entered-date is not a date: %r" % (name, fields.get("Entered-date")))
    return problems


def archive_problems(path, members, com, version):
    """Reads the archive at path; returns its problems and its members' bytes."""
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        contents = {name: archive.read(name) for name in names}
    problems = []
    if sorted(names) != sorted(members):
        problems.append("%s holds %r, expected %r" % (path, names, members))
        return problems, contents
    for name in names:
        for part in name.split("/"):
            if not DOS_NAME.match(part):
                problems.append("%s: %s is not a DOS 8.3 name" % (path, name))
        data = contents[name]
        base = name.rsplit("/", 1)[-1]
        where = "%s in %s" % (name, os.path.basename(path))
        if base == "VARNELT.COM":
            if data != com:
                problems.append("%s differs from the built VARNELT.COM" % where)
        elif base == "VARNELT.TXT":
            problems += dos_text_problems(where, data, columns=79)
            if version.encode() not in data.split(b"\r\n")[0]:
                problems.append("%s does not give version %s on its first line" % (where, version))
        elif base == "FILE_ID.DIZ":
            problems += dos_text_problems(where, data, columns=45, lines=10)
            if version.encode() not in data:
                problems.append("%s does not give version %s" % (where, version))
        elif base == "VARNELT.LSM":
            problems += dos_text_problems(where, data)
            problems += lsm_problems(where, data, version)
    return problems, contents


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zip", required=True, help="VARNELT.ZIP")
    parser.add_argument("--fd-zip", required=True, help="VARNELT-FD.ZIP")
    parser.add_argument("--com", required=True, help="the built VARNELT.COM")
    parser.add_argument("--version", required=True)
    parser.add_argument("--unpack-fd", help="the directory to unpack VARNELT-FD.ZIP into")
    options = parser.parse_args()
    with open(options.com, "rb") as f:
        com = f.read()
    problems = []
    manuals = []
    for path, members in ((options.zip, PLAIN_MEMBERS), (options.fd_zip, FREEDOS_MEMBERS)):
        if not os.path.isfile(path):
            problems.append("%s was not made" % path)
            continue
        found, contents = archive_problems(path, members, com, options.version)
        problems += found
        manuals += [data for name, data in contents.items() if name.endswith("VARNELT.TXT")]
    if len(manuals) == 2 and manuals[0] != manuals[1]:
        problems.append("the two archives hold different manuals")
    if problems:
        print("FAIL")
        for problem in problems:
            print(problem)
        return 1
    if options.unpack_fd:
        shutil.rmtree(options.unpack_fd, ignore_errors=True)
        with zipfile.ZipFile(options.fd_zip) as archive:
            archive.extractall(options.unpack_fd)
    print("PASS %s, %s" % (options.zip, options.fd_zip))
    return 0


if __name__ == "__main__":
    sys.exit(main())
