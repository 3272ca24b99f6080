#!/usr/bin/env python3
"""Times a lookup by name (Archive.getinfo, which asks quarlix_find) in an
archive of 2,000 entries and in one of 60,000, to show whether a lookup grows
with the entry count.

    QUARLIX_LIBRARY=build/libquarlix.so.1 PYTHONPATH=python \\
        bench/name_lookup.py [WORK_DIR]

Each archive holds that many one-byte entries; the name looked up is the last
one's, 2,000 times, and the figure is the median of five such runs, per lookup.
"""
import os
import statistics
import sys
import tempfile
import time

import quarlix

LOOKUPS = 2000
RUNS = 5


def make(path, count):
    with quarlix.create(path) as writer:
        for index in range(count):
            writer.add_bytes(b"x", "folder%03d/file%06d.txt" % (index % 100, index))
    return "folder%03d/file%06d.txt" % ((count - 1) % 100, count - 1)


def time_lookups(path, name):
    runs = []
    with quarlix.open(path) as archive:
        for _ in range(RUNS):
            start = time.perf_counter()
            for _ in range(LOOKUPS):
                archive.getinfo(name)
            runs.append((time.perf_counter() - start) / LOOKUPS)
    return statistics.median(runs)


def main():
    work = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="quarlix-lookup-")
    figures = {}
    for count in (2000, 60000):
        path = os.path.join(work, "entries-%d.qlx" % count)
        name = make(path, count)
        figures[count] = time_lookups(path, name)
        print("%6d entries: %8.2f us per getinfo" % (count, figures[count] * 1e6))
    print("60,000 / 2,000: %.1fx" % (figures[60000] / figures[2000]))


if __name__ == "__main__":
    main()
