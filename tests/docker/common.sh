# shellcheck shell=bash disable=SC2034
# Shared by setup.sh and teardown.sh: where the test daemon keeps its state.
DOCKERD_STATE=${DORVY_TEST_DOCKER_STATE:-/var/lib/dorvy-test-docker}
DOCKERD_DATA_ROOT=$DOCKERD_STATE/data
DOCKERD_LOG=$DOCKERD_STATE/dockerd.log
DOCKERD_PIDFILE=/run/dorvy-test-dockerd.pid
# Nothing listens on the discard port of loopback.
DEAD_PROXY=http://127.0.0.1:9
