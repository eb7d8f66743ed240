#!/usr/bin/env python3
"""Packs a library folder the way Pd's package tool (deken) publishes it.

    dek.py FOLDER ARCHIVE

writes three files side by side:

  ARCHIVE          a zip archive (deflated) of FOLDER, its members named from
                   FOLDER's parent (kolvane/kolvane.pd_linux, ...), the
                   executable mode kept;
  ARCHIVE.sha256   the archive's SHA-256 as 64 hex digits and nothing else,
                   which Pd's package manager compares with the download;
  ARCHIVE.txt      the objects list: for each help patch NAME-help.pd at
                   FOLDER's top level, a line "NAME<tab>DESCRIPTION" with the
                   DESCRIPTION line of the patch's META subpatch, so that a
                   search for an object's name finds the library.

ARCHIVE's name (kolvane[v0.03b](Linux-amd64-32).dek) is the caller's.
"""
import hashlib
import os
import re
import sys
import zipfile

# Pd writes a comment's "," and ";" as " \," and " \;", and "$" as "\$".
def unescape(text):
    return re.sub(r"\\([,;$\\])", r"\1", re.sub(r" \\([,;])", r"\1", text))


def description(help_patch):
    """The text of the patch's DESCRIPTION comment, as deken reads it (a
    record joined onto one line, Pd's width setting ", f N" dropped), with
    Pd's escapes undone."""
    with open(help_patch, encoding="utf-8", errors="ignore") as patch:
        records = patch.read().split(";\n")
    for record in records:
        line = re.sub(r"([^\\]), f [0-9]+$", r"\1", " ".join(record.splitlines()))
        found = re.match(r"^#X text -?[0-9]+ -?[0-9]+ DESCRIPTION (.*)", line)
        if found:
            return unescape(found.group(1)).replace("\t", " ").strip()
    return None


def objects_list(folder):
    lines = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith("-help.pd"):
            continue
        said = description(os.path.join(folder, name))
        if not said:
            sys.exit(f"dek.py: {name} has no DESCRIPTION line")
        lines.append(f"{name[:-len('-help.pd')]}\t{said}\n")
    return "".join(lines)


def pack(folder, archive):
    parent = os.path.dirname(os.path.abspath(folder))
    with zipfile.ZipFile(archive, "w", compression=zipfile.ZIP_DEFLATED) as zipped:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                zipped.write(path, os.path.relpath(path, parent))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: dek.py FOLDER ARCHIVE")
    folder, archive = sys.argv[1:]
    objects = objects_list(folder)
    pack(folder, archive)
    with open(archive, "rb") as packed:
        digest = hashlib.sha256(packed.read()).hexdigest()
    with open(archive + ".sha256", "w") as checksum:
        checksum.write(digest)
    with open(archive + ".txt", "w", encoding="utf-8") as listed:
        listed.write(objects)


if __name__ == "__main__":
    main()
