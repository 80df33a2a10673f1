#!/usr/bin/env python3
"""Checks that only the x86 block functions use instructions beyond plain i686.

The shipped 32-bit program must run on an x86 CPU without SSE or the SHA extensions:
only the functions of the fast files (those whose object name ends in _x86.cpp.obj: the
SHA-extension and the SSSE3 vector block functions), which run only after CPUID has said
yes, may contain such instructions. Two checks:
  - the digest library's objects: none but the fast ones contains any such instruction,
    and in those they lie in functions of the object's own .text (a COMDAT copy of an
    inline function, built for these instructions, could replace the plain copy at link
    time, so none may carry them);
  - each program: every such instruction lies inside one of those functions, and every
    one of those functions is there (otherwise the check would prove nothing).

  check_instruction_sets.py OBJDUMP --objects OBJ... --programs EXE...
"""
import re
import subprocess
import sys

# xmm/ymm/zmm and MMX registers, and the instructions of SSE and later that need none.
# Not tzcnt: gcc emits it for a count of trailing zeros (the C library has some) because
# its encoding is rep bsf, which an older CPU runs as bsf with the same result.
VECTOR_OPERAND = re.compile(r"%(?:[xyz]mm\d+|mm\d)\b")
BEYOND_I686 = re.compile(
    r"^(?:sha1\w*|sha256\w*|[ls]dmxcsr|movnti|clflush\w*|[lms]fence|prefetch\w*|crc32\w*|popcnt|lzcnt"
    r"|andn|bextr|blsi|blsr|blsmsk|bzhi|rorx|sarx|shlx|shrx|pdep|pext|mulx|adcx|adox|movbe)$")

# Labels of data that the linker places inside .text: exception tables, not code.
DATA_LABELS = {".gcc_except_table"}

SECTION = re.compile(r"^Disassembly of section (\S+):$")
LABEL = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")


def disassemble(objdump, path):
    """Yields (section, label, address, mnemonic, operands) for every instruction."""
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True, capture_output=True,
                          text=True).stdout
    section = label = None
    for line in text.splitlines():
        if m := SECTION.match(line):
            section, label = m.group(1), None
        elif m := LABEL.match(line):
            label = m.group(1)
        elif section and (m := INSTRUCTION.match(line)):
            yield section, label, m.group(1), m.group(2), m.group(3)


def beyond_i686(mnemonic, operands):
    return bool(VECTOR_OPERAND.search(operands) or BEYOND_I686.match(mnemonic))


def main(argv):
    if len(argv) < 5 or "--objects" not in argv or "--programs" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    objdump = argv[1]
    at_objects, at_programs = argv.index("--objects"), argv.index("--programs")
    objects = argv[at_objects + 1:at_programs]
    programs = argv[at_programs + 1:]
    problems = []

    allowed = set()
    fast_objects = [path for path in objects if path.endswith("_x86.cpp.obj")]
    if not fast_objects:
        problems.append("no fast object (*_x86.cpp.obj) among the digest objects")
    for path in objects:
        fast = path in fast_objects
        reported = 0
        for section, label, address, mnemonic, operands in disassemble(objdump, path):
            if not beyond_i686(mnemonic, operands):
                continue
            if fast and section == ".text" and label:
                allowed.add(label)
                continue
            reported += 1
            if reported <= 20:
                problems.append(f"{path}: {section} <{label}> {address}: {mnemonic} {operands} outside the fast "
                                "functions")
        if reported > 20:
            problems.append(f"{path}: {reported - 20} more such instructions")

    for path in programs:
        seen = set()
        reported = 0
        for section, label, address, mnemonic, operands in disassemble(objdump, path):
            if label in allowed:
                seen.add(label)
            if label in DATA_LABELS or not beyond_i686(mnemonic, operands) or label in allowed:
                continue
            reported += 1
            if reported <= 20:
                problems.append(f"{path}: {section} <{label}> {address}: {mnemonic} {operands} outside the fast "
                                "functions")
        if reported > 20:
            problems.append(f"{path}: {reported - 20} more such instructions")
        for label in sorted(allowed - seen):
            problems.append(f"{path}: the fast function <{label}> is not in it, so the check would prove nothing")

    print("functions allowed to use SSE and SHA: " + (", ".join(sorted(allowed)) or "none"))
    for problem in problems:
        print("FAIL " + problem)
    if problems:
        return 1
    print(f"{len(objects)} objects and {len(programs)} program(s): plain i686 outside the fast functions")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
