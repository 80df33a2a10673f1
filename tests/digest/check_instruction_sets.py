#!/usr/bin/env python3
"""Checks that only the x86 block functions use instructions beyond plain i686, and that
every function that keeps SSE registers on its stack realigns that stack itself.

The shipped 32-bit program must run on an x86 CPU without SSE or the SHA extensions. Its
floor is i686, the Pentium Pro class: the C run-time start-up that the toolchain links in
uses CMOV, so nothing older runs it anyway. Only the functions of the fast files (those
whose object name ends in _x86.cpp.obj: the block functions of the sha-extensions and the
vector tier), which run only after CPUID has said yes, may go beyond that. Three checks:
  - the digest library's objects: none but the fast ones contains any such instruction,
    and in those they lie in functions of the object's own .text (a COMDAT copy of an
    inline function, built for these instructions, could replace the plain copy at link
    time, so none may carry them);
  - each program: every such instruction lies inside one of those functions, and every
    one of those functions is there (otherwise the check would prove nothing);
  - objects and programs: a function whose SSE instruction addresses the stack with an
    operand that must be 16-byte aligned has realigned its stack before it (and $-16,%esp),
    or is a body called only after such a realignment (digest/aligned_stack.h says why,
    and why a run under Wine does not show a function that forgot).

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

# SSE forms whose memory operand may lie anywhere: the explicitly unaligned moves and
# those that read or write 4 or 8 bytes. Every other legacy SSE form with a 128-bit memory
# operand faults on one that is not 16-byte aligned; of the VEX forms, only these do.
UNALIGNED_SSE = re.compile(
    r"^(?:movdqu|movups|movupd|lddqu|movq|movd|movss|movsd|movlps|movlpd|movhps|movhpd|pinsr[bwdq]|pextr[bwdq]"
    r"|insertps|extractps|pmov[sz]x\w+|v\w+)$")
ALIGNED_VEX = re.compile(r"^(?:vmovdqa|vmovaps|vmovapd|vmovntdq|vmovntps|vmovntpd|vmovntdqa)$")
XMM_OPERAND = re.compile(r"%xmm\d+\b")
STACK_OPERAND = re.compile(r"\(%(?:esp|ebp)[,)]")
# and $-16,%esp (or a stronger mask), as objdump shows it.
STACK_REALIGNMENT = re.compile(r"^\$0xffffff(?:f0|e0|c0|80),%esp$")

# Labels of data that the linker places inside .text: exception tables and the tables of
# constructor and destructor addresses, not code (an address can read as any instruction).
DATA_LABELS = {".gcc_except_table", ".ctors", ".dtors", "__CTOR_LIST__", "__DTOR_LIST__"}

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


def needs_aligned_stack(mnemonic, operands):
    if not XMM_OPERAND.search(operands) or not STACK_OPERAND.search(operands):
        return False
    return bool(ALIGNED_VEX.match(mnemonic) or not UNALIGNED_SSE.match(mnemonic))


CALL_TARGET = re.compile(r"^[0-9a-f]+ <([^+>]+)>$")
REFERENCE = re.compile(r"<([^+>]+)(?:\+0x[0-9a-f]+)?>")
# Sections whose bytes are read by no instruction as an address to call: debug
# information and the unwinding tables name every function.
NOT_CODE_REFERENCES = (".debug", ".eh_frame")


def section_bytes(objdump, path):
    """The contents of the sections that code or data may take a function's address from."""
    text = subprocess.run([objdump, "-s", path], check=True, capture_output=True, text=True).stdout
    chunks, keep = [], False
    for line in text.splitlines():
        if line.startswith("Contents of section "):
            name = line[len("Contents of section "):].rstrip(":")
            keep = not name.startswith(NOT_CODE_REFERENCES)
        elif keep and line.startswith(" "):
            fields = line[1:].split(" ")
            chunks.append(bytes.fromhex("".join(fields[1:5])))
    return b"".join(chunks)


def unaligned_stack_uses(objdump, path, is_program):
    """One problem per function whose SSE instructions address 16-byte aligned stack slots
    while it has not realigned its stack, unless it is a body that only realigning
    callers call: every reference to it a direct call, made after the caller's realignment,
    and (in a program) its address written nowhere else."""
    realigned = set()
    first, count, address_of = {}, {}, {}
    references = {}  # function -> [(caller, mnemonic, exact entry, caller realigned)]
    for section, label, address, mnemonic, operands in disassemble(objdump, path):
        function = (section, label)
        address_of.setdefault(label, int(address, 16))
        if mnemonic == "and" and STACK_REALIGNMENT.match(operands):
            realigned.add(function)
        elif function not in realigned and needs_aligned_stack(mnemonic, operands):
            first.setdefault(function, f"{address}: {mnemonic} {operands}")
            count[function] = count.get(function, 0) + 1
        for target in REFERENCE.findall(operands):
            if target != label:
                exact = mnemonic == "call" and CALL_TARGET.match(operands) is not None
                references.setdefault(target, []).append((label, mnemonic, exact, function in realigned))
    image = section_bytes(objdump, path) if is_program and first else b""
    for (section, label), instruction in first.items():
        calls = references.get(label, [])
        callers_realign = bool(calls) and all(exact and caller_realigned for _, _, exact, caller_realigned in calls)
        address_written = is_program and address_of[label].to_bytes(4, "little") in image
        if callers_realign and not address_written:
            continue
        why = "its address is written in the program" if callers_realign else (
            "and not every caller realigns before calling it" if calls else "and the function has not realigned its own")
        yield (f"{path}: {section} <{label}> {instruction}: needs a 16-byte aligned stack, {why} "
               f"({count[(section, label)]} such accesses)")


# Instructions outside the fast functions named per file; the rest are counted.
MOST_NAMED = 20


def outside_fast_functions(path, found):
    """Problems for the instructions `found` in `path` ((section, label, address, mnemonic,
    operands) each) that lie outside the fast functions."""
    for section, label, address, mnemonic, operands in found[:MOST_NAMED]:
        yield f"{path}: {section} <{label}> {address}: {mnemonic} {operands} outside the fast functions"
    if len(found) > MOST_NAMED:
        yield f"{path}: {len(found) - MOST_NAMED} more such instructions"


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
        found = []
        for instruction in disassemble(objdump, path):
            section, label, _, mnemonic, operands = instruction
            if not beyond_i686(mnemonic, operands):
                continue
            if fast and section == ".text" and label:
                allowed.add(label)
            else:
                found.append(instruction)
        problems.extend(outside_fast_functions(path, found))

    for path in programs:
        seen = set()
        found = []
        for instruction in disassemble(objdump, path):
            _, label, _, mnemonic, operands = instruction
            if label in allowed:
                seen.add(label)
            if label not in DATA_LABELS and beyond_i686(mnemonic, operands) and label not in allowed:
                found.append(instruction)
        problems.extend(outside_fast_functions(path, found))
        for label in sorted(allowed - seen):
            problems.append(f"{path}: the fast function <{label}> is not in it, so the check would prove nothing")

    for path in objects:
        problems.extend(unaligned_stack_uses(objdump, path, is_program=False))
    for path in programs:
        problems.extend(unaligned_stack_uses(objdump, path, is_program=True))

    print("functions allowed to use SSE and SHA: " + (", ".join(sorted(allowed)) or "none"))
    for problem in problems:
        print("FAIL " + problem)
    if problems:
        return 1
    print(f"{len(objects)} objects and {len(programs)} program(s): plain i686 (Pentium Pro class, CMOV) outside "
          "the fast functions, and each function realigns its stack before SSE uses it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
