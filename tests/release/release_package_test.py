#!/usr/bin/python3
"""The release as a user gets it: made twice from the built program, in two folders at
two times, it must come out byte for byte the same; the zip holds exactly the three
files; its readme and licence are Windows text; the readme names the exe beside it
(digest, version, commit) and where it is published, when that is given; every text
that the readme quotes from the window in 「」 is one that the program itself has; and
the source archive holds every file of the commit's tree, scripts still executable, and
the list of them that lets an unpacked archive make its release again without git. Run
from an unpacked source archive, where there is no git, the commit and its files are the
ones that archive's list names.

    release_package_test.py MAKE_RELEASE_PY SUMBRIGHT_EXE
"""

import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest
import zipfile

from make_release_module import load_make_release

MAKE_RELEASE, PROGRAM = sys.argv[1], sys.argv[2]
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(MAKE_RELEASE)))
MEMBERS = ["sumbright.exe", "readme.txt", "LICENSE.txt"]
# The zip's times have a resolution of 2 seconds: a second run this much later would
# store another time if the current time reached the zip.
ZIP_TIME_STEP_S = 2.1
# A number as the size line writes it, before its unit: digits grouped by ','.
GROUPED_NUMBER = r"\d{1,3}(?:,\d{3})*"
# The readme's width, as the rule lines under its title show it.
README_COLUMNS = 76


HOME_PAGE = "https://example.org/sumbright/"


def make_release(program, out_dir, *options):
    """The zip's path; the release's files are in out_dir."""
    return subprocess.run(["/usr/bin/python3", MAKE_RELEASE, *options, program, out_dir],
                          check=True, capture_output=True, text=True).stdout.strip()


def git(*arguments):
    return subprocess.run(["git", "-C", SOURCE_ROOT, *arguments], check=True,
                          capture_output=True, text=True).stdout



RELEASE = load_make_release(MAKE_RELEASE)


def expected_source():
    """(commit, commit time, [(path, mode, sha256)]) that the source archive must hold:
    the commit checked out here and its tree, read from git; in an unpacked source
    archive, the commit and the files that its list names, each as it is on disk."""
    if not RELEASE.is_git_checkout(SOURCE_ROOT):
        commit, commit_time, listed = RELEASE.unpacked_archive(SOURCE_ROOT)
        files = []
        for path, mode, _digest in listed:
            with open(os.path.join(SOURCE_ROOT, path), "rb") as f:
                files.append((path, mode, sha256(f.read())))
        return commit, commit_time, files
    commit, commit_time = git("log", "-1", "--format=%H %ct").split()
    files = []
    for line in git("ls-tree", "-r", "HEAD").splitlines():
        mode, _type, blob, path = line.split(None, 3)
        data = subprocess.run(["git", "-C", SOURCE_ROOT, "cat-file", "blob", blob], check=True,
                              capture_output=True).stdout
        files.append((path, 0o755 if mode == "100755" else 0o644, sha256(data)))
    return commit, int(commit_time), files


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def program_strings(program):
    """Every NUL-terminated UTF-16 string of two or more printable characters in the
    program's bytes, at either byte parity: the dialog and version texts of its
    resources and the wide literals of its code, among chance ones that do no harm. A
    string runs back from its NUL to the first character that is not printable (in a
    dialog template, the class ordinal before the text)."""
    found = set()
    for start in (0, 1):
        end = start + (len(program) - start) // 2 * 2
        segments = program[start:end].decode("utf-16-le", errors="replace").split("\x00")
        for segment in segments[:-1]:  # the last one has no NUL after it
            first = len(segment)
            while first > 0 and segment[first - 1].isprintable():
                first -= 1
            if len(segment) - first >= 2:
                found.add(segment[first:])
    return found


def display_pattern(text):
    """A regular expression for `text` as the window shows it: '&' marks the mnemonic and
    is not shown ('&&' shows one), a %d of the program's formats is a number, %% is '%'."""
    special = {"&&": "&", "&": "", "%d": r"-?\d+", "%%": "%"}
    return "".join(special.get(token, re.escape(token))
                   for token in re.findall(r"&&|&|%d|%%|.", text, re.S))


class ReleasePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sumbright-release-test.")
        started = time.monotonic()
        cls.zip_path = make_release(PROGRAM, os.path.join(cls.work, "one"))
        # The second run: another folder, a copy of the program with another file time,
        # later by more than the zip's time resolution.
        copy_dir = os.path.join(cls.work, "second run", "of the same program")
        os.makedirs(copy_dir)
        copy = shutil.copy(PROGRAM, copy_dir)
        os.utime(copy, (946684800, 946684800))  # 2000-01-01
        time.sleep(max(0.0, ZIP_TIME_STEP_S - (time.monotonic() - started)))
        cls.second_zip_path = make_release(copy, os.path.join(cls.work, "second run", "out"))
        with open(cls.zip_path, "rb") as f:
            cls.zip_bytes = f.read()
        with zipfile.ZipFile(io.BytesIO(cls.zip_bytes)) as archive:
            cls.names = archive.namelist()
            cls.files = {name: archive.read(name) for name in cls.names}
        with open(PROGRAM, "rb") as f:
            cls.program = f.read()
        cls.commit, cls.commit_time, cls.source = expected_source()
        cls.source_zip_path = cls.zip_path[:-len(".zip")] + "-src.zip"
        # A third run with a home page; only its readme is read.
        home_zip = make_release(PROGRAM, os.path.join(cls.work, "home page"), "--home-page", HOME_PAGE)
        with zipfile.ZipFile(home_zip) as archive:
            cls.home_page_readme = archive.read("readme.txt").decode("utf-8-sig")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def readme_text(self):
        return self.files["readme.txt"].decode("utf-8-sig")

    def readme_version(self):
        """The version the readme's title line gives: "Sumbright 1.1.1.5"."""
        return re.search(r"Sumbright (\S+)", self.readme_text()).group(1)

    def test_two_runs_give_the_same_bytes(self):
        self.assertEqual(os.path.basename(self.zip_path), os.path.basename(self.second_zip_path))
        for name in (os.path.basename(self.zip_path), os.path.basename(self.source_zip_path),
                     "SHA256SUMS", "sumbright.exe"):
            with open(os.path.join(os.path.dirname(self.zip_path), name), "rb") as f:
                first = f.read()
            with open(os.path.join(os.path.dirname(self.second_zip_path), name), "rb") as f:
                second = f.read()
            self.assertTrue(first == second, f"{name}: the two runs differ")

    def test_zip_holds_the_three_files_under_its_name(self):
        self.assertEqual(self.names, MEMBERS)
        self.assertEqual(os.path.basename(self.zip_path),
                         f"sumbright-{self.readme_version()}-{self.commit[:7]}.zip")

    def test_text_members_are_windows_text(self):
        # (member, starts with the UTF-8 BOM, the committed text it is made from)
        rows = [("readme.txt", True, None), ("LICENSE.txt", False, "LICENSE")]
        for name, bom, source in rows:
            data = self.files[name]
            self.assertEqual(data.startswith(b"\xef\xbb\xbf"), bom, f"{name}: BOM")
            self.assertTrue(data.endswith(b"\r\n"), f"{name}: the last line has no CRLF")
            bare = re.search(rb"\r(?!\n)|(?<!\r)\n", data)
            self.assertIsNone(bare, f"{name}: a line end other than CRLF at byte {bare and bare.start()}")
            data.decode("utf-8")  # raises on anything but UTF-8
            if source:
                with open(os.path.join(SOURCE_ROOT, source), "rb") as f:
                    self.assertEqual(data, f.read().replace(b"\n", b"\r\n"), f"{name} is not {source}")

    def test_readme_fits_a_japanese_notepad(self):
        # Every line within 76 columns, a wide character taking two (and the ambiguous
        # ones too, such as ■ and ↑, as Japanese fonts draw them), and every character one
        # that Japanese Windows' own code page has, for users who save it as ANSI text.
        for readme, home_page in ((self.readme_text(), None), (self.home_page_readme, HOME_PAGE)):
            for number, line in enumerate(readme.splitlines(), 1):
                columns = sum(2 if unicodedata.east_asian_width(c) in "WFA" else 1 for c in line)
                self.assertLessEqual(columns, README_COLUMNS, f"home page {home_page}, line {number}: {line}")
                try:
                    line.encode("cp932")
                except UnicodeEncodeError as error:
                    self.fail(f"home page {home_page}, line {number}: not in CP932: {error}")

    def test_readme_names_the_exe_beside_it(self):
        readme = self.readme_text()
        exe = self.files["sumbright.exe"]
        self.assertTrue(exe == self.program, "the zip's exe is not the built program")
        self.assertEqual(re.findall(r"\b[0-9a-f]{64}\b", readme), [sha256(exe)])
        self.assertEqual(set(re.findall(r"\b[0-9a-f]{40}\b", readme)), {self.commit})
        self.assertNotRegex(readme, r"@[A-Z_]+@", "a placeholder was left")
        # The version block's string ProductVersion is written with commas: "1,1,1,5".
        version = self.readme_version()
        self.assertIn(version.replace(".", ","), program_strings(exe), f"version {version}")
        with open(os.path.join(os.path.dirname(self.zip_path), "SHA256SUMS")) as f:
            sums = f.read()
        with open(self.source_zip_path, "rb") as f:
            source_zip = f.read()
        self.assertEqual(sums, f"{sha256(self.zip_bytes)}  {os.path.basename(self.zip_path)}\n"
                               f"{sha256(source_zip)}  {os.path.basename(self.source_zip_path)}\n"
                               f"{sha256(exe)}  sumbright.exe\n")
        self.assertIn(os.path.basename(self.source_zip_path), readme, "the source archive")

    def test_readme_names_the_home_page_when_given(self):
        # (readme, the home page it was given or None)
        for readme, home_page in ((self.readme_text(), None), (self.home_page_readme, HOME_PAGE)):
            self.assertNotRegex(readme, r"@[A-Z_]+@", f"home page {home_page}: a placeholder was left")
            source_line = re.search(r"^【配布元】 *([^\r\n]*)", readme, re.M)
            self.assertIsNotNone(source_line, f"home page {home_page}: no 配布元 line")
            if home_page:
                self.assertEqual(source_line.group(1), home_page)
            else:
                self.assertNotIn("http", readme)
            # Whichever way, the user is told to check the zip against SHA256SUMS first.
            self.assertIn("SHA256SUMS", readme, f"home page {home_page}")

    def test_source_archive_is_the_commits_tree(self):
        # Every file of the commit, under one folder named after the release, with its
        # bytes and its executable bit (unzip restores it from the Unix mode); then the
        # list of them, with the commit, that an unpacked archive reads instead of git.
        folder = os.path.basename(self.source_zip_path)[:-len("-src.zip")] + "/"
        with zipfile.ZipFile(self.source_zip_path) as archive:
            members = archive.infolist()
            *files, listing = members
            self.assertEqual([m.filename for m in files], [folder + path for path, *_ in self.source])
            for member, (path, mode, digest) in zip(files, self.source):
                self.assertEqual(member.external_attr >> 16, 0o100000 | mode, path)
                self.assertEqual(sha256(archive.read(member)), digest, path)
            self.assertEqual(listing.filename, folder + RELEASE.SOURCE_ARCHIVE_LIST)
            listed = archive.read(listing).decode("utf-8")
        self.assertEqual([line for line in listed.splitlines() if not line.startswith("#")],
                         [f"commit {self.commit}", f"time {self.commit_time}"]
                         + [f"{mode:o} {digest} {path}" for path, mode, digest in self.source])

    def test_quoted_window_texts_are_the_programs(self):
        # A quote is one of the program's texts, or several (the size line and the
        # cancellation suffix), after the number the size line begins with. A text of the
        # program that starts with a space may start the quote without it.
        # A string found by running back from its NUL may begin with bytes of the data
        # before it that happen to read as characters (pointers of 0x0040xxxx read as
        # U+xxxx and '@'), so a quote that ends one of the program's strings counts too.
        strings = program_strings(self.program)
        texts = "|".join(sorted({display_pattern(s) for s in strings}))
        shown = re.compile(rf"(?:{GROUPED_NUMBER})?(?:{texts})+")
        quotes = re.findall(r"「([^」]+)」", self.readme_text())
        self.assertGreater(len(quotes), 0)
        unknown = [q for q in quotes
                   if not (shown.fullmatch(q) or shown.fullmatch(" " + q) or any(s.endswith(q) for s in strings))]
        self.assertEqual(unknown, [], "quoted in the readme but not a text of the program")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
