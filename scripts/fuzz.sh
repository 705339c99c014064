#!/usr/bin/env bash
# Builds the fuzz preset and runs its libFuzzer harnesses (fuzz/).
#
#   bash scripts/fuzz.sh                  every fuzzer over its seeds and the
#                                         inputs that once failed, then a
#                                         short fixed number of runs (CI)
#   bash scripts/fuzz.sh -t SECONDS [FUZZER...]
#                                         fuzz for SECONDS each (in parallel),
#                                         growing build/fuzz/corpus/<fuzzer>;
#                                         findings land in build/fuzz/findings
#
# Fuzzers: inflate_fuzzer, reader_fuzzer, playback_fuzzer, subtitle_fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

bin=$root/build/fuzz/fuzz
seeds=$root/build/fuzz/fuzz-seeds
all=(inflate_fuzzer reader_fuzzer playback_fuzzer subtitle_fuzzer)
# Per input: a graph that hangs is a finding after 30 s; memory as the
# sanitizers count it may reach 4 GiB.
common=(-timeout=30 -rss_limit_mb=4096 -malloc_limit_mb=4096 -print_final_stats=1)
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
export LSAN_OPTIONS="suppressions=$root/.ci/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export SDL_AUDIODRIVER=dummy

# Inputs kept as files: the regressions in fuzz/regressions/<fuzzer>, and for
# the playback fuzzer the shared reproducers beside the source tree (or where
# FLUVORA_REPRODUCERS_DIR says), less those the regressions already hold.
# A missing folder is skipped on a developer's machine; under CI (CI set, and
# not to false or 0) it fails the run, since CI must replay every one.
reproducers=${FLUVORA_REPRODUCERS_DIR:-$root/../shared/reproducers}
under_ci() { [ -n "${CI:-}" ] && [ "$CI" != false ] && [ "$CI" != 0 ]; }
known_inputs() {
  local dirs=("$root/fuzz/regressions/$1")
  if [ "$1" = playback_fuzzer ]; then dirs+=("$reproducers"); fi
  declare -A seen=()
  local d f sum
  for d in "${dirs[@]}"; do
    if [ ! -d "$d" ]; then
      if under_ci; then echo "$d is not there, and CI replays it" >&2; return 1; fi
      echo "$d is not there: skipped" >&2
      continue
    fi
    while IFS= read -r f; do
      sum=$(sha256sum <"$f")
      [ -n "${seen[$sum]:-}" ] && continue
      seen[$sum]=1
      echo "$f"
    done < <(find "$d" -type f ! -name '*.md' | sort)
  done
}

if [ "${1:-}" != "-t" ]; then
  declare -A runs=([inflate_fuzzer]=3000 [reader_fuzzer]=3000 [playback_fuzzer]=400 [subtitle_fuzzer]=1000)
  for f in "${all[@]}"; do
    echo "== $f"
    known_list=$(known_inputs "$f")
    mapfile -t known <<<"$known_list"
    [ -n "$known_list" ] || known=()
    if ((${#known[@]})); then "$bin/$f" "${common[@]}" "${known[@]}"; fi
    work=$(mktemp -d)
    "$bin/$f" "${common[@]}" -seed=1 -runs="${runs[$f]}" -artifact_prefix="$work/" "$work" "$seeds/$f" ||
      { echo "$f failed; its input is in $work"; exit 1; }
    rm -rf "$work"
  done
  exit 0
fi

seconds=$2
shift 2
chosen=("$@")
((${#chosen[@]})) || chosen=("${all[@]}")
findings=$root/build/fuzz/findings
mkdir -p "$findings"
pids=()
for f in "${chosen[@]}"; do
  corpus=$root/build/fuzz/corpus/$f
  mkdir -p "$corpus" "$findings/$f"
  "$bin/$f" "${common[@]}" -max_total_time="$seconds" -artifact_prefix="$findings/$f/" \
    "$corpus" "$seeds/$f" >"$findings/$f.log" 2>&1 &
  pids+=($!)
  echo "$f: pid $!, log $findings/$f.log"
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for f in "${chosen[@]}"; do
  echo "== $f"
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^Done|ERROR|SUMMARY' "$findings/$f.log" || true
done
exit "$status"
