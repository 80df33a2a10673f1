#!/usr/bin/python3
"""The source archive builds the program that ships: unpacked in a fresh folder, with no
git checkout anywhere around it, the README's commands for it must give a sumbright.exe
that is the shipped one byte for byte. A file the build needs that the archive misses
(never committed, or left out by an export-ignore attribute) fails it, and so does a
file whose bytes the archive changes.

    source_build_test.py MAKE_RELEASE_PY SUMBRIGHT_EXE

The archive is made as scripts/package makes it, of the working tree's tracked files as
they are now (`git stash create`), so that a change not yet committed is built as the
shipped exe was; run from an unpacked source archive, where there is no git, of that
archive's files. In the same folder, a configure that finds neither googletest nor
Python 3 must say so and still build the same program: the program needs neither.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from make_release_module import load_make_release

MAKE_RELEASE, PROGRAM = sys.argv[1], sys.argv[2]
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(MAKE_RELEASE)))
# The README writes the release's name in its commands as this.
NAME_IN_README = "sumbright-VERSION-COMMIT"



def readme_commands(readme):
    """The README's indented command block that unpacks the source archive, as lines."""
    blocks = re.findall(r"(?:^    \S.*\n)+", readme, re.M)
    found = [block for block in blocks if "-src.zip" in block.splitlines()[0]]
    if len(found) != 1:
        raise AssertionError(f"README.md has {len(found)} command blocks that start by"
                             " unpacking the source archive; one is expected")
    return [line[4:] for line in found[0].splitlines()]


class SourceBuild(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="sumbright-source-build.")

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_readme_commands_build_the_shipped_program(self):
        release = load_make_release(MAKE_RELEASE)
        with open(PROGRAM, "rb") as f:
            program = f.read()
        revision = "HEAD"
        if release.is_git_checkout(SOURCE_ROOT):
            revision = subprocess.run(["git", "-C", SOURCE_ROOT, "stash", "create"], check=True,
                                      capture_output=True, text=True).stdout.strip() or "HEAD"
        commit, commit_time = release.commit_of(SOURCE_ROOT, revision)
        version = release.product_version(program)
        name = release.release_name(version, commit)
        archive = release.write_source_zip(self.work, SOURCE_ROOT, version, commit, commit_time)
        with zipfile.ZipFile(archive) as source:
            readme = source.read(name + "/README.md").decode("utf-8")
        commands = [line.replace(NAME_IN_README, name) for line in readme_commands(readme)]

        # Nothing of git may help: no repository above the folder, none to be found by
        # a variable.
        environment = dict(os.environ, GIT_DIR=os.path.join(self.work, "no-repository"),
                           GIT_CEILING_DIRECTORIES=self.work)
        run = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", "\n".join(commands)],
                             cwd=self.work, env=environment, capture_output=True, text=True)
        untracked = []
        if release.is_git_checkout(SOURCE_ROOT):
            untracked = subprocess.run(["git", "-C", SOURCE_ROOT, "ls-files", "--others",
                                        "--exclude-standard"], check=True, capture_output=True,
                                       text=True).stdout.split()
        self.assertEqual(run.returncode, 0, "the README's commands failed on the source archive"
                         " (does it miss a file the build needs?"
                         + (f" git does not track {', '.join(untracked)}" if untracked else "") +
                         "):\n" + "\n".join(commands) + "\n" + (run.stdout + run.stderr)[-4000:])
        self.assertFalse(os.path.exists(os.path.join(self.work, name, ".git")))
        built = os.path.join(self.work, name, "build", "win", "app", "sumbright.exe")
        with open(built, "rb") as f:
            rebuilt = f.read()
        digest = hashlib.sha256(program).hexdigest()
        self.assertTrue(rebuilt == program, f"the exe built from the source archive"
                        f" ({len(rebuilt)} bytes) is not the shipped one ({len(program)} bytes)")
        # The last command prints the digest that the user compares.
        self.assertEqual(run.stdout.split()[-2:], [digest, "build/win/app/sumbright.exe"])

        # Without the tests' tools: googletest looked for where there is none, Python
        # not looked for at all.
        bare = subprocess.run(
            ["bash", "-e", "-c",
             "cmake -S . -B build/without-tests -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake"
             f" -DSUMBRIGHT_GOOGLETEST_DIR={self.work}/no-googletest -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON\n"
             "cmake --build build/without-tests --target sumbright\n"
             "ctest --test-dir build/without-tests -N"],
            cwd=os.path.join(self.work, name), env=environment, capture_output=True, text=True)
        output = " ".join((bare.stdout + bare.stderr).split())
        self.assertEqual(bare.returncode, 0, "the program did not build without googletest and"
                         " Python:\n" + (bare.stdout + bare.stderr)[-4000:])
        self.assertIn("Not found: googletest", output)
        self.assertIn("and Python 3", output)
        self.assertIn("Total Tests: 0", output)
        with open(os.path.join(self.work, name, "build", "without-tests", "app", "sumbright.exe"), "rb") as f:
            self.assertTrue(f.read() == program, "the exe built without the tests' tools is not the shipped one")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
