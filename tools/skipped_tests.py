#!/usr/bin/env python3
"""Prints each test that ctest skipped, with the reason the test gave: the
message of a skipped Google Test case, or else the last line the test
printed. ctest shows no output of a skipped test itself.
  tools/skipped_tests.py JUNIT_FILE   (written by ctest --output-junit)
"""
import sys
import xml.etree.ElementTree as ElementTree


def reason(output):
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    # A Google Test case: "file:line: Skipped", then its message.
    for at, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for following in lines[at + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                message.append(following)
            return " ".join(message) or "(no reason given)"
    return lines[-1] if lines else "(no reason given)"


def main():
    try:
        cases = ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        print("== skipped tests: cannot read %s: %s" % (sys.argv[1], error))
        return
    skipped = [(case.get("name"), reason(case.findtext("system-out") or ""))
               for case in cases if case.find("skipped") is not None]
    if skipped:
        print("== skipped tests, and why:")
        for name, why in skipped:
            print("  %s: %s" % (name, why))


if __name__ == "__main__":
    main()
