"""A small command line over the package, as python3 -m zipfile gives one:

    python3 -m quarlix -l ARCHIVE               list the entries
    python3 -m quarlix -e ARCHIVE FOLDER        extract every entry below FOLDER
    python3 -m quarlix -c ARCHIVE SOURCE...     create ARCHIVE from files and folders
    python3 -m quarlix -t ARCHIVE               test every entry

--demo-key reads and writes with the demo key. A file given to -c is stored
under its own name, a folder's files under the folder's name and their path
below it, as zipfile stores them. Exit codes: 0 done, 1 a damaged entry found
by -t or a failure, 2 a wrong command line.
"""

import argparse
import os
import sys
from typing import List, Optional, Tuple

import quarlix


def _list(path: str, key: bytes) -> int:
    with quarlix.open(path, key=key) as archive:
        print("%-46s %12s %12s" % ("File Name", "Size", "Stored"))
        for entry in archive:
            print("%-46s %12d %12d" % (entry.name, entry.u_size, entry.c_size))
    return 0


def _extract(path: str, folder: str, key: bytes) -> int:
    with quarlix.open(path, key=key) as archive:
        archive.extractall(folder)
    return 0


def _sources(source: str, name: str) -> List[Tuple[str, str]]:
    """The files of source, each with its stored name, in a fixed order."""
    if not os.path.isdir(source):
        return [(source, name)]
    files: List[Tuple[str, str]] = []
    for entry in sorted(os.listdir(source)):
        files += _sources(os.path.join(source, entry), name + "/" + entry)
    return files


def _create(path: str, sources: List[str], key: bytes) -> int:
    with quarlix.create(path, key=key) as writer:
        for source in sources:
            name = os.path.basename(os.path.normpath(source))
            if name in ("", os.curdir, os.pardir):
                name = ""
            for file, stored in _sources(source, name):
                writer.add_file(file, stored.lstrip("/"))
    return 0


def _test(path: str, key: bytes) -> int:
    with quarlix.open(path, key=key) as archive:
        damage = archive.test()
    for name, message in damage:
        print("%s: %s" % (name, message))
    if damage:
        print("%d of the entries are damaged" % len(damage))
        return 1
    print("Done testing")
    return 0


def main(arguments: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m quarlix",
                                     description="A simple command-line interface to quarlix.")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("-l", "--list", metavar="<archive>", help="Show listing of an archive")
    group.add_argument("-e", "--extract", nargs=2, metavar=("<archive>", "<output_dir>"),
                       help="Extract an archive into a folder")
    group.add_argument("-c", "--create", nargs="+", metavar=("<archive>", "<source>"),
                       help="Create an archive from sources")
    group.add_argument("-t", "--test", metavar="<archive>", help="Test every entry of an archive")
    parser.add_argument("--demo-key", action="store_true", help="Use the demo key")
    options = parser.parse_args(arguments)
    key = quarlix.DEMO_KEY if options.demo_key else quarlix.FULL_KEY
    try:
        if options.list is not None:
            return _list(options.list, key)
        if options.extract is not None:
            return _extract(options.extract[0], options.extract[1], key)
        if options.create is not None:
            if len(options.create) < 2:
                parser.error("-c needs an archive and at least one source")
            return _create(options.create[0], options.create[1:], key)
        return _test(options.test, key)
    except (quarlix.Error, OSError) as error:
        print(str(error), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
