#!/usr/bin/env python3
"""Prints the dialog templates compiled into a .res file or a PE executable, field by
field with byte offsets, to check windres's output by hand.

    dump_template.py FILE [NAME_OR_ID ...]

FILE is a .res (windres -O res) or a PE image (.exe, .dll). Without names every
RT_DIALOG resource is printed; names match case-insensitively, numbers by id.
"""

import struct
import sys

RT_DIALOG = 5
CLASS_ORDINALS = {0x80: "Button", 0x81: "Edit", 0x82: "Static",
                  0x83: "ListBox", 0x84: "ScrollBar", 0x85: "ComboBox"}


def read_sz_or_ordinal(data, offset):
    """A template's name-or-ordinal field: (value, next offset). An ordinal is an int,
    a string a str; an empty string is ''."""
    (first,) = struct.unpack_from("<H", data, offset)
    if first == 0xFFFF:
        (ordinal,) = struct.unpack_from("<H", data, offset + 2)
        return ordinal, offset + 4
    end = offset
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[offset:end].decode("utf-16-le"), end + 2


def align(offset, boundary=4):
    return (offset + boundary - 1) & ~(boundary - 1)


# --- resource containers ----------------------------------------------------------

def resources_from_res(data):
    """(type, name, language, bytes) of every entry of a 32-bit .res file."""
    offset = 0
    while offset + 8 <= len(data):
        size, header_size = struct.unpack_from("<II", data, offset)
        kind, pos = read_sz_or_ordinal(data, offset + 8)
        name, pos = read_sz_or_ordinal(data, pos)
        pos = align(pos)
        _version, _flags, language = struct.unpack_from("<IHH", data, pos)
        body = data[offset + header_size:offset + header_size + size]
        if size:  # the leading empty entry marks the file as 32-bit
            yield kind, name, language, body
        offset = align(offset + header_size + size)


def resources_from_pe(data):
    """(type, name, language, bytes) of every resource of a PE image's .rsrc tree."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    for i in range(sections):
        _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if vaddr <= rsrc_rva < vaddr + max(vsize, rawsize):
            base = rawptr + (rsrc_rva - vaddr)
            delta = vaddr - rawptr
            break
    else:
        return

    def entries(offset):
        named, ids = struct.unpack_from("<12xHH", data, base + offset)
        for i in range(named + ids):
            key, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            if key & 0x80000000:
                pos = base + (key & 0x7FFFFFFF)
                (length,) = struct.unpack_from("<H", data, pos)
                key = data[pos + 2:pos + 2 + 2 * length].decode("utf-16-le")
            yield key, target

    for kind, types in entries(0):
        for name, names in entries(types & 0x7FFFFFFF):
            for language, leaf in entries(names & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                start = rva - delta
                yield kind, name, language, data[start:start + size]


# --- templates --------------------------------------------------------------------

def describe(value):
    if isinstance(value, int):
        return "ordinal 0x%04X%s" % (value, " (%s)" % CLASS_ORDINALS[value]
                                     if value in CLASS_ORDINALS else "")
    return '"%s"' % value


def dump_extended(t):
    _ver, _sig, help_id, ex_style, style, count, x, y, cx, cy = \
        struct.unpack_from("<HHIIIHhhhh", t, 0)
    print("  DLGTEMPLATEEX  helpId %d  exStyle 0x%08X  style 0x%08X  items %d"
          % (help_id, ex_style, style, count))
    print("  at %d,%d size %d x %d" % (x, y, cx, cy))
    pos = 26
    for label in ("menu", "class", "title"):
        value, nxt = read_sz_or_ordinal(t, pos)
        print("  @%-4d %-5s %s" % (pos, label, describe(value) if value != "" else "none"))
        pos = nxt
    if style & 0x40:  # DS_SETFONT: a font block follows the title
        point, weight, italic, charset = struct.unpack_from("<HHBB", t, pos)
        face, nxt = read_sz_or_ordinal(t, pos + 6)
        print("  @%-4d font  %d pt  weight %d  italic %d  charset %d  %s"
              % (pos, point, weight, italic, charset, describe(face)))
        pos = nxt
    for n in range(1, count + 1):
        pos = align(pos)
        start = pos
        help_id, ex_style, style, x, y, cx, cy, ident = struct.unpack_from("<IIIhhhhi", t, pos)
        cls, pos = read_sz_or_ordinal(t, pos + 24)
        text, pos = read_sz_or_ordinal(t, pos)
        (extra,) = struct.unpack_from("<H", t, pos)
        pos += 2 + extra
        print("  #%-2d @%-4d id %-5d %-28s text %-20s style 0x%08X ex 0x%X help %d"
              " at %d,%d %dx%d extra %d"
              % (n, start, ident, describe(cls), describe(text) if text != "" else '""',
                 style, ex_style, help_id, x, y, cx, cy, extra))
    print("  end @%d" % pos)


def dump_classic(t):
    style, ex_style, count, x, y, cx, cy = struct.unpack_from("<IIHhhhh", t, 0)
    print("  DLGTEMPLATE  style 0x%08X  exStyle 0x%08X  items %d  at %d,%d size %d x %d"
          % (style, ex_style, count, x, y, cx, cy))
    print("  (classic form: items not decoded)")


def dump(name, language, t):
    print("dialog %s  language %d  %d bytes" % (describe(name), language, len(t)))
    if len(t) >= 4 and struct.unpack_from("<HH", t, 0) == (1, 0xFFFF):
        dump_extended(t)
    else:
        dump_classic(t)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    wanted = [int(a) if a.isdigit() else a.upper() for a in sys.argv[2:]]
    found = resources_from_pe(data) if data[:2] == b"MZ" else resources_from_res(data)
    for kind, name, language, body in found:
        key = name.upper() if isinstance(name, str) else name
        if kind == RT_DIALOG and (not wanted or key in wanted):
            dump(name, language, body)


if __name__ == "__main__":
    main()
