#!/usr/bin/env bash
# Sets up, builds and runs every suite: native (ctest), the fuzz targets, the native tests again under sanitizers,
# the load on the loopback server, pages (vitest), the stand-in backend's contract tests, and the end-to-end tests
# of the real program. Ends with "N passed, N failed".
#
# Three native builds: the program with its tests and benchmarks (gcc, build-test/), one clang build
# with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage that serves both the
# sanitized tests and the fuzz targets (build-asan/), and a ThreadSanitizer build (build-tsan/).
# The last two are built beside the suites that need only the first, at the lowest CPU priority:
# the end-to-end files mostly wait on the program, and the builds take what CPU the suites leave.
# reports/timings.txt gives each step's wall time, the CPU time of its processes and the load.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$SECONDS

build="$root/build-test"
reports="$build/reports"
timings="$reports/timings.txt"
ticks=$(getconf CLK_TCK)
jobs=$(nproc)

# CPU time of the finished children of this shell (or subshell), in clock ticks, into cpu_now
# (not printed: a command substitution would read its own subshell's).
children_cpu() {
  local stat
  read -ra stat < "/proc/$BASHPID/stat"
  cpu_now=$((stat[15] + stat[16]))
}
# timed NAME CMD...: runs CMD and adds its line to timings.txt.
timed() {
  local name=$1 start=$SECONDS cpu status
  shift
  children_cpu
  cpu=$cpu_now
  "$@"
  status=$?
  children_cpu
  printf '%-44s %5d s wall %6d s CPU   load %s\n' "$name" $((SECONDS - start)) $(((cpu_now - cpu) / ticks)) \
    "$(cut -d' ' -f1-3 /proc/loadavg)" >> "$timings"
  return "$status"
}

bash scripts/setup.sh || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }
rm -rf "$reports"
mkdir -p "$reports"
printf '%-44s %5d s wall\n' "setup (packages, npm ci)" $((SECONDS - started)) > "$timings"

# Every build goes through the compiler cache when there is one. Paths are taken relative to the
# tree, so a fresh clone elsewhere (as CI makes) still finds what an earlier clone compiled.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi

# The test build trusts the end-to-end tests' own update signing key. Line tables are all a failing
# test's stack needs (full debug info costs a third more compile time), and the test files
# themselves are built without optimisation (half the time; the code they test stays at -O2).
build_program() {
  if ! cmake -S . -B "$build" -G Ninja -DVELMOR_TEST_BUILD=ON -DVELMOR_BUILD_BENCH=ON "${launcher[@]}" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DVELMOR_TESTS_OPTIMIZE=-O0 \
      -DVELMOR_UPDATE_PUBKEY="$(tr -d '\n' < e2e/fixtures/update-test-public-key.txt)" >"$reports/configure.log" 2>&1; then
    cat "$reports/configure.log"
    return 1
  fi
  ninja -C "$build" >"$reports/build.log" 2>&1 || { tail -n 80 "$reports/build.log"; return 1; }
}
if ! timed "build: program, tests, benchmarks, pages" build_program; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "== built"

# The sanitizer builds take the pages this build compressed rather than compressing them again.
export VELMOR_PAGES_FROM="$build/generated/pages"

# The sanitizer builds, one after the other, beside the suites below. SCHED_IDLE: they run only on
# a CPU that nothing else wants, so the suites' timing is that of a machine without them.
sanitizer_builds() {
  local kind report
  for kind in address thread; do
    report="$reports/${kind:0:1}san.xml"
    timed "build: $kind sanitizer (beside the suites)" \
      env VELMOR_SANITIZE_STEP=build VELMOR_BUILD_JOBS="$jobs" bash scripts/sanitize.sh "$kind" "$report" >"$reports/$kind-build.out" 2>&1
    echo $? > "$reports/$kind-build.status"
  done
}
(
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null 2>&1
  sanitizer_builds
) &
sanitizer_builds_pid=$!

native_tests() {
  # Inside a D-Bus session with a keyring, so the tests of the real Secret Service run too.
  dbus-run-session -- bash scripts/session.sh \
    ctest --test-dir "$build" -j"$jobs" --output-on-failure --output-junit "$reports/native.xml" 2>&1 | tail -n 5
}
echo "== native tests"
timed "native tests" native_tests

echo "== load on the loopback server"
# 200 clients reading ranges, 500 idle and 20 slow connections, shortened (a full run: --seconds 30).
timed "load on the loopback server" bash -c "'$build/tests/velmor_loopback_load' --seconds 10 --junit '$reports/load.xml' 2>&1 | tail -n 6"

echo "== page tests"
timed "page tests" bash -c "cd ui && npx vitest run --reporter=default --reporter=json --outputFile='$reports/pages.json' | tail -n 6"

if [[ -f dev/backend/package.json ]]; then
  echo "== stand-in contract tests"
  timed "stand-in contract tests" bash -c "cd dev/backend && npx vitest run --reporter=default --reporter=json --outputFile='$reports/standin.json' | tail -n 6"
  echo "== stand-in contract tests on a PostgreSQL 15 server"
  # A throw-away cluster; each stand-in a test starts makes a database of its own on it.
  timed "stand-in contract tests on PostgreSQL" bash -c "cd dev/backend && bash scripts/with-postgres.sh npx vitest run --reporter=default --reporter=json --outputFile='$reports/standin-postgres.json' | tail -n 6"
fi

echo "== end-to-end tests"
# Side by side, each file in a session and network namespace of its own.
timed "end-to-end tests" env VELMOR_BINARY="$build/velmor" bash scripts/e2e.sh "$reports" 2>&1

echo "== end-to-end tests with the stand-in on a PostgreSQL 15 server"
# Signing up, uploading, playing, sharing and playlists, against one throw-away cluster.
mkdir -p "$reports/postgres"
timed "end-to-end tests on PostgreSQL" env VELMOR_BINARY="$build/velmor" bash dev/backend/scripts/with-postgres.sh bash scripts/e2e.sh "$reports/postgres" \
  tests/new-account.test.ts tests/upload.test.ts tests/playback.test.ts tests/sharing.test.ts tests/playlists.test.ts 2>&1
cp "$reports/postgres/e2e.json" "$reports/e2e-postgres.json" 2>/dev/null

# What needs the sanitizer builds: by now they are done or have the whole machine.
wait_start=$SECONDS
wait "$sanitizer_builds_pid"
printf '%-44s %5d s wall\n' "waiting for the sanitizer builds" $((SECONDS - wait_start)) >> "$timings"
built() { [[ "$(cat "$reports/$1-build.status" 2>/dev/null)" == 0 ]]; }

echo "== fuzz targets"
# From the AddressSanitizer build, which holds them; a bounded run of every target.
if built address; then
  timed "fuzz targets" bash -c "VELMOR_FUZZ_BUILD='$root/build-asan' bash scripts/fuzz.sh '$reports/fuzz.xml' 2>&1 | tail -n 20"
else
  cat "$reports/address-build.out"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="fuzz" tests="1" failures="1">\n<testcase classname="fuzz" name="build"><failure message="the address sanitizer build failed"/></testcase>\n</testsuite>\n' > "$reports/fuzz.xml"
fi

echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
if built address; then
  timed "native tests under ASan and UBSan" bash -c "VELMOR_SANITIZE_STEP=run bash scripts/sanitize.sh address '$reports/asan.xml' 2>&1 | tail -n 60"
fi

echo "== threaded native tests under ThreadSanitizer"
if built thread; then
  timed "threaded native tests under TSan" bash -c "VELMOR_SANITIZE_STEP=run bash scripts/sanitize.sh thread '$reports/tsan.xml' 2>&1 | tail -n 60"
else
  cat "$reports/thread-build.out"
fi

printf '%-44s %5d s wall\n' "the whole test command" $((SECONDS - started)) >> "$timings"
echo "== timings"
cat "$timings"
node scripts/summarize.mjs "$reports"
