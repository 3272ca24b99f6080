"""Files and archive directories for the Python-driven tests (the mount's,
the web page's)."""
import os
import random
import struct


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def pattern(size, seed):
    """size bytes that compress a little but not to nothing."""
    rng = random.Random(seed)
    words = [bytes(rng.randrange(256) for _ in range(rng.randrange(4, 40))) for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words)
    return bytes(out[:size])


def directory_records(archive):
    """(name, where its fields begin: CSize, USize, DataOffset, ...) for each
    entry of the directory of the archive's bytes."""
    (directory,) = struct.unpack_from("<I", archive, 32)
    (count,) = struct.unpack_from("<I", archive, directory)
    at = directory + 4
    for _ in range(count):
        (length,) = struct.unpack_from("<I", archive, at)
        yield archive[at + 4 : at + 4 + length].decode(), at + 4 + length
        at += 4 + length + 16 + 8


def entry_offsets(archive):
    """{name: (CSize, DataOffset)} of the directory of the archive's bytes."""
    found = {}
    for name, fields in directory_records(archive):
        c_size, _, offset, _ = struct.unpack_from("<IIII", archive, fields)
        found[name] = (c_size, offset)
    return found
