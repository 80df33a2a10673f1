#!/usr/bin/env python3
"""Checks the program's import table against the list of functions it may use.

The program must start on Windows XP SP3, whose loader refuses an executable that imports
a function its DLLs lack. Every function the program uses from a system DLL is in the
list (program_imports.txt next to this script) with the oldest Windows that has it, and
this check fails on:
  - an imported function that is not listed (a new import is a decision: add it, with
    the oldest Windows from the platform documentation);
  - a listed function newer than Windows XP SP3 that is not marked "looked-up" (such a
    function may only be found at run time with GetProcAddress, never imported);
  - a "looked-up" function that is imported after all, or whose name is not in the
    program (nothing looks it up any more);
  - a listed function that is no longer imported (the list says what the program uses).

  check_imports.py OBJDUMP PROGRAM LIST
"""
import re
import subprocess
import sys

# Oldest first; the names the list uses for the systems.
SYSTEMS = ["2000", "XP", "XPSP1", "XPSP2", "XPSP3", "Vista", "7", "8", "8.1", "10"]
OLDEST_ALLOWED = SYSTEMS.index("XPSP3")

DLL_NAME = re.compile(r"^\s*DLL Name: (\S+)$")
# "	1b4be	  195  CreateEventW" (hint and name), or "	1b4be	  195 <none>" (by ordinal).
IMPORT = re.compile(r"^\t[0-9a-f]+\t\s*(\d+)\s+(\S+)")


def imported_functions(objdump, program):
    """Returns {(dll in lower case, function)} of the program's import tables."""
    text = subprocess.run([objdump, "-p", program], check=True, capture_output=True, text=True).stdout
    imports = set()
    dll = None
    for line in text.splitlines():
        if m := DLL_NAME.match(line):
            dll = m.group(1).lower()
        elif not line.strip():
            dll = None
        elif dll and (m := IMPORT.match(line)):
            name = m.group(2)
            imports.add((dll, name if name != "<none>" else f"ordinal {m.group(1)}"))
    return imports


def read_list(path, problems):
    """Returns {(dll in lower case, function): (oldest, looked_up, line number)}."""
    entries = {}
    with open(path, encoding="utf-8") as listing:
        for number, line in enumerate(listing, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) not in (3, 4) or fields[2] not in SYSTEMS or fields[3:] not in ([], ["looked-up"]):
                problems.append(f"{path}:{number}: expected DLL FUNCTION OLDEST [looked-up], OLDEST one of "
                                f"{' '.join(SYSTEMS)}: {line}")
                continue
            key = (fields[0].lower(), fields[1])
            if key in entries:
                problems.append(f"{path}:{number}: {fields[1]} ({fields[0]}) is listed twice")
            entries[key] = (fields[2], len(fields) == 4, number)
    return entries


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    objdump, program, list_path = argv[1:]
    problems = []
    entries = read_list(list_path, problems)
    imports = imported_functions(objdump, program)
    if not imports:
        problems.append(f"{program}: no imports found, so the check would prove nothing")
    with open(program, "rb") as image:
        contents = image.read()

    for dll, function in sorted(imports):
        entry = entries.get((dll, function))
        if not entry:
            problems.append(f"{function} ({dll}) is imported but not in {list_path}: add it with the oldest "
                            "Windows that has it (the documentation's \"Minimum supported client\")")
        elif entry[1]:
            problems.append(f"{list_path}:{entry[2]}: {function} ({dll}) is to be looked up at run time, but the "
                            "program imports it")
    for (dll, function), (oldest, looked_up, number) in sorted(entries.items(), key=lambda item: item[1][2]):
        if SYSTEMS.index(oldest) > OLDEST_ALLOWED and not looked_up:
            problems.append(f"{list_path}:{number}: {function} ({dll}) needs Windows {oldest}, newer than XP SP3: "
                            "look it up at run time instead of importing it")
        if looked_up:
            if b"\0" + function.encode() + b"\0" not in contents:
                problems.append(f"{list_path}:{number}: {function} ({dll}) is marked looked-up, but its name is not "
                                "in the program: remove the entry")
        elif (dll, function) not in imports:
            problems.append(f"{list_path}:{number}: {function} ({dll}) is listed but no longer imported: remove "
                            "the entry")

    dlls = sorted({dll for dll, _ in imports})
    for dll in dlls:
        print(f"{dll}: {sum(1 for d, _ in imports if d == dll)} functions")
    for problem in problems:
        print("FAIL " + problem)
    if problems:
        return 1
    looked_up = sum(1 for entry in entries.values() if entry[1])
    print(f"{len(imports)} imported functions, all listed and none newer than XP SP3; "
          f"{looked_up} newer ones looked up at run time")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
