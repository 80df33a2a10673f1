#!/usr/bin/python3
"""What the fault guard (app/fault_guard.cpp) needs of the shipped image. The guard is a
frame-based exception handler of our own, and 32-bit Windows calls a handler only when
its image allows it:
  - the image must not say it has no handlers (IMAGE_DLLCHARACTERISTICS_NO_SEH, which
    `ld --no-seh` sets): then no handler of it is ever called;
  - when the image has a load configuration with a table of safe handlers (SafeSEH),
    the handler must be in that table;
  - the handler must lie in an executable section, or DEP refuses it.
A different toolchain setting could switch the guard off this way on Windows while
every test under Wine, which checks none of it, still passes.

The program is stripped; the handler's address is read from its twin with symbols, whose
code is the same bytes (checked). The check must also fail on patched copies of the
program that break each rule, and pass on one whose table lists the handler.

    seh_image_test.py NM PROGRAM SYMBOLS_TWIN
"""

import re
import struct
import subprocess
import sys
import unittest

NM, PROGRAM, SYMBOLS_TWIN = sys.argv[1:4]

NO_SEH = 0x0400  # IMAGE_DLLCHARACTERISTICS_NO_SEH
SCN_MEM_EXECUTE = 0x20000000
LOAD_CONFIG_ENTRY = 10  # the data directory's load configuration
# IMAGE_LOAD_CONFIG_DIRECTORY32: SEHandlerTable (a VA) and SEHandlerCount.
SE_HANDLER_TABLE_OFFSET = 0x40
LOAD_CONFIG_WITH_SEH_BYTES = 0x48
HANDLER_SYMBOL = re.compile(r"^([0-9a-f]+) [tT] \S*EndOnFault\S*$")


class Image:
    """The parts of a PE32 file the rules read."""

    def __init__(self, data):
        self.data = bytearray(data)
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, optional_bytes = struct.unpack_from("<H12xH", data, pe + 6)
        self.optional = pe + 24
        if struct.unpack_from("<H", data, self.optional)[0] != 0x10B:
            raise ValueError("not a PE32 image")
        self.image_base = struct.unpack_from("<I", data, self.optional + 28)[0]
        self.characteristics_at = self.optional + 70
        self.directories_at = self.optional + 96
        self.sections = []
        table = self.optional + optional_bytes
        for i in range(sections):
            name, virtual_size, rva, raw_size, raw_at = struct.unpack_from("<8sIIII", data, table + 40 * i)
            flags = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
            self.sections.append((name.rstrip(b"\0").decode(), rva, max(virtual_size, raw_size), raw_at,
                                  raw_size, flags))

    def dll_characteristics(self):
        return struct.unpack_from("<H", self.data, self.characteristics_at)[0]

    def directory(self, entry):
        return struct.unpack_from("<II", self.data, self.directories_at + 8 * entry)

    def section_of(self, rva):
        for section in self.sections:
            if section[1] <= rva < section[1] + section[2]:
                return section
        return None

    def file_offset(self, rva):
        section = self.section_of(rva)
        if not section or rva - section[1] >= section[4]:
            raise ValueError(f"RVA {rva:#x} has no bytes in the file")
        return section[3] + rva - section[1]

    def section_bytes(self, name):
        for section in self.sections:
            if section[0] == name:
                return bytes(self.data[section[3]:section[3] + section[4]])
        return None


def handler_rva(twin_path):
    lines = subprocess.run([NM, twin_path], check=True, capture_output=True, text=True).stdout.splitlines()
    addresses = [int(m.group(1), 16) for m in map(HANDLER_SYMBOL.match, lines) if m]
    if len(addresses) != 1:
        raise ValueError(f"{len(addresses)} handlers named EndOnFault in {twin_path}")
    return addresses[0]


def problems(image, handler):
    """What keeps Windows from calling `handler` (an RVA) in `image`; empty when nothing."""
    found = []
    if image.dll_characteristics() & NO_SEH:
        found.append("DllCharacteristics has NO_SEH: no handler of the image is ever called")
    section = image.section_of(handler)
    if not section or not section[5] & SCN_MEM_EXECUTE:
        found.append(f"the handler at RVA {handler:#x} is not in an executable section")
    rva, size = image.directory(LOAD_CONFIG_ENTRY)
    if rva and size:
        at = image.file_offset(rva)
        config_bytes = struct.unpack_from("<I", image.data, at)[0]
        if config_bytes >= LOAD_CONFIG_WITH_SEH_BYTES:
            table_va, count = struct.unpack_from("<II", image.data, at + SE_HANDLER_TABLE_OFFSET)
            if table_va:
                table_at = image.file_offset(table_va - image.image_base)
                handlers = struct.unpack_from(f"<{count}I", image.data, table_at)
                if handler not in handlers:
                    found.append(f"the load configuration's SafeSEH table ({count} handlers) leaves the "
                                 f"handler at RVA {handler:#x} out")
    return found


def with_load_config(image, table):
    """A copy of `image` given a load configuration whose SafeSEH table is `table`, both
    written over the start of .rdata (the copy is only read, never run)."""
    copy = Image(bytes(image.data))
    rdata = next(s for s in copy.sections if s[0] == ".rdata")
    config_rva = rdata[1]
    table_rva = config_rva + LOAD_CONFIG_WITH_SEH_BYTES
    config = bytearray(LOAD_CONFIG_WITH_SEH_BYTES)
    struct.pack_into("<I", config, 0, LOAD_CONFIG_WITH_SEH_BYTES)
    struct.pack_into("<II", config, SE_HANDLER_TABLE_OFFSET, copy.image_base + table_rva, len(table))
    at = copy.file_offset(config_rva)
    copy.data[at:at + len(config)] = config
    struct.pack_into(f"<{len(table)}I", copy.data, at + len(config), *table)
    struct.pack_into("<II", copy.data, copy.directories_at + 8 * LOAD_CONFIG_ENTRY, config_rva,
                     LOAD_CONFIG_WITH_SEH_BYTES)
    return copy


class SehImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(PROGRAM, "rb") as f:
            cls.program = Image(f.read())
        with open(SYMBOLS_TWIN, "rb") as f:
            twin = Image(f.read())
        cls.twin_has_the_same_code = twin.section_bytes(".text") == cls.program.section_bytes(".text")
        cls.handler = handler_rva(SYMBOLS_TWIN) - twin.image_base

    def test_the_program_lets_windows_call_the_handler(self):
        self.assertTrue(self.twin_has_the_same_code, "the twin's code differs: its handler address says nothing")
        self.assertEqual(problems(self.program, self.handler), [])

    def test_the_check_fails_on_copies_that_break_a_rule(self):
        handler = self.handler
        no_seh = Image(bytes(self.program.data))
        struct.pack_into("<H", no_seh.data, no_seh.characteristics_at, no_seh.dll_characteristics() | NO_SEH)
        rows = [
            ("NO_SEH set", no_seh, "NO_SEH"),
            ("a SafeSEH table without the handler", with_load_config(self.program, [handler + 0x10]),
             "leaves the handler"),
            ("an empty SafeSEH table", with_load_config(self.program, []), "leaves the handler"),
            ("a SafeSEH table with the handler", with_load_config(self.program, [handler - 0x10, handler]), None),
        ]
        for name, image, expected in rows:
            with self.subTest(name):
                found = problems(image, handler)
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(expected, found[0])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
