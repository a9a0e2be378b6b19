#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/ (clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time over its seed corpus. A crash, leak,
# sanitizer report or broken property fails the target; its input is kept in the work folder.
# Writes a JUnit report (default build-fuzz/reports/fuzz.xml) and ends with "N passed, N failed".
#   VELMOR_FUZZ_SECONDS  time per target (default 10)
#   VELMOR_FUZZ_ONLY     run only the targets named (space-separated, without "fuzz_")
#   VELMOR_FUZZ_BUILD    a build configured with VELMOR_FUZZ=ON to take the targets from (the test
#                        command's build-asan/, which scripts/sanitize.sh address makes), instead of
#                        configuring build-fuzz/
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=${VELMOR_FUZZ_BUILD:-$root/build-fuzz}
report=${1:-$build/reports/fuzz.xml}
seconds=${VELMOR_FUZZ_SECONDS:-10}
mkdir -p "$(dirname "$report")"
work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-fuzz.XXXXXX")
log="$(dirname "$report")/fuzz-build.log"

cases=()
passed=0
failed=0
record() {  # name, failure text or empty
  local text=${2//&/&amp;}
  text=${text//</&lt;}
  text=${text//\"/&quot;}
  if [[ -z "$2" ]]; then
    cases+=("<testcase classname=\"fuzz\" name=\"$1\"/>")
    passed=$((passed + 1))
  else
    cases+=("<testcase classname=\"fuzz\" name=\"$1\"><failure message=\"$text\"/></testcase>")
    failed=$((failed + 1))
  fi
}
finish() {
  rmdir "$work" 2>/dev/null  # left in place while it holds a failure's log and input
  { echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<testsuite name=\"fuzz\" tests=\"$((passed + failed))\" failures=\"$failed\">"
    printf '%s\n' "${cases[@]}"
    echo '</testsuite>'; } > "$report"
  echo "$passed passed, $failed failed"
  ((failed == 0))
  exit
}

cc=$(command -v clang-16 || true)
cxx=$(command -v clang++-16 || true)
if [[ -z "$cc" || -z "$cxx" ]]; then
  record build "clang-16 is not installed (scripts/setup.sh installs it)"
  finish
fi
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# libFuzzer's own flags: -O1 with line tables only (the default -O2 -g takes far longer to compile).
# Only the targets and the libraries they link: no tests, benchmarks or pages.
optimize=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG"
          -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG")
if [[ -z "${VELMOR_FUZZ_BUILD:-}" ]] &&
   ! CC="$cc" CXX="$cxx" cmake -S . -B "$build" -G Ninja -DVELMOR_FUZZ=ON -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_BENCH=OFF \
       -DVELMOR_BUILD_PAGES=OFF "${optimize[@]}" "${launcher[@]}" >"$log" 2>&1; then
  tail -n 40 "$log"
  record build "the fuzz targets did not configure"
  finish
fi
if ! nice ninja -C "$build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" velmor_fuzz_targets >>"$log" 2>&1; then
  tail -n 40 "$log"
  record build "the fuzz targets did not build"
  finish
fi

# One target per core at a time: each run is single-threaded and keeps its full time.
run_target() {  # name seeds binary out
  local name=$1 seeds=$2 binary=$3 out=$4
  # New inputs go to the work folder; the corpus in the repository is only read.
  (cd "$out" && TMPDIR="$out" nice timeout $((seconds * 4 + 60)) "$binary" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/" corpus "$root/$seeds" >"$out/log" 2>&1)
  echo $? > "$out/status"
}
names=()
running=0
for seeds in tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  if [[ -n "${VELMOR_FUZZ_ONLY:-}" && " $VELMOR_FUZZ_ONLY " != *" $name "* ]]; then continue; fi
  binary="$build/tests/fuzz/fuzz_$name"
  out="$work/$name"
  mkdir -p "$out/corpus"
  if [[ ! -x "$binary" ]]; then
    record "fuzz_$name" "no target for the corpus $seeds"
    continue
  fi
  names+=("$name")
  if ((running >= $(nproc))); then
    wait -n
    running=$((running - 1))
  fi
  run_target "$name" "$seeds" "$binary" "$out" &
  running=$((running + 1))
done
wait

for name in "${names[@]}"; do
  out="$work/$name"
  status=$(cat "$out/status" 2>/dev/null || echo 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/log")
  coverage=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$out/log" | tail -n 1)
  if ((status == 0)); then
    printf 'fuzz_%s: %s runs, %s/s, %s\n' "$name" "${execs:-?}" "${speed:-?}" "${coverage:-?}"
    record "fuzz_$name" ""
    rm -rf "$out"
  else
    echo "fuzz_$name FAILED (exit $status); log and input in $out"
    grep -E 'ERROR|SUMMARY|violated|runtime error' "$out/log" | head -n 5
    record "fuzz_$name" "$(grep -E 'SUMMARY|violated|runtime error' "$out/log" | head -n 1) (exit $status)"
  fi
done
finish
