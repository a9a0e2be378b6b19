#!/usr/bin/env bash
# Sets up, builds and runs every suite: native (ctest), the fuzz targets, the native tests again under sanitizers,
# the load on the loopback server, pages (vitest), the stand-in backend's contract tests, and the end-to-end tests
# of the real program. Ends with "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }

build="$root/build-test"
reports="$build/reports"
rm -rf "$reports"
mkdir -p "$reports"
jobs=$(nproc)

# Every build goes through the compiler cache when there is one. Paths are taken relative to the
# tree, so a fresh clone elsewhere (as CI makes) still finds what an earlier clone compiled.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi

# The test build trusts the end-to-end tests' own update signing key.
if ! cmake -S . -B "$build" -G Ninja -DVELMOR_TEST_BUILD=ON -DVELMOR_BUILD_BENCH=ON "${launcher[@]}" \
    -DVELMOR_UPDATE_PUBKEY="$(tr -d '\n' < e2e/fixtures/update-test-public-key.txt)" >"$reports/configure.log" 2>&1; then
  cat "$reports/configure.log"
  echo "0 passed, 1 failed"
  exit 1
fi
if ! ninja -C "$build" >"$reports/build.log" 2>&1; then
  tail -n 80 "$reports/build.log"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "== built"

echo "== native tests"
# Inside a D-Bus session with a keyring, so the tests of the real Secret Service run too.
dbus-run-session -- bash scripts/session.sh \
  ctest --test-dir "$build" -j"$jobs" --output-on-failure --output-junit "$reports/native.xml" 2>&1 | tail -n 5

echo "== fuzz targets"
# Its own build (clang with sanitizers) in build-fuzz/; a bounded run of every target.
bash scripts/fuzz.sh "$reports/fuzz.xml" 2>&1 | tail -n 20

# The sanitizer builds take the pages this build compressed rather than compressing them again.
export VELMOR_PAGES_FROM="$build/generated/pages"

echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/sanitize.sh address "$reports/asan.xml" 2>&1 | tail -n 60

echo "== threaded native tests under ThreadSanitizer"
bash scripts/sanitize.sh thread "$reports/tsan.xml" 2>&1 | tail -n 60

echo "== load on the loopback server"
# 200 clients reading ranges, 500 idle and 20 slow connections, shortened (a full run: --seconds 30).
nice "$build/tests/velmor_loopback_load" --seconds 10 --junit "$reports/load.xml" 2>&1 | tail -n 6

echo "== page tests"
(cd ui && npx vitest run --reporter=default --reporter=json --outputFile="$reports/pages.json") | tail -n 6

if [[ -f dev/backend/package.json ]]; then
  echo "== stand-in contract tests"
  (cd dev/backend && npx vitest run --reporter=default --reporter=json --outputFile="$reports/standin.json") | tail -n 6
  echo "== stand-in contract tests on a PostgreSQL 15 server"
  # A throw-away cluster; each stand-in a test starts makes a database of its own on it.
  (cd dev/backend && bash scripts/with-postgres.sh npx vitest run --reporter=default --reporter=json --outputFile="$reports/standin-postgres.json") | tail -n 6
fi

echo "== end-to-end tests"
# Side by side, each file in a session and network namespace of its own.
VELMOR_BINARY="$build/velmor" bash scripts/e2e.sh "$reports" 2>&1

echo "== end-to-end tests with the stand-in on a PostgreSQL 15 server"
# Signing up, uploading, playing, sharing and playlists, against one throw-away cluster.
mkdir -p "$reports/postgres"
VELMOR_BINARY="$build/velmor" bash dev/backend/scripts/with-postgres.sh bash scripts/e2e.sh "$reports/postgres" \
  tests/new-account.test.ts tests/upload.test.ts tests/playback.test.ts tests/sharing.test.ts tests/playlists.test.ts 2>&1
cp "$reports/postgres/e2e.json" "$reports/e2e-postgres.json" 2>/dev/null

node scripts/summarize.mjs "$reports"
