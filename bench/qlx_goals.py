#!/usr/bin/env python3
"""Measures the goals of qlx on archives it writes itself.

    python3 bench/qlx_goals.py QLX [WORK_DIR]

QLX is the built qlx (build/qlx); WORK_DIR defaults to /tmp/qlx-bench. Two
archives are written there once (plain entries, type 0: what is measured is
what qlx reads, not how it decodes):

  one.qlx    20,000 entries of 10,485 random bytes (200 MiB) in 100 folders
  many.qlx   100,000 entries of 0 to 32 bytes in 1,000 folders

and then, each the median of several runs:

  - the bytes `qlx extract one.qlx dir042/file04242.bin -C out` reads from
    the archive (every read and pread64 on its descriptor, counted with
    strace), beside the header, the directory and the entry;
  - its wall time, less that of `qlx --version` (the process's start);
  - the wall time of `qlx list --json many.qlx > /dev/null`;
  - `qlx test large.qlx` beside `quarlix -d large.qlx` (into an empty
    folder), large.qlx made by `qlx create` of 16 files of 8 MiB, half
    text-like and half random: wall time, CPU time and their ratio.
"""

import os
import random
import re
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

MAGIC = b"Refractor2 FinkelArchive 1.0".ljust(32, b"\0")


def write_archive(path, entries):
    """A type 0 archive of (name, bytes) entries, as quarlix lays one out."""
    directory = bytearray()
    with open(path + ".part", "wb") as out:
        out.write(MAGIC + struct.pack("<II", 0, 0))
        offset = 40
        for name, data in entries:
            padded = data + b"\0" * (-len(data) % 8)
            out.write(padded)
            encoded = name.encode()
            directory += struct.pack("<I", len(encoded)) + encoded
            directory += struct.pack("<IIII", len(data), len(data), offset, 1) + b"\0" * 8
            offset += len(padded)
        out.write(struct.pack("<I", len(entries)) + directory + b"\0" * 4)
        out.seek(32)
        out.write(struct.pack("<I", offset))
    os.replace(path + ".part", path)
    return 40, offset, 4 + len(directory) + 4


def one_archive(work):
    path = os.path.join(work, "one.qlx")
    rng = random.Random(42)
    entries = [(f"dir{i // 200:03d}/file{i:05d}.bin", rng.randbytes(10485)) for i in range(20000)]
    layout = write_archive(path, entries)
    return path, layout


def many_archive(work):
    path = os.path.join(work, "many.qlx")
    rng = random.Random(7)
    entries = [(f"d{i // 100:03d}/f{i:06d}.txt", rng.randbytes(rng.randrange(33)))
               for i in range(100000)]
    write_archive(path, entries)
    return path


def large_archive(work, qlx):
    path = os.path.join(work, "large.qlx")
    if os.path.exists(path):
        return path
    tree = os.path.join(work, "large")
    os.makedirs(tree, exist_ok=True)
    rng = random.Random(3)
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randrange(2, 9)))
             for _ in range(2000)]
    for i in range(16):
        text = b" ".join(rng.choices(words, k=800000))[: 4 << 20]
        with open(os.path.join(tree, f"file{i:02d}.dat"), "wb") as out:
            out.write(text + rng.randbytes(4 << 20))
    subprocess.run([qlx, "create", path, "-C", work, "large", "-q"], check=True)
    return path


def median_seconds(command, runs, stdout=subprocess.DEVNULL):
    """The median wall time and CPU time (user + system) of runs of command."""
    walls = []
    cpus = []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=stdout)
        walls.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return statistics.median(walls), statistics.median(cpus)


def bytes_read(command, archive):
    """The bytes command reads from archive, by strace."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as log:
        subprocess.run(["strace", "-f", "-qq", "-o", log.name, "-e", "trace=openat,read,pread64"]
                       + command, check=True, stdout=subprocess.DEVNULL)
        fds = set()
        total = 0
        calls = 0
        for line in open(log.name):
            opened = re.search(r'openat\(.*"' + re.escape(archive) + r'".*\) = (\d+)', line)
            if opened:
                fds.add(opened.group(1))
                continue
            read = re.search(r"\b(?:read|pread64)\((\d+),.*\) = (\d+)", line)
            if read and read.group(1) in fds:
                total += int(read.group(2))
                calls += 1
        return total, calls


def main():
    qlx = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else "/tmp/qlx-bench"
    os.makedirs(work, exist_ok=True)
    one, (header, directory_offset, directory_size) = one_archive(work)
    many = many_archive(work)
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)

    name = "dir021/file04242.bin"
    extract = [qlx, "extract", one, name, "-C", out]
    total, calls = bytes_read(extract, one)
    print(f"archive: {os.path.getsize(one)} bytes, header {header}, directory {directory_size}, "
          f"entry 10485 (stored 10488)")
    print(f"qlx extract one.qlx {name}: {total} bytes read in {calls} calls "
          f"(header + directory + entry = {header + directory_size + 10488})")
    start, start_cpu = median_seconds([qlx, "--version"], 21)
    whole, whole_cpu = median_seconds(extract, 21)
    print(f"qlx extract one.qlx {name}: {whole * 1000:.1f} ms ({whole_cpu * 1000:.1f} ms CPU), "
          f"qlx --version {start * 1000:.1f} ms ({start_cpu * 1000:.1f} ms CPU), beyond start "
          f"{(whole - start) * 1000:.1f} ms ({(whole_cpu - start_cpu) * 1000:.1f} ms CPU) "
          f"(medians of 21)")
    listing, listing_cpu = median_seconds([qlx, "list", "--json", many], 7)
    print(f"qlx list --json many.qlx (100,000 entries): {listing * 1000:.0f} ms "
          f"({listing_cpu * 1000:.0f} ms CPU) (medians of 7)")

    large = large_archive(work, qlx)
    quarlix = os.path.join(os.path.dirname(qlx), "quarlix")
    test, test_cpu = median_seconds([qlx, "test", large, "-q"], 5)
    print(f"qlx test large.qlx: {test * 1000:.0f} ms wall, {test_cpu * 1000:.0f} ms CPU, "
          f"CPU / wall {test_cpu / test:.2f} (medians of 5)")
    extracted = os.path.join(work, "extracted")
    walls = []
    cpus = []
    for _ in range(5):
        shutil.rmtree(extracted, ignore_errors=True)
        os.makedirs(extracted)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run([quarlix, "-d", large], check=True, cwd=extracted,
                       stdout=subprocess.DEVNULL)
        walls.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    wall, cpu = statistics.median(walls), statistics.median(cpus)
    print(f"quarlix -d large.qlx: {wall * 1000:.0f} ms wall, {cpu * 1000:.0f} ms CPU, "
          f"CPU / wall {cpu / wall:.2f} (medians of 5); qlx test takes {test / wall:.2f}x its wall")


if __name__ == "__main__":
    main()
