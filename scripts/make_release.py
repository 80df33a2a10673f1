#!/usr/bin/python3
"""Writes the release of a built sumbright.exe: the zip a user downloads, the source
archive it was built from, and SHA256SUMS.

    make_release.py EXE OUT_DIR [--repository DIR] [--home-page URL]

Into OUT_DIR (made if missing): sumbright-VERSION-COMMIT.zip, holding sumbright.exe,
readme.txt and LICENSE.txt at its top level; sumbright-VERSION-COMMIT-src.zip, the
commit's tree as `git archive` gives it, under a folder sumbright-VERSION-COMMIT/; a copy
of sumbright.exe, so that `sha256sum -c SHA256SUMS` can be run there; and SHA256SUMS, for
the two zips and the exe. VERSION is the product version of the exe's version block;
COMMIT and the time stamp of every member are those of the commit checked out in DIR
(default: this checkout). The readme and the licence come from this checkout, as Windows
text; the readme names URL as the place the release is published, when one is given.
The same inputs give the same bytes, wherever and whenever the zips are made. Prints the
path of the zip.
Run it with Debian's /usr/bin/python3: the compressed bytes depend on its zlib.
"""

import argparse
import hashlib
import io
import os
import struct
import subprocess
import sys
import tarfile
import time
import zipfile

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README_TEMPLATE = os.path.join(SOURCE_ROOT, "release", "readme.txt.in")
LICENSE = os.path.join(SOURCE_ROOT, "LICENSE")

UTF8_BOM = b"\xef\xbb\xbf"
# The zip's date field starts in 1980; an older commit time is stored as its first day.
ZIP_EPOCH = (1980, 1, 1, 0, 0, 0)
# Every member of the release zip as a plain file made on Windows: "made by" MS-DOS,
# attribute FILE_ATTRIBUTE_ARCHIVE. The source archive's members are made on Unix, with
# the mode 755 or 644, so that unzip restores the scripts' executable bit.
ZIP_SYSTEM_MSDOS = 0
FILE_ATTRIBUTE_ARCHIVE = 0x20
ZIP_SYSTEM_UNIX = 3
UNIX_REGULAR_FILE = 0o100000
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


def commit_of(repository, revision="HEAD"):
    """(hash, commit time in seconds since 1970) of `revision` in `repository`."""
    line = subprocess.run(["git", "-C", repository, "log", "-1", "--format=%H %ct", revision],
                          check=True, capture_output=True, text=True).stdout.split()
    return line[0], int(line[1])


def release_name(version, commit):
    """"sumbright-1.1.1.5-dbf5c58": seven digits of the commit whatever git's own
    abbreviation setting, so every checkout names it alike."""
    return "sumbright-%s-%s" % (version, commit[:7])


def source_files(repository, commit):
    """(path, bytes, mode) of every file in the commit's tree, as `git archive` gives them
    (the tree's export attributes applied), in its order. What the user's own git settings
    would change is held fixed: no conversion of line ends, and the mode 755 or 644."""
    tar = subprocess.run(["git", "-c", "core.autocrlf=false", "-c", "core.eol=lf",
                          "-C", repository, "archive", "--format=tar", commit],
                         check=True, capture_output=True).stdout
    files = []
    with tarfile.open(fileobj=io.BytesIO(tar)) as archive:
        for entry in archive:
            if entry.isdir():
                continue
            if not entry.isfile():
                sys.exit("make_release.py: %s in the tree is neither a file nor a folder;"
                         " the source archive holds files only" % entry.name)
            mode = 0o755 if entry.mode & 0o100 else 0o644
            files.append((entry.name, archive.extractfile(entry).read(), mode))
    return files


def windows_text(text):
    """The bytes of `text` as Notepad reads it on every Windows from XP on: UTF-8 with CRLF
    line ends, and a BOM when the text is not plain ASCII (without one, Notepad on XP
    takes it for the ANSI code page)."""
    data = text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")
    return data if data.isascii() else UTF8_BOM + data


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


# A template line that starts with one of these is kept, without the mark, only when the
# release is given a home page, or only when it is not.
IF_HOME_PAGE = "@IF_HOME_PAGE@"
IF_NO_HOME_PAGE = "@IF_NO_HOME_PAGE@"


def readme(version, commit, commit_time, program_sha256, home_page):
    """The readme for users: the template with the release's facts filled in. The date
    is the commit's (UTC), so that it is the same wherever the readme is made."""
    lines = []
    for line in read_text(README_TEMPLATE).splitlines(keepends=True):
        for mark, wanted in ((IF_HOME_PAGE, home_page is not None),
                             (IF_NO_HOME_PAGE, home_page is None)):
            if line.startswith(mark):
                line = line[len(mark):] if wanted else ""
        lines.append(line)
    text = "".join(lines)
    for placeholder, value in (("@VERSION@", version), ("@COMMIT@", commit),
                               ("@RELEASE_NAME@", release_name(version, commit)),
                               ("@DATE@", time.strftime("%Y/%m/%d", time.gmtime(commit_time))),
                               ("@HOME_PAGE@", home_page or ""),
                               ("@EXE_SHA256@", program_sha256)):
        text = text.replace(placeholder, value)
    return windows_text(text)


def zip_member(name, date_time, unix_mode):
    """A member made on Windows, or on Unix with `unix_mode` when that is given."""
    member = zipfile.ZipInfo(name, date_time)
    member.compress_type = zipfile.ZIP_DEFLATED
    if unix_mode is None:
        member.create_system = ZIP_SYSTEM_MSDOS
        member.external_attr = FILE_ATTRIBUTE_ARCHIVE
    else:
        member.create_system = ZIP_SYSTEM_UNIX
        member.external_attr = (UNIX_REGULAR_FILE | unix_mode) << 16
    return member


def write_zip(path, members, commit_time):
    """`members`: (name, bytes, Unix mode or None) in the order they are stored. The
    commit time is written as UTC, since the zip's date has no zone; it has a resolution
    of 2 seconds."""
    date_time = max(time.gmtime(commit_time)[:6], ZIP_EPOCH)
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data, unix_mode in members:
            archive.writestr(zip_member(name, date_time, unix_mode), data,
                             compresslevel=COMPRESS_LEVEL)
    os.replace(partial, path)


def write_source_zip(out_dir, repository, version, commit, commit_time):
    """Writes sumbright-VERSION-COMMIT-src.zip of `commit` into out_dir; returns its path."""
    name = release_name(version, commit)
    path = os.path.join(out_dir, name + "-src.zip")
    write_zip(path, [(name + "/" + file_path, data, mode)
                     for file_path, data, mode in source_files(repository, commit)], commit_time)
    return path


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def home_page_argument(text):
    if not text or any(c.isspace() or not c.isprintable() for c in text):
        raise argparse.ArgumentTypeError("a home page is one address, with no spaces: %r" % text)
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("out_dir")
    parser.add_argument("--repository", default=SOURCE_ROOT,
                        help="the git checkout whose commit the release names")
    parser.add_argument("--home-page", type=home_page_argument,
                        help="where the release is published, named in the readme")
    arguments = parser.parse_args()

    with open(arguments.exe, "rb") as f:
        program = f.read()
    version = product_version(program)
    commit, commit_time = commit_of(arguments.repository)
    name = release_name(version, commit)

    os.makedirs(arguments.out_dir, exist_ok=True)
    zip_path = os.path.join(arguments.out_dir, name + ".zip")
    write_zip(zip_path, [("sumbright.exe", program, None),
                         ("readme.txt", readme(version, commit, commit_time, sha256(program),
                                               arguments.home_page), None),
                         ("LICENSE.txt", windows_text(read_text(LICENSE)), None)], commit_time)
    source_zip_path = write_source_zip(arguments.out_dir, arguments.repository, version,
                                       commit, commit_time)
    with open(os.path.join(arguments.out_dir, "sumbright.exe"), "wb") as f:
        f.write(program)
    sums = []
    for path in (zip_path, source_zip_path):
        with open(path, "rb") as f:
            sums.append("%s  %s\n" % (sha256(f.read()), os.path.basename(path)))
    sums.append("%s  sumbright.exe\n" % sha256(program))
    with open(os.path.join(arguments.out_dir, "SHA256SUMS"), "w", newline="\n") as f:
        f.write("".join(sums))
    print(zip_path)


if __name__ == "__main__":
    main()
