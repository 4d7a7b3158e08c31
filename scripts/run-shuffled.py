#!/usr/bin/env python3
"""Runs each test program of a build tree in one process, its tests shuffled.

    scripts/run-shuffled.py BUILD_DIR [--repeat R] [--jobs J] [--waits-jobs W]
                            [--shard-seconds S] [--costs-from OTHER_BUILD_DIR]
                            [--skip PROGRAM ...]

CTest runs each test in a process of its own and cannot see a test that
passes only alone, or only after another one: here the tests of a program
share one process in a random order (--gtest_shuffle), repeated R times
(default 3), so such a test fails. Programs whose tests carry the CTest
label "waits" (real processes, the real clock) run once, after the others,
W at a time (default 8): they mostly sleep. The others run J at a time
(default twice the cores).

A long program is split into shards (GoogleTest's GTEST_TOTAL_SHARDS), each
a process of its own with its tests shuffled, so that none runs for more
than about S seconds (default 120) by the times CTest last recorded
(Testing/Temporary/CTestCostData.txt, of another tree with --costs-from);
without them every program is one shard. Tests named Slow* (minutes of real time each) are left out.

Each process's output goes to BUILD_DIR/shuffled/NAME[.K].log; a failing
one's failures are printed with the seed that reproduces its order. Exits
non-zero when any failed.
"""
import argparse
import concurrent.futures
import json
import math
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

TIME_LIMIT = 2400  # seconds a process may run before it counts as hung


def ctest_tests(build):
    """CTest's tests: name -> (program, labels)."""
    listing = subprocess.run(["ctest", "--test-dir", str(build), "--show-only=json-v1"],
                             check=True, capture_output=True, text=True, errors="replace").stdout
    tests = {}
    for test in json.loads(listing).get("tests", []):
        command = test.get("command") or []
        if not command:
            continue
        labels = []
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                labels = prop.get("value") or []
        tests[test["name"]] = (pathlib.Path(command[0]), labels)
    return tests


def recorded_costs(build):
    """Seconds per test from CTest's last runs; empty when there were none."""
    costs = {}
    path = build / "Testing" / "Temporary" / "CTestCostData.txt"
    try:
        for line in path.read_text(errors="replace").splitlines():
            if line.startswith("---"):
                break
            # "NAME RUNS SECONDS"; a parameterised test's name may hold blanks.
            name, _, rest = line.rpartition(" ")
            name = name.rpartition(" ")[0]
            if name:
                costs[name] = float(rest)
    except (OSError, ValueError):
        pass
    return costs


class Run:
    """One process: a program, or one shard of it."""

    def __init__(self, program, waits, repeat, shard, shards, logs):
        self.program, self.waits, self.repeat = program, waits, repeat
        self.shard, self.shards = shard, shards
        suffix = f".{shard}" if shards > 1 else ""
        self.log = logs / f"{program.name}{suffix}.log"
        self.code, self.seconds = None, 0

    @property
    def title(self):
        part = f" shard {self.shard + 1}/{self.shards}" if self.shards > 1 else ""
        return f"{self.program.name}{part}"

    def __call__(self, bin_dir):
        env = dict(os.environ, HX5_BIN_DIR=str(bin_dir),
                   GTEST_TOTAL_SHARDS=str(self.shards), GTEST_SHARD_INDEX=str(self.shard))
        command = [str(self.program), "--gtest_shuffle", f"--gtest_repeat={self.repeat}",
                   "--gtest_random_seed=0", "--gtest_filter=-*.Slow*"]
        started = time.monotonic()
        with open(self.log, "w") as out:
            try:
                self.code = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, env=env,
                                           timeout=TIME_LIMIT).returncode
            except subprocess.TimeoutExpired:
                out.write(f"\nrun-shuffled: no end after {TIME_LIMIT} s\n")
                self.code = 124
        self.seconds = round(time.monotonic() - started)
        return self


def plan(build, costs_from, repeat, shard_seconds, skip):
    tests = ctest_tests(build)
    costs = recorded_costs(costs_from)
    programs = {}
    for name, (program, labels) in tests.items():
        if program.name in skip or not program.exists():
            continue
        entry = programs.setdefault(program, {"waits": False, "seconds": 0.0})
        entry["waits"] |= "waits" in labels
        if ".Slow" not in name:
            entry["seconds"] += costs.get(name, 0.0)
    runs = []
    for program, entry in programs.items():
        times = 1 if entry["waits"] else repeat
        shards = max(1, math.ceil(entry["seconds"] * times / shard_seconds))
        runs += [Run(program, entry["waits"], times, k, shards, build / "shuffled") for k in range(shards)]
        entry["expected"] = entry["seconds"] * times / shards
    # The longest first, so that the last to start are short.
    runs.sort(key=lambda run: -programs[run.program]["expected"])
    return runs


def run_all(runs, jobs, bin_dir):
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(lambda run: run(bin_dir), runs))


def report(run):
    if run.code == 0:
        print(f"shuffled: {run.title} passed ({run.seconds} s)")
        return True
    text = run.log.read_text(errors="replace")
    seed = re.search(r"with a seed of (\d+)", text)
    shard = f"GTEST_TOTAL_SHARDS={run.shards} GTEST_SHARD_INDEX={run.shard} " if run.shards > 1 else ""
    print(f"shuffled: {run.title} FAILED with exit code {run.code} ({run.seconds} s); rerun with "
          f"{shard}{run.program.name} --gtest_shuffle --gtest_repeat={run.repeat} "
          f"--gtest_random_seed={seed.group(1) if seed else '?'}")
    lines = text.splitlines()
    shown = set()
    for i, line in enumerate(lines):
        if re.search(r"Failure$|FAILED|runtime error|ERROR: (Address|Leak)Sanitizer|no end after", line):
            shown.update(range(max(0, i - 3), min(len(lines), i + 31)))
    for i in sorted(shown)[:400]:
        print(lines[i])
    return False


def main():
    cores = os.cpu_count() or 2
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=2 * cores)
    parser.add_argument("--waits-jobs", type=int, default=8)
    parser.add_argument("--shard-seconds", type=float, default=120)
    parser.add_argument("--costs-from", type=pathlib.Path)
    parser.add_argument("--skip", nargs="*", default=[])
    args = parser.parse_args()

    build = args.build.resolve()
    logs = build / "shuffled"
    shutil.rmtree(logs, ignore_errors=True)
    logs.mkdir(parents=True)
    started = time.monotonic()
    costs_from = (args.costs_from or args.build).resolve()
    runs = plan(build, costs_from, args.repeat, args.shard_seconds, set(args.skip))
    done = run_all([r for r in runs if not r.waits], args.jobs, build / "bin")
    print(f"shuffled: programs that do not wait done after {round(time.monotonic() - started)} s")
    done += run_all([r for r in runs if r.waits], args.waits_jobs, build / "bin")
    results = [report(run) for run in done]
    print(f"shuffled runs of {build} took {round(time.monotonic() - started)} s")
    print(f"shuffled: {results.count(True)} passed, {results.count(False)} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
