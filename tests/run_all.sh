#!/usr/bin/env bash
# Runs every test: configures and builds with warnings as errors, starts the local Docker
# engine that the container tests use, runs CTest (unit and end-to-end), stops the engine.
set -euo pipefail
cd "$(dirname "$0")/.."

engine_started=0
if [ -f tests/docker/setup.sh ]; then
  if bash tests/docker/setup.sh; then
    engine_started=1
  else
    echo "run_all: the local Docker engine could not be prepared; container tests will skip" >&2
  fi
fi
stop_engine() {
  if [ "$engine_started" = 1 ] && [ -f tests/docker/teardown.sh ]; then
    bash tests/docker/teardown.sh || true
  fi
}
trap stop_engine EXIT

cmake --workflow --preset ci
