#!/usr/bin/python3
"""Writes the release of a built sumbright.exe: the zip a user downloads, the source
archive it was built from, and SHA256SUMS.

    make_release.py EXE OUT_DIR [--repository DIR] [--home-page URL]
                    [--certificate P12 [--password-file FILE] [--timestamp-server URL]]

Into OUT_DIR (made if missing): sumbright-VERSION-COMMIT.zip, holding sumbright.exe,
readme.txt and LICENSE.txt at its top level; sumbright-VERSION-COMMIT-src.zip, the
commit's tree as `git archive` gives it, under a folder sumbright-VERSION-COMMIT/, with
release/source-archive.txt added (the commit and its files, so that the unpacked archive
can make this release again without git); a copy of sumbright.exe, so that
`sha256sum -c SHA256SUMS` can be run there; and SHA256SUMS, for the two zips and the
exe. VERSION is the product version of the exe's version block; COMMIT and the time
stamp of every member are those of the commit checked out in DIR (default: this
checkout), or, in an unpacked source archive, of the commit it holds. The readme and the
licence come from this checkout, as Windows text; the readme names URL as the place the
release is published, when one is given.

With --certificate, the exe is signed with Authenticode (osslsigncode) with that PKCS#12
file, whose password is read from FILE or else from the environment variable
SUMBRIGHT_CERTIFICATE_PASSWORD (never from the command line), and time-stamped by the
RFC 3161 server at URL when one is given. The zip and sumbright.exe are then the signed
exe; sumbright-unsigned.exe beside them is the exe as built, the one that the source
archive builds again, and SHA256SUMS has a line for it too. Everything but the exe is the
same as in a release without a signature, the readme included: it gives the digest of
the unsigned exe either way.

The same inputs give the same bytes, wherever and whenever the zips are made (a
signature too, unless it is time-stamped: its signing time is the commit's). Prints the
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
import tempfile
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
# In the source archive, beside the commit's own files: which commit it is, and every file
# with its mode and digest, so that a tree unpacked from it, with no git, knows its commit
# and which of its files are the source (a build adds its own).
SOURCE_ARCHIVE_LIST = "release/source-archive.txt"
PASSWORD_VARIABLE = "SUMBRIGHT_CERTIFICATE_PASSWORD"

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


def is_git_checkout(repository):
    """Whether `repository` is the top of a git work tree (and git is there to read it)."""
    try:
        top = subprocess.run(["git", "-C", repository, "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True)
    except FileNotFoundError:
        return False
    return top.returncode == 0 and os.path.realpath(top.stdout.strip()) == os.path.realpath(repository)


def unpacked_archive(repository):
    """(commit, commit time, [(path, mode, sha256)]) of the source archive unpacked at
    `repository`, from its list; exits when `repository` is neither that nor a git
    checkout."""
    list_path = os.path.join(repository, SOURCE_ARCHIVE_LIST)
    if not os.path.isfile(list_path):
        sys.exit("make_release.py: %s is neither a git checkout nor an unpacked source"
                 " archive (it has no %s)" % (repository, SOURCE_ARCHIVE_LIST))
    commit = commit_time = None
    files = []
    for line in read_text(list_path).splitlines():
        if line.startswith("#") or not line:
            continue
        key, value = line.split(" ", 1)
        if key == "commit":
            commit = value
        elif key == "time":
            commit_time = int(value)
        else:
            digest, path = value.split(" ", 1)
            files.append((path, int(key, 8), digest))
    if commit is None or commit_time is None or not files:
        sys.exit("make_release.py: %s does not name its commit, its time and its files" % list_path)
    return commit, commit_time, files


def commit_of(repository, revision="HEAD"):
    """(hash, commit time in seconds since 1970) of `revision` in `repository`; in an
    unpacked source archive, of the commit it holds."""
    if not is_git_checkout(repository):
        if revision != "HEAD":
            sys.exit("make_release.py: an unpacked source archive has one commit, not %s" % revision)
        commit, commit_time, _files = unpacked_archive(repository)
        return commit, commit_time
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
    would change is held fixed: no conversion of line ends, and the mode 755 or 644.
    In an unpacked source archive, the files its list names, read from the folder; one
    that is missing or changed ends the release, which would not be that commit's."""
    if not is_git_checkout(repository):
        return unpacked_source_files(repository, commit)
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


def unpacked_source_files(repository, commit):
    listed_commit, _commit_time, listed = unpacked_archive(repository)
    if commit != listed_commit:
        sys.exit("make_release.py: the source archive at %s holds %s, not %s"
                 % (repository, listed_commit, commit))
    files = []
    for path, mode, digest in listed:
        try:
            with open(os.path.join(repository, path), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            data = None
        if data is None or sha256(data) != digest:
            sys.exit("make_release.py: %s is %s since the source archive of %s was made;"
                     " a release names its commit, so it is made from that commit's files only"
                     % (path, "missing" if data is None else "changed", commit[:7]))
        files.append((path, data, mode))
    return files


def source_archive_list(commit, commit_time, files):
    """The text of SOURCE_ARCHIVE_LIST for the commit and its files."""
    lines = ["# The commit that this source archive holds and its files (mode, SHA-256, path),\n",
             "# written by scripts/make_release.py, which reads it where there is no git.\n",
             "commit %s\n" % commit, "time %d\n" % commit_time]
    lines += ["%o %s %s\n" % (mode, sha256(data), path) for path, data, mode in files]
    return "".join(lines).encode("utf-8")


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
    """Writes sumbright-VERSION-COMMIT-src.zip of `commit` into out_dir; returns its path.
    Its last member is the list of the others (SOURCE_ARCHIVE_LIST)."""
    name = release_name(version, commit)
    path = os.path.join(out_dir, name + "-src.zip")
    files = source_files(repository, commit)
    members = [(name + "/" + file_path, data, mode) for file_path, data, mode in files]
    members.append((name + "/" + SOURCE_ARCHIVE_LIST,
                    source_archive_list(commit, commit_time, files), 0o644))
    write_zip(path, members, commit_time)
    return path


def read_password(password_file):
    """The certificate's password: the file's first line, or else the environment's."""
    if password_file:
        with open(password_file, encoding="utf-8") as f:
            return f.readline().rstrip("\r\n")
    password = os.environ.get(PASSWORD_VARIABLE)
    if password is None:
        sys.exit("make_release.py: the certificate's password: give --password-file FILE"
                 " or set %s (never on the command line)" % PASSWORD_VARIABLE)
    return password


def signed(program, certificate, password, timestamp_server, home_page, commit_time):
    """`program` signed with Authenticode (SHA-256) by osslsigncode, which reads the
    password from a pipe (any version reads a file there; Debian 12's has no other way
    but the command line). Without a time stamp the signing time is the
    commit's, so that one certificate gives one signature. Removing the signature must
    give back `program` byte for byte: that is what lets a user check a signed exe
    against a rebuild."""
    with tempfile.TemporaryDirectory(prefix="sumbright-sign.") as work:
        unsigned_path, signed_path, removed_path = (os.path.join(work, name) for name in
                                                   ("unsigned.exe", "signed.exe", "removed.exe"))
        with open(unsigned_path, "wb") as f:
            f.write(program)
        password_read, password_write = os.pipe()
        with os.fdopen(password_write, "w", encoding="utf-8") as f:
            f.write(password)
        command = ["osslsigncode", "sign", "-pkcs12", certificate,
                   "-readpass", "/dev/fd/%d" % password_read, "-h", "sha256", "-n", "Sumbright"]
        if home_page:
            command += ["-i", home_page]
        if timestamp_server:
            command += ["-ts", timestamp_server]
        else:
            command += ["-time", str(commit_time)]
        try:
            run = subprocess.run(command + ["-in", unsigned_path, "-out", signed_path],
                                 pass_fds=(password_read,), capture_output=True, text=True)
        finally:
            os.close(password_read)
        if run.returncode != 0:
            sys.exit("make_release.py: osslsigncode could not sign the exe:\n" + run.stdout + run.stderr)
        subprocess.run(["osslsigncode", "remove-signature", "-in", signed_path, "-out", removed_path],
                       check=True, capture_output=True)
        with open(signed_path, "rb") as f:
            signed_program = f.read()
        with open(removed_path, "rb") as f:
            if f.read() != program:
                sys.exit("make_release.py: the signed exe without its signature is not the exe as built")
    return signed_program


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def home_page_argument(text):
    if not text or any(c.isspace() or not c.isprintable() for c in text):
        raise argparse.ArgumentTypeError("an address is one word, with no spaces: %r" % text)
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("out_dir")
    parser.add_argument("--repository", default=SOURCE_ROOT,
                        help="the git checkout (or unpacked source archive) whose commit the release names")
    parser.add_argument("--home-page", type=home_page_argument,
                        help="where the release is published, named in the readme")
    parser.add_argument("--certificate", help="a PKCS#12 file to sign the exe with")
    parser.add_argument("--password-file",
                        help="the file that holds the certificate's password (else %s)" % PASSWORD_VARIABLE)
    parser.add_argument("--timestamp-server", type=home_page_argument,
                        help="an RFC 3161 time-stamp server for the signature")
    arguments = parser.parse_args()
    if (arguments.password_file or arguments.timestamp_server) and not arguments.certificate:
        parser.error("--password-file and --timestamp-server go with --certificate")

    with open(arguments.exe, "rb") as f:
        program = f.read()
    version = product_version(program)
    commit, commit_time = commit_of(arguments.repository)
    name = release_name(version, commit)
    shipped = program
    if arguments.certificate:
        shipped = signed(program, arguments.certificate, read_password(arguments.password_file),
                         arguments.timestamp_server, arguments.home_page, commit_time)

    os.makedirs(arguments.out_dir, exist_ok=True)
    zip_path = os.path.join(arguments.out_dir, name + ".zip")
    write_zip(zip_path, [("sumbright.exe", shipped, None),
                         ("readme.txt", readme(version, commit, commit_time, sha256(program),
                                               arguments.home_page), None),
                         ("LICENSE.txt", windows_text(read_text(LICENSE)), None)], commit_time)
    source_zip_path = write_source_zip(arguments.out_dir, arguments.repository, version,
                                       commit, commit_time)
    exes = [("sumbright.exe", shipped)]
    if shipped != program:
        exes.append(("sumbright-unsigned.exe", program))
    for exe_name, data in exes:
        with open(os.path.join(arguments.out_dir, exe_name), "wb") as f:
            f.write(data)
    sums = []
    for path in (zip_path, source_zip_path):
        with open(path, "rb") as f:
            sums.append("%s  %s\n" % (sha256(f.read()), os.path.basename(path)))
    sums += ["%s  %s\n" % (sha256(data), exe_name) for exe_name, data in exes]
    with open(os.path.join(arguments.out_dir, "SHA256SUMS"), "w", newline="\n") as f:
        f.write("".join(sums))
    print(zip_path)


if __name__ == "__main__":
    main()
