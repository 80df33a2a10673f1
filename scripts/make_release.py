#!/usr/bin/python3
"""Writes the release of a built sumbright.exe: the zip a user downloads and SHA256SUMS.

    make_release.py EXE OUT_DIR [--repository DIR]

Into OUT_DIR (made if missing): sumbright-VERSION-COMMIT.zip, holding sumbright.exe,
readme.txt and LICENSE.txt at its top level; a copy of sumbright.exe, so that
`sha256sum -c SHA256SUMS` can be run there; and SHA256SUMS, for the zip and the exe.
VERSION is the product version of the exe's version block; COMMIT and the time stamp of
every member are those of the commit checked out in DIR (default: this checkout). The
readme and the licence come from this checkout, as Windows text. The same inputs give
the same bytes, wherever and whenever the zip is made. Prints the zip's path.
Run it with Debian's /usr/bin/python3: the compressed bytes depend on its zlib.
"""

import argparse
import hashlib
import os
import struct
import subprocess
import sys
import time
import zipfile

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README_TEMPLATE = os.path.join(SOURCE_ROOT, "release", "readme.txt.in")
LICENSE = os.path.join(SOURCE_ROOT, "LICENSE")

UTF8_BOM = b"\xef\xbb\xbf"
# The zip's date field starts in 1980; an older commit time is stored as its first day.
ZIP_EPOCH = (1980, 1, 1, 0, 0, 0)
# Every member as a plain file made on Windows: "made by" MS-DOS, attribute FILE_ATTRIBUTE_ARCHIVE.
ZIP_SYSTEM_MSDOS = 0
FILE_ATTRIBUTE_ARCHIVE = 0x20
COMPRESS_LEVEL = 9

VERSION_KEY = "VS_VERSION_INFO\0".encode("utf-16-le")
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


def product_version(program):
    """The product version in the exe's version block, as "1.1.1.5": the fixed file info
    follows the block's key, aligned to 4 bytes within the block."""
    key = program.find(VERSION_KEY)
    if key < 0:
        sys.exit("make_release.py: the program has no version block")
    block = key - 6  # the block's length, value length and type come before the key
    fixed = block + ((6 + len(VERSION_KEY) + 3) & ~3)
    signature, _struct_version, _file_ms, _file_ls, product_ms, product_ls = \
        struct.unpack_from("<6I", program, fixed)
    if signature != FIXED_FILE_INFO_SIGNATURE:
        sys.exit("make_release.py: the version block has no fixed file info")
    return "%d.%d.%d.%d" % (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF)


def checked_out_commit(repository):
    """(hash, commit time in seconds since 1970) of HEAD in `repository`."""
    line = subprocess.run(["git", "-C", repository, "log", "-1", "--format=%H %ct"],
                          check=True, capture_output=True, text=True).stdout.split()
    return line[0], int(line[1])


def windows_text(text):
    """The bytes of `text` as Notepad reads it on every Windows from XP on: UTF-8 with CRLF
    line ends, and a BOM when the text is not plain ASCII (without one, Notepad on XP
    takes it for the ANSI code page)."""
    data = text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")
    return data if data.isascii() else UTF8_BOM + data


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def readme(version, commit, program_sha256):
    text = read_text(README_TEMPLATE)
    for placeholder, value in (("@VERSION@", version), ("@COMMIT@", commit),
                               ("@EXE_SHA256@", program_sha256)):
        text = text.replace(placeholder, value)
    return windows_text(text)


def zip_member(name, date_time):
    member = zipfile.ZipInfo(name, date_time)
    member.compress_type = zipfile.ZIP_DEFLATED
    member.create_system = ZIP_SYSTEM_MSDOS
    member.external_attr = FILE_ATTRIBUTE_ARCHIVE
    return member


def write_zip(path, members, commit_time):
    """`members`: (name, bytes) in the order they are stored. The commit time is written
    as UTC, since the zip's date has no zone; it has a resolution of 2 seconds."""
    date_time = max(time.gmtime(commit_time)[:6], ZIP_EPOCH)
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data in members:
            archive.writestr(zip_member(name, date_time), data, compresslevel=COMPRESS_LEVEL)
    os.replace(partial, path)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("out_dir")
    parser.add_argument("--repository", default=SOURCE_ROOT,
                        help="the git checkout whose commit the release names")
    arguments = parser.parse_args()

    with open(arguments.exe, "rb") as f:
        program = f.read()
    version = product_version(program)
    commit, commit_time = checked_out_commit(arguments.repository)
    # Seven digits whatever git's own abbreviation setting, so every checkout names it alike.
    name = "sumbright-%s-%s.zip" % (version, commit[:7])

    os.makedirs(arguments.out_dir, exist_ok=True)
    zip_path = os.path.join(arguments.out_dir, name)
    write_zip(zip_path, [("sumbright.exe", program),
                         ("readme.txt", readme(version, commit, sha256(program))),
                         ("LICENSE.txt", windows_text(read_text(LICENSE)))], commit_time)
    with open(os.path.join(arguments.out_dir, "sumbright.exe"), "wb") as f:
        f.write(program)
    with open(zip_path, "rb") as f:
        zip_sha256 = sha256(f.read())
    with open(os.path.join(arguments.out_dir, "SHA256SUMS"), "w", newline="\n") as f:
        f.write("%s  %s\n%s  sumbright.exe\n" % (zip_sha256, name, sha256(program)))
    print(zip_path)


if __name__ == "__main__":
    main()
