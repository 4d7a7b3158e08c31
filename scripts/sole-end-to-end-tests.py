#!/usr/bin/env python3
"""Finds the end-to-end tests that are the sole tests of some of the product.

    scripts/sole-end-to-end-tests.py [--build DIR] [--jobs N]

The sanitized tree of CI runs the unit and component tests, and of the
end-to-end tests only those that alone run some lines of the product: no
unit or component test runs them, nor any other end-to-end test. This
script finds them. It builds a coverage tree (default build-coverage),
runs every unit and component test program once and every end-to-end test
alone, each with gcov's data in a folder of its own (GCOV_PREFIX; the
programs a test starts write there too), and prints the CMake list that
belongs in tests/CMakeLists.txt (HX5_SOLE_END_TO_END_TESTS), each test
with the number of lines only it runs. Product lines are those of
platform/, common/, alertlib/, agent/, console/ and the tools hx5data, upsprobe and
hx5sysinfo. The end-to-end tests need root (network namespaces).
"""
import argparse
import collections
import concurrent.futures
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
PRODUCT = re.compile("^" + re.escape(str(ROOT)) + r"/(platform|common|alertlib|agent|console|tools/(hx5data|upsprobe|hx5sysinfo))/")


def build_tree(build):
    flags = ["-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS=--coverage",
             "-DCMAKE_EXE_LINKER_FLAGS=--coverage", "-DCMAKE_SHARED_LINKER_FLAGS=--coverage"]
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", *flags], check=True)
    subprocess.run(["cmake", "--build", str(build)], check=True)


def ctest_tests(build):
    """(program, GoogleTest name, labels) of every test but the slow ones."""
    listing = subprocess.run(["ctest", "--test-dir", str(build), "--show-only=json-v1"],
                             check=True, capture_output=True, text=True, errors="replace").stdout
    tests = []
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        filters = [arg.split("=", 1)[1] for arg in command if arg.startswith("--gtest_filter=")]
        labels = next((p.get("value") or [] for p in test.get("properties", []) if p.get("name") == "LABELS"), [])
        if command and filters and "slow" not in labels:
            tests.append((command[0], filters[0], labels))
    return tests


def run(build, prefix, program, test_filter):
    env = dict(os.environ, GCOV_PREFIX=str(prefix), HX5_BIN_DIR=str(build / "bin"))
    with open(prefix.with_suffix(".log"), "w") as log:
        code = subprocess.run([program, "--gtest_filter=" + test_filter], env=env, stdout=log,
                              stderr=subprocess.STDOUT, timeout=1800).returncode
    if code != 0:
        print(f"sole tests: {test_filter[:80]} failed (exit code {code}); its lines count all the same",
              file=sys.stderr)


def covered_lines(build, prefix):
    """Product lines that the runs under prefix executed."""
    lines = set()
    for gcda in prefix.rglob("*.gcda"):
        original = pathlib.Path("/" + str(gcda.relative_to(prefix)))
        notes = gcda.with_suffix(".gcno")
        if not notes.exists():
            shutil.copy(original.with_suffix(".gcno"), notes)
        output = subprocess.run(["gcov", "--json-format", "--stdout", str(gcda)], cwd=prefix, capture_output=True,
                                text=True, errors="replace").stdout
        for chunk in output.splitlines():
            if not chunk.strip().startswith("{"):
                continue
            for source in json.loads(chunk)["files"]:
                if PRODUCT.match(source["file"]):
                    lines.update((source["file"], line["line_number"]) for line in source["lines"] if line["count"])
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build-coverage")
    parser.add_argument("--jobs", type=int, default=8)
    args = parser.parse_args()
    build = args.build.resolve()
    build_tree(build)
    runs = build / "coverage-runs"
    shutil.rmtree(runs, ignore_errors=True)
    runs.mkdir()

    tests = ctest_tests(build)
    unit = collections.defaultdict(list)
    end_to_end = []
    for program, name, labels in tests:
        if "waits" in labels:
            end_to_end.append((program, name))
        else:
            unit[program].append(name)
    jobs = [(runs / f"unit-{pathlib.Path(p).name}", p, ":".join(names)) for p, names in unit.items()]
    jobs += [(runs / f"e2e-{i}", p, name) for i, (p, name) in enumerate(end_to_end)]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(lambda job: run(build, *job), jobs))
        lines = dict(zip([job[0] for job in jobs], pool.map(lambda job: covered_lines(build, job[0]), jobs)))

    by_unit = set().union(*(lines[job[0]] for job in jobs if job[0].name.startswith("unit-")))
    by_test = {name: lines[runs / f"e2e-{i}"] - by_unit for i, (_, name) in enumerate(end_to_end)}
    runners = collections.Counter(line for covered in by_test.values() for line in covered)
    sole = {name: sum(1 for line in covered if runners[line] == 1) for name, covered in by_test.items()}
    print("set(HX5_SOLE_END_TO_END_TESTS")
    for name in sorted(name for name, count in sole.items() if count):
        print(f"  {name}  # {sole[name]} lines")
    print(")")


if __name__ == "__main__":
    main()
