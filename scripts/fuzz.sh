#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [TARGET|all|list] [SECONDS] [-- libFuzzer options...]
#
# Builds the libFuzzer targets with clang, ASan and UBSan in build-fuzz/ and runs one target
# (or each in turn) for SECONDS (default 60) at the lowest CPU priority. Each input gets 3
# seconds: a decoder that takes longer on one (a slow picture within the decoding budget, say)
# has a finding, written out like a crash. Seeds come from
# tests/fuzz/corpus/<target> (read only); what the fuzzer learns goes to
# build-fuzz/corpus/<target>; a crashing input is written to tests/fuzz/crashes/<target>/,
# where ctest replays it in the normal build once it is fixed (keep it as a reproducer).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SKETCHMIND_FUZZ_BUILD:-$root/build-fuzz}"
target="${1:-all}"
seconds="${2:-60}"
shift $(( $# < 2 ? $# : 2 ))
[ "${1:-}" = "--" ] && shift
extra=("$@")

targets=(picture http_request service_request drawing_file deployment record_lookup
         result_frame token_answer history_entry settings)

if [ "$target" = "list" ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi
if [ "$target" != "all" ] && ! printf '%s\n' "${targets[@]}" | grep -qx "$target"; then
  echo "fuzz.sh: unknown target $target (try: scripts/fuzz.sh list)" >&2
  exit 2
fi
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is missing: run scripts/install-fuzz-deps.sh" >&2
  exit 2
fi

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSKETCHMIND_FUZZ=ON -DSKETCHMIND_BUILD_BENCH=OFF \
    ${CCACHE_DIR:+-DCMAKE_CXX_COMPILER_LAUNCHER=ccache} >/dev/null
fi

# Largest input tried: whole pictures, entries and settings files (a settings file is read up
# to 1 MiB) need room; the other inputs are small.
max_len() {
  case "$1" in
    picture|history_entry) echo 1048576 ;;
    settings) echo 1048600 ;;
    *) echo 65536 ;;
  esac
}

run() {
  local name="$1"
  if ! grep -q "build fuzz_$name\b\|fuzz_$name:" "$build/build.ninja"; then
    echo "fuzz.sh: no fuzz_$name in this build, skipped" >&2
    return 0
  fi
  cmake --build "$build" --target "fuzz_$name" -j2 >/dev/null
  mkdir -p "$build/corpus/$name" "$root/tests/fuzz/crashes/$name"
  echo "== fuzz_$name for ${seconds}s"
  # Leak checking stays on; a decoder that leaks per input is a fault too.
  nice -n 19 "$build/tests/fuzz/fuzz_$name" "$build/corpus/$name" \
    "$root/tests/fuzz/corpus/$name" \
    -max_total_time="$seconds" -max_len="$(max_len "$name")" -timeout=3 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$root/tests/fuzz/crashes/$name/" "${extra[@]}"
}

if [ "$target" = "all" ]; then
  for name in "${targets[@]}"; do run "$name"; done
else
  run "$target"
fi
