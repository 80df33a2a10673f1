#!/usr/bin/python3
"""What the toolchain links into the shipped program besides our own code. The release
zip carries our LICENSE alone, which is enough while the exe holds nothing but the
mingw-w64 start-up code (public domain) and libgcc (whose runtime exception asks for no
notice). winpthreads and libstdc++ are different: once either is linked in, its licence
notice must ship in the zip too. So the program's twin with symbols must define no
symbol that either library defines; and the check must find each library in a small
program that is known to link it.

    linked_libraries_test.py NM COMPILER PROGRAM PTHREAD_SAMPLE THREAD_SAMPLE
"""

import subprocess
import sys
import unittest

NM, COMPILER, PROGRAM, PTHREAD_SAMPLE, THREAD_SAMPLE = sys.argv[1:6]
# (name, the static library the toolchain links it from)
NOTICE_LIBRARIES = [("winpthreads", "libwinpthread.a"), ("libstdc++", "libstdc++.a")]


def nm_lines(*arguments):
    return subprocess.run([NM, *arguments], check=True, capture_output=True,
                          text=True).stdout.splitlines()


def defined_symbols(lines):
    """The names that `nm` lines define ("ADDRESS TYPE NAME"; undefined ones have no address)."""
    return {fields[2] for fields in (line.split() for line in lines)
            if len(fields) == 3 and fields[1] not in "Uw"}


def library_symbols(file_name):
    path = subprocess.run([COMPILER, f"-print-file-name={file_name}"], check=True,
                          capture_output=True, text=True).stdout.strip()
    return defined_symbols(nm_lines("--defined-only", "--extern-only", path))


LIBRARY_SYMBOLS = {name: library_symbols(file_name) for name, file_name in NOTICE_LIBRARIES}


def linked_libraries(program):
    """{library: a few of its symbols that the program defines} for each library of
    NOTICE_LIBRARIES that the program holds code of."""
    symbols = defined_symbols(nm_lines(program))
    found = {}
    for name, _file_name in NOTICE_LIBRARIES:
        shared = sorted(symbols & LIBRARY_SYMBOLS[name])
        if shared:
            found[name] = shared[:5]
    return found


class LinkedLibraries(unittest.TestCase):
    def test_the_program_links_neither(self):
        found = linked_libraries(PROGRAM)
        self.assertEqual(found, {}, "the program now holds code of " + "; ".join(
            f"{name} ({', '.join(symbols)}, ...)" for name, symbols in found.items()) +
            ": its licence notice must then ship in the release zip beside LICENSE.txt"
            " (scripts/make_release.py), and this test expect the library from then on")

    def test_the_check_finds_each_library(self):
        # (program, the libraries it is known to link)
        rows = [(PTHREAD_SAMPLE, {"winpthreads"}),
                (THREAD_SAMPLE, {"libstdc++", "winpthreads"})]
        for program, expected in rows:
            self.assertEqual(set(linked_libraries(program)), expected, program)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
