#!/usr/bin/env bash
# Start-up time of the quick commands against /bin/true: runs `dorvy --version` and
# `dorvy config-diff` on a fresh `init` project, each alternated with /bin/true so both see the
# same machine load, and prints the median time of each and the ratio of the medians.
#
# usage: bench/startup.sh [PATH/TO/dorvy] [RUNS]   (default: build/default/dorvy, 300 runs)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dorvy="$(realpath "${1:-$here/../build/default/dorvy}")"
runs="${2:-300}"

project="$(mktemp -d)"
trap 'rm -rf "$project"' EXIT
"$dorvy" -C "$project" init --name demo --description "A demo" --author-name Ada \
  --author-email ada@example.com >/dev/null

python3 - "$dorvy" "$project" "$runs" <<'EOF'
import os
import statistics
import sys
import time

dorvy, project, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
devnull = os.open(os.devnull, os.O_WRONLY)


def once(argv):
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                       (os.POSIX_SPAWN_DUP2, devnull, 2)])
    os.waitpid(pid, 0)
    return time.perf_counter_ns() - start


for name, argv in (("--version", [dorvy, "--version"]),
                   ("config-diff", [dorvy, "-C", project, "config-diff"])):
    ours, base = [], []
    for _ in range(runs):
        ours.append(once(argv))
        base.append(once(["/bin/true"]))
    a, b = statistics.median(ours), statistics.median(base)
    print(f"dorvy {name:12} median {a / 1e3:8.1f} us   /bin/true {b / 1e3:8.1f} us   "
          f"ratio {a / b:.2f}x")
EOF
