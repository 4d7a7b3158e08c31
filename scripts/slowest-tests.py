#!/usr/bin/env python3
"""Prints the slowest tests of CTest's runs with their times.

    scripts/slowest-tests.py [--count N] RESULTS.xml...

Reads the JUnit XML that scripts/run-tests.sh has CTest write and prints
the N slowest tests (default 10), slowest first, with their run and
status. A file that is missing or unreadable is named and skipped.
"""
import argparse
import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def read_cases(path):
    cases = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        status = case.get("status") or ("failed" if case.find("failure") is not None else "run")
        try:
            seconds = float(case.get("time", "0"))
        except ValueError:
            seconds = 0.0
        cases.append((seconds, case.get("name", "?"), path.stem, status))
    return cases


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=10)
    parser.add_argument("results", nargs="+", type=pathlib.Path)
    args = parser.parse_args()

    cases = []
    for path in args.results:
        try:
            cases.extend(read_cases(path))
        except (OSError, ElementTree.ParseError) as error:
            print(f"slowest tests: {path} not read: {error}", file=sys.stderr)
    cases.sort(reverse=True)
    print(f"The {min(args.count, len(cases))} slowest of {len(cases)} tests:")
    for seconds, name, run, status in cases[: args.count]:
        print(f"{seconds:9.1f} s  {name}  ({run}, {status})")


if __name__ == "__main__":
    main()
