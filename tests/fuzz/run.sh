#!/bin/sh
# Builds the libFuzzer targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# in a build directory of their own, then runs each for N seconds (default 30) from the seed
# corpus in the repository (for the configuration target also the toml-test files beside the
# repository). New inputs go to a scratch corpus, so the repository stays as it is. The targets'
# own standard error is discarded: libFuzzer and the sanitizers report on a copy of it.
set -eu
seconds=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build_dir=${DORVY_FUZZ_BUILD_DIR:-$source_dir/build/fuzz}
compiler=${DORVY_FUZZ_CXX:-clang++}

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVY_BUILD_FUZZ=ON -DDORVY_SANITIZE=ON \
  -DDORVY_BUILD_TESTS=OFF -DDORVY_WERROR=ON >/dev/null
cmake --build "$build_dir" --target fuzz_targets -j"$(nproc)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for corpus in "$here"/corpus/*/; do
  name=$(basename "$corpus")
  target="$build_dir/tests/fuzz/fuzz_$name"
  if [ ! -x "$target" ]; then
    echo "fuzz_$name: not built ($compiler has no libFuzzer), skipped"
    continue
  fi
  mkdir -p "$scratch/$name"
  set -- "$corpus"
  if [ "$name" = config ]; then
    suite="$source_dir/../shared/toml-test"
    if [ ! -d "$suite/valid" ] || [ ! -d "$suite/invalid" ]; then
      echo "fuzz_config FAILED: the toml-test files are missing in $suite"
      status=1
      continue
    fi
    # Flattened, since a valid and an invalid file may share a name.
    mkdir -p "$scratch/toml-test"
    find "$suite/valid" "$suite/invalid" -name '*.toml' >"$scratch/toml-test.list"
    n=0
    while IFS= read -r file; do
      n=$((n + 1))
      cp "$file" "$scratch/toml-test/$n.toml"
    done <"$scratch/toml-test.list"
    set -- "$@" "$scratch/toml-test"
  fi
  echo "fuzz_$name: $seconds s"
  if ! UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$target" \
      -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$scratch/$name-" \
      "$scratch/$name" "$@" 2>"$scratch/$name.log"; then
    echo "fuzz_$name FAILED:"
    tail -n 60 "$scratch/$name.log"
    for artifact in "$scratch/$name"-*; do
      [ -e "$artifact" ] && cp "$artifact" "$build_dir/" && echo "input kept in $build_dir/$(basename "$artifact")"
    done
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$scratch/$name.log" | head -2 || true
  fi
done
exit $status
