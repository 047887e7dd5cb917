#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a bounded time from its
# seed corpus. The corpus is copied to a scratch directory first, so the
# inputs the fuzzer adds never reach the repository. Any finding (a crash,
# a sanitizer report, a leak, a broken check of the target, a timeout) makes
# the fuzzer exit non-zero and fails the stage; the input is kept in the
# scratch directory and printed as hex, to be added to fuzz/regressions/.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

ensure_packages cmake make clang libclang-rt-14-dev nlohmann-json3-dev
seconds=${PAK_FUZZ_SECONDS:-60}
build="build-fuzz-ci"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAK_FUZZ=ON -DBUILD_TESTING=OFF -DPAK_WERROR=ON
cmake --build "$build" -j "$(nproc)" --target fuzz_address fuzz_options fuzz_walk fuzz_viewer fuzz_converter fuzz_faults fuzz_json fuzz_redact fuzz_type2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
# Each target and the folder of fuzz/corpus/ it starts from.
for pair in fuzz_address:addresses fuzz_options:options fuzz_walk:packets fuzz_viewer:packets fuzz_converter:packets fuzz_faults:faults fuzz_json:packets fuzz_redact:packets fuzz_type2:type2; do
  target=${pair%%:*}
  echo "-- $target: ${seconds}s"
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/findings"
  cp "fuzz/corpus/${pair#*:}"/* "$scratch/$target/corpus/"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$scratch/$target/findings/" "$scratch/$target/corpus" >"$scratch/$target/log" 2>&1; then
    status=1
    echo "!! $target found a fault:"
    tail -n 60 "$scratch/$target/log"
    for f in "$scratch/$target/findings"/*; do
      [ -e "$f" ] || continue
      echo "input $(basename "$f"):"
      od -An -tx1 -v "$f" | head -n 40
    done
  else
    grep -E '^stat::number_of_executed_units' "$scratch/$target/log" || true
  fi
done
exit $status
