#!/usr/bin/env python3
"""Prints the benchmark's table from the figures bench/run keeps of its last run.

  bench/table.py [RESULTS]

RESULTS (default build/bench/last-results.txt) has one `name value` line per figure and
repetition, and the facts of the run (file, repetitions, build type, the program timed, cpu,
tiers, the block functions each variant ran, the digests) once. The table shows medians; a
ratio is the median of the per-repetition ratios, and the last column the smallest of them.
A row whose figures are not in RESULTS (the vector tier on a CPU without SSSE3) is left out.
"""
import os
import sys

DEFAULT_RESULTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bench",
                               "last-results.txt")

ROW = "%-48s %10s %10s  %-42s %6s %6s"
WHOLE_JOB = "rhash --md5 --sha1 --sha256"

# label, ours, reference, reference's label, ratio: the rows of the file and program runs.
FILE_ROWS = [
    ("MD5 chunked job (Wine)", "file_md5", "openssl_md5", "openssl dgst -md5", "ratio_file_md5"),
    ("SHA-1 chunked job (Wine)", "file_sha1", "openssl_sha1", "openssl dgst -sha1", "ratio_file_sha1"),
    ("SHA-256 chunked job (Wine)", "file_sha256", "openssl_sha256", "openssl dgst -sha256", "ratio_file_sha256"),
    ("all three chunked (Wine)", "file_all", "rhash_all", WHOLE_JOB, "ratio_file_all"),
    ("all three chunked (Wine, portable)", "file_all_portable", "rhash_all", WHOLE_JOB, "ratio_file_all_portable"),
    ("all three vs MD5 alone, same job", "file_all", "file_md5", "MD5 chunked job (Wine)", "ratio_all_md5"),
    # Worker and helpers busy for all three against MD5's wall time, per MiB, the two jobs
    # alternating in one process: what the three cost a machine beyond MD5 alone.
    ("processor time, all three, us per MiB", "busy_all_processor", "busy_md5_wall",
     "MD5 chunked job's wall time, us per MiB", "ratio_processor_all_md5"),
    ("the real program, all three (Wine)", "program_all", "openssl_md5_program", "openssl dgst -md5",
     "ratio_program_md5"),
    ("the real program, all three, 1 processor", "program_all_cpus1", "openssl_md5_program_cpus1",
     "openssl dgst -md5, 1 processor", "ratio_program_md5_cpus1"),
    ("the real program, all three, 1 processor", "program_all_cpus1", "openssl_three_program_cpus1",
     "openssl dgst md5+sha1+sha256, 1 processor", "ratio_program_three_cpus1"),
    ("all three chunked (Wine, vector)", "file_all_vector", "rhash_all", WHOLE_JOB, "ratio_file_all_vector"),
    ("all three vs SHA-256 alone (vector)", "file_all_vector", "file_sha256_vector", "SHA-256 chunked job (vector)",
     "ratio_all_sha256_vector"),
    ("all three, vector vs portable", "file_all_vector", "file_all_portable", "all three (Wine, portable)",
     "ratio_all_vector_portable"),
    ("all three vs MD5 alone, 2 processors", "file_all_cpus2", "file_md5_cpus2", "MD5 chunked job, 2 processors",
     "ratio_all_md5_cpus2"),
    ("all three vs MD5 alone, 1 processor", "file_all_cpus1", "file_md5_cpus1", "MD5 chunked job, 1 processor",
     "ratio_all_md5_cpus1"),
]

# The bare digests over memory: variant (the prefix of its figures) and its label.
MEMORY_VARIANTS = [
    ("memory", "Wine"),
    ("portable", "Wine, portable"),
    ("vector", "Wine, vector"),
    ("native", "native, 64-bit host"),
    ("native_portable", "native, 64-bit host, portable"),
    ("native_vector", "native, 64-bit host, vector"),
]

# The vector tier's builds as blocks32.cpp names its rows, and their labels.
VECTOR_BUILDS = [("vector", "vector"), ("vector_bmi2", "vector with BMI2")]

# Where each MiB of the all-three job went: label and the prefix of its three figures.
BUSY = [("the program's blocks", "busy_all"), ("vector", "busy_all_vector")]


def read_results(path):
    """name -> the texts of its values, in the order recorded."""
    values = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            name, _, value = line.rstrip("\n").partition(" ")
            if name:
                values.setdefault(name, []).append(value)
    return values


class Results:
    def __init__(self, values):
        self.values = values

    def numbers(self, name):
        return sorted(float(text) for text in self.values.get(name, []))

    def median(self, name):
        numbers = self.numbers(name)
        if not numbers:
            return None
        middle = len(numbers) // 2
        return numbers[middle] if len(numbers) % 2 else (numbers[middle - 1] + numbers[middle]) / 2

    def median_text(self, name):
        """The median as a figure reads: the recorded text itself for an odd count."""
        texts = sorted(self.values.get(name, []), key=float)
        if not texts:
            return ""
        if len(texts) % 2:
            return texts[len(texts) // 2]
        return "%g" % self.median(name)

    def smallest(self, name):
        numbers = self.numbers(name)
        return numbers[0] if numbers else None

    def total(self, name):
        total = float(sum(self.numbers(name)))
        return str(int(total)) if total.is_integer() else "%g" % total

    def fact(self, name, missing=""):
        """A fact of the run: its last value."""
        return self.values[name][-1] if name in self.values else missing


def fixed(number, places):
    return "%.*f" % (places, number)


def ratio_text(ours, theirs):
    return fixed(float(ours) / float(theirs), 3)


def print_row(results, label, ours, reference, reference_label, ratio):
    medians = [results.median(name) for name in (ours, reference, ratio)]
    if None in medians:
        return
    print(ROW % (label, fixed(medians[0], 1), fixed(medians[1], 1), reference_label, fixed(medians[2], 3),
                 fixed(results.smallest(ratio), 3)))


def memory_rows():
    for variant, label in MEMORY_VARIANTS:
        for algorithm in ("md5", "sha1", "sha256"):
            row_label = f"{algorithm} in memory ({label})"
            ours = f"{variant}_{algorithm}"
            if variant.endswith("vector"):
                if algorithm == "md5":
                    continue  # MD5 has no tiers
                yield (row_label, ours, f"speed_masked_{algorithm}", f"openssl speed {algorithm}, SHA-ext masked",
                       f"ratio_{variant}_{algorithm}")
                yield (row_label, ours, f"speed32_masked_{algorithm}",
                       f"32-bit openssl {algorithm}, SHA-ext masked", f"ratio32_{variant}_{algorithm}")
            else:
                yield (row_label, ours, f"speed_{algorithm}", f"openssl speed {algorithm}",
                       f"ratio_{variant}_{algorithm}")
                yield (row_label, ours, f"speed32_{algorithm}", f"32-bit openssl {algorithm}",
                       f"ratio32_{variant}_{algorithm}")


def same_round_rows():
    """Ours and 32-bit OpenSSL's in the same rounds, by the state of the core."""
    for algorithm in ("sha1", "sha256"):
        for state in ("slow", "fast"):
            for build, label in VECTOR_BUILDS:
                yield (f"{algorithm} {label}, {state} state", f"alternate_{algorithm}_{build}_{state}",
                       f"alternate_{algorithm}_openssl_{state}", "32-bit openssl, SHA-ext masked, same rounds",
                       f"ratio_alternate_{algorithm}_{build}_{state}")


def print_table(results):
    print(f"Sumbright benchmark: medians of {results.fact('repetitions')} repetitions, MB/s (MB = 10^6 bytes)")
    print(f"file {results.fact('file')}, {results.fact('file_bytes')} bytes, from the page cache; "
          f"build type {results.fact('build_type')}")
    print("ratio = ours / reference, the median of the per-repetition ratios; min = the smallest of them")
    print(f"cpu: {results.fact('cpu')}")
    if "program_sha256" in results.values:
        print(f"program timed: {results.fact('program_bytes')} bytes, SHA-256 {results.fact('program_sha256')}, "
              f"{results.fact('program_shipped')}")
    print()
    print(ROW % ("measurement", "ours", "reference", "reference", "ratio", "min"))
    for row in FILE_ROWS + list(memory_rows()) + list(same_round_rows()):
        print_row(results, *row)
    print()

    # A thread busy for most of the wall time sets the pace.
    for label, prefix in BUSY:
        if results.median(f"{prefix}_wall") is None:
            continue
        wall, worker, helpers = (fixed(results.median(f"{prefix}_{part}"), 0) for part in ("wall", "worker", "helpers"))
        print(f"all three, {label}, per MiB (medians): wall {wall} us, worker busy {worker} us, "
              f"helpers busy {helpers} us together")

    if "vector" in results.fact("tiers").split():
        print("same rounds (native 32-bit, one process): the rounds in each state that the ratios above use, over "
              "the repetitions, and the probe's instructions per cycle (median):")
        for algorithm in ("sha1", "sha256"):
            states = []
            for state in ("slow", "fast"):
                ipc = results.median_text(f"ipc_{algorithm}_{state}")
                states.append(f"{state} {results.total(f'rounds_{algorithm}_{state}')}" + (f" (IPC {ipc})" if ipc else ""))
            print(f"  {algorithm}: {', '.join(states)}")
        print()
        print("instructions per block, native 32-bit build, single-stepped (callgrind, where it runs, in brackets):")
        print("  %-7s %14s %18s %16s   %s" % ("digest", "vector", "vector with BMI2", "32-bit openssl", "ours / openssl"))
        for algorithm in ("sha1", "sha256"):
            plain = results.fact(f"instructions_{algorithm}_vector")
            bmi2 = results.fact(f"instructions_{algorithm}_vector_bmi2")
            theirs = results.fact(f"instructions_{algorithm}_openssl")
            callgrind = results.fact(f"callgrind_{algorithm}_vector")
            print("  %-7s %14s %18s %16s   vector %s, with BMI2 %s"
                  % (algorithm, f"{plain} [{callgrind}]", bmi2 or "none", theirs, ratio_text(plain, theirs),
                     ratio_text(bmi2, theirs) if bmi2 else "none"))
        fused = results.fact("instructions_fused")
        if fused:
            apart = [results.fact(f"instructions_{name}")
                     for name in ("md5", "sha1_sha_extensions", "sha256_sha_extensions")]
            print(f"  fused pass (sha-extensions, all three): {fused}; apart: md5 {apart[0]} + sha1 {apart[1]} + "
                  f"sha256 {apart[2]} = {sum(int(count) for count in apart)}, "
                  f"fused / apart {ratio_text(fused, sum(int(count) for count in apart))}")
        print()

    print(f"SHA block functions: Wine {results.fact('blocks_memory')}, native {results.fact('blocks_native')}; "
          f"the portable rows: Wine {results.fact('blocks_portable')}, native {results.fact('blocks_native_portable')}; "
          f"the vector rows: Wine {results.fact('blocks_vector', 'none')}, "
          f"native {results.fact('blocks_native_vector', 'none')}")
    print(f"digests (ours, openssl and rhash agree): md5 {results.fact('digest_md5')}")
    print(f"                                           sha1 {results.fact('digest_sha1')}")
    print(f"                                           sha256 {results.fact('digest_sha256')}")


def main(argv):
    if len(argv) > 2 or (len(argv) == 2 and argv[1].startswith("-")):
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[1] if len(argv) == 2 else DEFAULT_RESULTS
    try:
        values = read_results(path)
    except OSError as error:
        print(f"bench/table.py: cannot read {path}: {error.strerror}", file=sys.stderr)
        return 1
    print_table(Results(values))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
