#!/usr/bin/env python3
"""Runs each test program of a build tree in one process, its tests shuffled.

    scripts/run-shuffled.py BUILD_DIR [--tests all|quick|waits] [--repeat R]
                            [--jobs J] [--waits-jobs W] [--shard-seconds S]
                            [--costs-from OTHER_BUILD_DIR] [--skip PROGRAM ...]

CTest runs each test in a process of its own and cannot see a test that
passes only alone, or only after another one: here the tests of a program
share one process in a random order (--gtest_shuffle), repeated R times
(default 3), so such a test fails. Each program runs the tests CTest knows
of it, but those labelled "slow" (minutes of real time each).

Programs whose tests carry the CTest label "waits" (real processes, the
real clock) run once, after the others, W at a time (default 8): they
mostly sleep. The others run J at a time (default twice the cores).
--tests quick runs only the others, --tests waits only those that wait.

A long program is split into shards, each a process of its own with its
tests shuffled, by the times CTest last recorded
(Testing/Temporary/CTestCostData.txt, of another tree with --costs-from):
a program that does not wait into shards of about S seconds (default 60),
the waiting ones into W shards between them, each test going to the shard
with the least time so far, the longest first. Without recorded times every
program is one shard.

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
    """CTest's tests: name -> (program, GoogleTest name, labels)."""
    listing = subprocess.run(["ctest", "--test-dir", str(build), "--show-only=json-v1"],
                             check=True, capture_output=True, text=True, errors="replace").stdout
    tests = {}
    for test in json.loads(listing).get("tests", []):
        command = test.get("command") or []
        filters = [arg.split("=", 1)[1] for arg in command if arg.startswith("--gtest_filter=")]
        if not command or not filters:
            continue
        labels = []
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                labels = prop.get("value") or []
        tests[test["name"]] = (pathlib.Path(command[0]), filters[0], labels)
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
            name, _, seconds = line.rpartition(" ")
            name = name.rpartition(" ")[0]
            if name:
                costs[name] = float(seconds)
    except (OSError, ValueError):
        pass
    return costs


class Run:
    """One process: a program, or one shard of it."""

    def __init__(self, program, tests, repeat, shard, shards, logs):
        self.program, self.tests, self.repeat = program, tests, repeat
        self.shard, self.shards = shard, shards
        suffix = f".{shard}" if shards > 1 else ""
        self.log = logs / f"{program.name}{suffix}.log"
        self.code, self.seconds = None, 0

    @property
    def title(self):
        part = f" shard {self.shard + 1}/{self.shards}" if self.shards > 1 else ""
        return f"{self.program.name}{part}"

    def __call__(self, bin_dir):
        env = dict(os.environ, HX5_BIN_DIR=str(bin_dir))
        command = [str(self.program), "--gtest_shuffle", f"--gtest_repeat={self.repeat}",
                   "--gtest_random_seed=0", "--gtest_filter=" + ":".join(self.tests)]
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


def programs_of(build, costs, skip):
    """Program -> its tests with their recorded seconds, and whether they wait."""
    programs = {}
    for name, (program, gtest_name, labels) in ctest_tests(build).items():
        if program.name in skip or not program.exists() or "slow" in labels:
            continue
        entry = programs.setdefault(program, {"tests": [], "waits": False, "seconds": 0.0})
        entry["tests"].append((costs.get(name, 0.0), gtest_name))
        entry["waits"] |= "waits" in labels
        entry["seconds"] += costs.get(name, 0.0)
    return programs


def split(tests, shards):
    """The tests in shards of about equal time: each, the longest first, to
    the shard with the least so far."""
    loads = [[0.0, []] for _ in range(shards)]
    for seconds, name in sorted(tests, reverse=True):
        lightest = min(loads, key=lambda load: load[0])
        lightest[0] += seconds
        lightest[1].append(name)
    return loads


def plan(programs, waiting, repeat, shards_for, logs):
    """The runs of the programs that wait (or not), the longest first."""
    runs = []
    for program, entry in programs.items():
        if entry["waits"] != waiting:
            continue
        times = 1 if waiting else repeat
        shards = min(len(entry["tests"]), shards_for(entry["seconds"] * times))
        runs += [(seconds, Run(program, tests, times, k, shards, logs))
                 for k, (seconds, tests) in enumerate(split(entry["tests"], shards))]
    runs.sort(key=lambda item: -item[0])
    return [run for _, run in runs]


def run_all(runs, jobs, bin_dir):
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(lambda run: run(bin_dir), runs))


def report(run):
    if run.code == 0:
        print(f"shuffled: {run.title} passed ({run.seconds} s)")
        return True
    text = run.log.read_text(errors="replace")
    seed = re.search(r"with a seed of (\d+)", text)
    print(f"shuffled: {run.title} FAILED with exit code {run.code} ({run.seconds} s); rerun with "
          f"{run.program.name} --gtest_shuffle --gtest_repeat={run.repeat} "
          f"--gtest_random_seed={seed.group(1) if seed else '?'} and the filter at the top of {run.log}")
    lines = text.splitlines()
    shown = set()
    for i, line in enumerate(lines):
        if re.search(r"Failure$|FAILED|runtime error|ERROR: (Address|Leak)Sanitizer|no end after", line):
            shown.update(range(max(0, i - 3), min(len(lines), i + 31)))
    for i in sorted(shown)[:400]:
        print(lines[i])
    return False


def main():
    cores = len(os.sched_getaffinity(0))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--tests", choices=["all", "quick", "waits"], default="all")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=2 * cores)
    parser.add_argument("--waits-jobs", type=int, default=8)
    parser.add_argument("--shard-seconds", type=float, default=60)
    parser.add_argument("--costs-from", type=pathlib.Path)
    parser.add_argument("--skip", nargs="*", default=[])
    args = parser.parse_args()

    build = args.build.resolve()
    logs = build / "shuffled" / args.tests
    shutil.rmtree(logs, ignore_errors=True)
    logs.mkdir(parents=True)
    costs = recorded_costs((args.costs_from or args.build).resolve())
    programs = programs_of(build, costs, set(args.skip))
    started = time.monotonic()
    done = []
    if args.tests in ("all", "quick"):
        runs = plan(programs, False, args.repeat, lambda seconds: max(1, math.ceil(seconds / args.shard_seconds)),
                    logs)
        done += run_all(runs, args.jobs, build / "bin")
        print(f"shuffled: programs that do not wait done after {round(time.monotonic() - started)} s")
    if args.tests in ("all", "waits"):
        waiting = sum(entry["seconds"] for entry in programs.values() if entry["waits"])
        runs = plan(programs, True, 1,
                    lambda seconds: max(1, math.ceil(args.waits_jobs * seconds / waiting)) if waiting else 1, logs)
        done += run_all(runs, args.waits_jobs, build / "bin")
    results = [report(run) for run in done]
    print(f"shuffled runs of {build} ({args.tests}) took {round(time.monotonic() - started)} s")
    print(f"shuffled: {results.count(True)} passed, {results.count(False)} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
