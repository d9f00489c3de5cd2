#!/bin/bash
# Stops the daemon that tests/docker/setup.sh started, by the process id it recorded; an
# engine that setup.sh found already running is left alone. Images and data stay for reuse.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/common.sh"

[[ -f $DOCKERD_PIDFILE ]] || exit 0
pid=$(cat "$DOCKERD_PIDFILE")
if [[ ! $pid =~ ^[0-9]+$ ]]; then
  echo "docker-teardown: $DOCKERD_PIDFILE holds no process id" >&2
  exit 1
fi
if ! kill -0 "$pid" 2>/dev/null; then
  rm -f "$DOCKERD_PIDFILE"
  exit 0
fi
# Only ever the recorded dockerd: a reused pid must not take another process down.
if [[ $(cat "/proc/$pid/comm" 2>/dev/null) != dockerd ]]; then
  echo "docker-teardown: process $pid is not dockerd; leaving it" >&2
  rm -f "$DOCKERD_PIDFILE"
  exit 1
fi
kill -TERM "$pid"
gone() { ! kill -0 "$pid" 2>/dev/null || [[ $(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) == Z ]]; }
for ((i = 0; i < 150; i++)); do
  gone && { rm -f "$DOCKERD_PIDFILE"; exit 0; }
  sleep 0.2
done
echo "docker-teardown: dockerd $pid did not stop within 30 s; killing it" >&2
kill -KILL "$pid"
rm -f "$DOCKERD_PIDFILE"
