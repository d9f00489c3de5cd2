#!/bin/bash
# Prepares a local Docker engine for the real-container end-to-end tests
# (tests/e2e/test_docker_real.py): starts a daemon that cannot reach any network and builds,
# from Debian, the two images dorvy runs, under the exact references dorvy uses.
#
#   [BUILD_IMAGE_REGISTRY=host] tests/docker/setup.sh
#
# The build image's registry host is BUILD_IMAGE_REGISTRY from the environment, as a build
# configured with -DBUILD_IMAGE_REGISTRY=host compiles it in, or else the default of
# CMakeLists.txt. Idempotent: a running engine is reused and an image that already exists is
# not rebuilt. Needs root, docker.io and debootstrap; installs nothing on the host.
# tests/docker/teardown.sh stops the daemon this script started.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/common.sh"

log() { printf 'docker-setup: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

[[ $(id -u) -eq 0 ]] || die "must run as root (it starts dockerd and runs debootstrap)"
for program in dockerd docker debootstrap chroot mount umount mountpoint tar; do
  command -v "$program" >/dev/null || die "'$program' not found (install docker.io and debootstrap)"
done

(($# == 0)) || die "takes no arguments; set BUILD_IMAGE_REGISTRY to choose the registry host"
registry=${BUILD_IMAGE_REGISTRY:-}
if [[ -z $registry ]]; then
  registry=$(sed -n 's/^set(BUILD_IMAGE_REGISTRY "\([^"]*\)".*/\1/p' "$here/../../CMakeLists.txt")
fi
[[ -n $registry ]] || die "cannot tell the build image registry; set BUILD_IMAGE_REGISTRY"

# Only the native glibc target is run for real; foreign architectures stay with the fake.
build_platform=manylinux_2_34_x86_64
build_image="$registry/pypa/$build_platform:latest"
test_image="python:3.11"

start_daemon() {
  if docker info >/dev/null 2>&1; then
    log "engine already running; reusing it"
    return
  fi
  if [[ -f $DOCKERD_PIDFILE ]]; then
    local old
    old=$(cat "$DOCKERD_PIDFILE")
    if [[ $old =~ ^[0-9]+$ ]] && kill -0 "$old" 2>/dev/null; then
      die "dockerd $old (from $DOCKERD_PIDFILE) runs but does not answer; see $DOCKERD_LOG"
    fi
    rm -f "$DOCKERD_PIDFILE"
  fi
  mkdir -p "$DOCKERD_DATA_ROOT"
  log "starting dockerd (data root $DOCKERD_DATA_ROOT, log $DOCKERD_LOG)"
  # No bridge, no iptables, no forwarding: containers get a loopback interface only. The
  # proxy points at a closed loopback port so that an accidental pull fails at once.
  env -u NO_PROXY -u no_proxy \
    HTTP_PROXY="$DEAD_PROXY" HTTPS_PROXY="$DEAD_PROXY" http_proxy="$DEAD_PROXY" https_proxy="$DEAD_PROXY" \
    setsid dockerd --iptables=false --bridge=none --ip-forward=false \
      --data-root "$DOCKERD_DATA_ROOT" --pidfile "$DOCKERD_PIDFILE" \
      </dev/null >>"$DOCKERD_LOG" 2>&1 &
  local pid=$! i
  for ((i = 0; i < 150; i++)); do
    if docker info >/dev/null 2>&1; then
      log "engine ready (dockerd $pid)"
      return
    fi
    kill -0 "$pid" 2>/dev/null || { tail -n 20 "$DOCKERD_LOG" >&2; die "dockerd exited during start-up"; }
    sleep 0.2
  done
  tail -n 20 "$DOCKERD_LOG" >&2
  die "dockerd did not answer within 30 s"
}

# The Debian mirror this machine already uses, read at run time. apt itself parses both
# source formats; --no-release-info keeps this working before the first apt-get update.
debian_mirror() {
  local mirror
  # shellcheck disable=SC2016 # apt expands these fields itself
  mirror=$(apt-get indextargets --no-release-info --format '$(SITE) $(RELEASE) $(COMPONENT) $(IDENTIFIER)' |
    awk '$2 == "bookworm" && $3 == "main" && $4 == "Packages" { print $1; exit }')
  [[ -n $mirror ]] || die "no Debian bookworm main mirror found in the apt sources"
  printf '%s\n' "$mirror"
}

rootfs=""
unmount_rootfs() {
  local point
  for point in dev/pts dev proc; do
    if mountpoint -q "$rootfs/$point"; then
      umount "$rootfs/$point" || umount -l "$rootfs/$point"
    fi
  done
}
remove_rootfs() {
  [[ -n $rootfs && -d $rootfs ]] || return 0
  unmount_rootfs
  local point
  for point in dev/pts dev proc; do
    if mountpoint -q "$rootfs/$point"; then
      log "warning: $rootfs/$point is still mounted; leaving $rootfs in place"
      return 0
    fi
  done
  rm -rf --one-file-system "$rootfs"
  rootfs=""
}
trap remove_rootfs EXIT
# A signal ends the script through exit, so the EXIT trap unmounts and removes the rootfs.
trap 'exit 130' INT TERM HUP

in_rootfs() { chroot "$rootfs" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }

make_rootfs() {
  local mirror
  mirror=$(debian_mirror)
  mkdir -p "$DOCKERD_STATE"
  rootfs=$(mktemp -d "$DOCKERD_STATE/rootfs.XXXXXX")
  log "debootstrap bookworm from $mirror"
  debootstrap --variant=minbase bookworm "$rootfs" "$mirror" >"$DOCKERD_STATE/debootstrap.log" 2>&1 ||
    { tail -n 20 "$DOCKERD_STATE/debootstrap.log" >&2; die "debootstrap failed"; }

  mount -t proc proc "$rootfs/proc"
  mount --bind /dev "$rootfs/dev"
  mount --bind /dev/pts "$rootfs/dev/pts"
  printf '#!/bin/sh\nexit 101\n' >"$rootfs/usr/sbin/policy-rc.d"
  chmod 755 "$rootfs/usr/sbin/policy-rc.d"
  log "installing Python, pip, pytest, build and git into the image"
  {
    in_rootfs apt-get update &&
      in_rootfs apt-get install -y --no-install-recommends \
        python3 python3-pip python3-venv python3-setuptools python3-wheel python3-build \
        python3-pytest python-is-python3 python3-pip-whl python3-setuptools-whl python3-wheel-whl \
        git ca-certificates &&
      in_rootfs apt-get clean
  } >"$DOCKERD_STATE/apt.log" 2>&1 || { tail -n 20 "$DOCKERD_STATE/apt.log" >&2; die "apt-get in the image failed"; }
  unmount_rootfs
  rm -f "$rootfs/usr/sbin/policy-rc.d"
  rm -rf --one-file-system "$rootfs"/var/lib/apt/lists/* "$rootfs"/var/cache/apt/*.bin

  # Root may install with pip, and pip never looks beyond the wheels Debian ships.
  rm -f "$rootfs"/usr/lib/python3*/EXTERNALLY-MANAGED
  printf '[global]\nno-index = true\nfind-links = /usr/share/python-wheels\n' >"$rootfs/etc/pip.conf"
}

import_rootfs() {
  log "importing $1"
  tar -C "$rootfs" --numeric-owner -c . | docker import - "$1" >/dev/null
}

# Debian has neither tool of the real build image; the stand-ins of tests/fakes take their place.
add_build_stand_ins() {
  local fakes=$here/../fakes
  install -m 755 "$fakes/manylinux-interpreters" "$rootfs/usr/local/bin/manylinux-interpreters"
  sed "s/@PLATFORM@/$build_platform/" "$fakes/auditwheel" >"$rootfs/usr/local/bin/auditwheel"
  chmod 755 "$rootfs/usr/local/bin/auditwheel"
}

build_images() {
  local want_build=0 want_test=0
  docker image inspect "$build_image" >/dev/null 2>&1 || want_build=1
  docker image inspect "$test_image" >/dev/null 2>&1 || want_test=1
  if ((!want_build && !want_test)); then
    log "images $build_image and $test_image present"
    return
  fi
  make_rootfs
  if ((want_test)); then
    import_rootfs dorvy-test/python:3.11
    docker tag dorvy-test/python:3.11 "$test_image"
  fi
  if ((want_build)); then
    add_build_stand_ins
    import_rootfs "dorvy-test/$build_platform:latest"
    docker tag "dorvy-test/$build_platform:latest" "$build_image"
  fi
  remove_rootfs
}

start_daemon
build_images
log "ready: $build_image, $test_image"
