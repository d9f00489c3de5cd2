#!/usr/bin/env python3
"""Runs the standards-library corpus through Python's packaging (python3-packaging) and through
packaging_bench in the same run, and prints the time per corpus pass and the ratios.

usage: packaging_compare.py PATH/TO/packaging_bench [corpus]
"""

import json
import os
import subprocess
import sys
import timeit

from packaging.markers import Marker
from packaging.requirements import Requirement
from packaging.version import Version

HERE = os.path.dirname(os.path.abspath(__file__))

# The same environment as packaging_bench.cpp.
ENVIRONMENT = {
    "implementation_name": "cpython", "implementation_version": "3.11.2", "os_name": "posix",
    "platform_machine": "x86_64", "platform_release": "6.1.0-18-amd64",
    "platform_system": "Linux", "platform_version": "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1",
    "python_full_version": "3.11.2", "platform_python_implementation": "CPython",
    "python_version": "3.11", "sys_platform": "linux", "extra": "test",
}


def read_corpus(path):
    corpus = {"V": [], "R": [], "M": []}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if len(line) > 2 and line[1] == " " and line[0] in corpus:
                corpus[line[0]].append(line[2:])
    return corpus


def best_seconds(fn, min_time=0.5):
    """Seconds per call: the best of five rounds, each running about min_time / 5 or more."""
    timer = timeit.Timer(fn)
    number = 1
    while timer.timeit(number) < min_time / 5:
        number *= 2
    return min(timer.repeat(repeat=5, number=number)) / number


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    binary = sys.argv[1]
    corpus_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "packaging_corpus.txt")
    corpus = read_corpus(corpus_path)
    markers = [Marker(m) for m in corpus["M"]]

    python = {
        "BM_ParseAndSortVersions": best_seconds(lambda: sorted(Version(v) for v in corpus["V"])),
        "BM_ParseRequirements": best_seconds(lambda: [Requirement(r) for r in corpus["R"]]),
        "BM_EvaluateMarkers": best_seconds(lambda: [m.evaluate(ENVIRONMENT) for m in markers]),
    }

    env = dict(os.environ, DORVY_BENCH_CORPUS=corpus_path)
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_min_time=0.1",
                          "--benchmark_repetitions=5"],
                         capture_output=True, text=True, check=True, env=env).stdout
    # The best of five rounds, as on the Python side.
    ours = {}
    for bench in json.loads(out)["benchmarks"]:
        if bench.get("run_type") == "iteration":
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[bench["time_unit"]]
            seconds = bench["real_time"] * scale
            name = bench["run_name"]
            ours[name] = min(ours.get(name, seconds), seconds)

    sizes = {"BM_ParseAndSortVersions": len(corpus["V"]), "BM_ParseRequirements": len(corpus["R"]),
             "BM_EvaluateMarkers": len(markers)}
    print(f"{'benchmark':26} {'items':>6} {'python':>12} {'dorvy':>12} {'ratio':>8}")
    worst = None
    for name, seconds in python.items():
        ratio = seconds / ours[name]
        worst = ratio if worst is None else min(worst, ratio)
        print(f"{name:26} {sizes[name]:6} {seconds * 1e3:9.3f} ms {ours[name] * 1e3:9.3f} ms "
              f"{ratio:7.1f}x")
    print(f"lowest ratio: {worst:.1f}x (goal: 50x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
