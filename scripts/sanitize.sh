#!/usr/bin/env bash
# The native tests under a sanitizer, in a build of their own:
#   scripts/sanitize.sh address REPORT   every native test, with AddressSanitizer and
#                                        UndefinedBehaviorSanitizer (clang-16, build-asan/); the
#                                        same build holds the fuzz targets (scripts/fuzz.sh runs
#                                        them from it with VELMOR_FUZZ_BUILD=build-asan)
#   scripts/sanitize.sh thread REPORT    the tests of the threaded parts, with ThreadSanitizer
#                                        (build-tsan/)
#   VELMOR_SANITIZE_STEP=build|run       only build (REPORT's folder gets the build log) or only run
#                                        what an earlier build made; both by default
#   VELMOR_BUILD_JOBS                    the build's jobs at once (default: ninja's)
# Any sanitizer report fails its test. Writes a JUnit report and ends with ctest's own summary.
# Suppressions (tests/sanitizers/) name third-party code only.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
kind=${1:?address or thread}
report=${2:?report file}
step=${VELMOR_SANITIZE_STEP:-all}
mkdir -p "$(dirname "$report")"
log="${report%.xml}-build.log"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# -O1 with line tables only: the sanitizers' own advice, enough for their reports' stacks, and
# compiled in about 60% of the time of the default -O2 -g. The test files themselves at -O0: with
# the sanitizers' checks, assertion macros cost three times as long to optimise as to compile.
optimize=-O1
compilers=()
case "$kind" in
  address)
    build="$root/build-asan"
    # clang, so that the libraries built once serve the tests and libFuzzer's targets alike.
    cc=$(command -v clang-16 || true)
    cxx=$(command -v clang++-16 || true)
    if [[ -z "$cc" || -z "$cxx" ]]; then
      echo "sanitize: clang-16 is not installed (scripts/setup.sh installs it)" >&2
      exit 1
    fi
    compilers=(-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx")
    flags=(-DVELMOR_FUZZ=ON)
    debug=-gline-tables-only
    # Halt at the first report, leaks included; a report makes the test fail.
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
    # The suppressions name functions, so the reports need a symbolizer; clang-16's runtime looks
    # for its own version's, which only llvm-16 installs.
    if [[ -x /usr/bin/llvm-symbolizer-16 ]]; then
      export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-16
    else
      echo "sanitize: llvm-symbolizer-16 is not installed (scripts/setup.sh installs llvm-16)" >&2
      exit 1
    fi
    filter=()
    targets=(velmor_core_tests velmor_shell_tests velmor_app_tests velmor_decoder_tests velmor_fuzz_targets)
    ;;
  thread)
    build="$root/build-tsan"
    flags=(-DVELMOR_SANITIZE_THREAD=ON)
    debug=-g1
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp:print_suppressions=0"
    # The threaded parts: the loopback server with concurrent streams and its read-ahead, the track
    # file's reader and writer threads, the file watcher and the stability worker, folder sync end
    # to end, the command lanes and answers handed back from other threads, the worker pools and
    # the remote reader's transfers, uploads posted while they are staged, the HTTP plugin's requests,
    # the decoder processes shared by the streams' readers.
    targets=(velmor_core_tests velmor_shell_tests)
    filter=(-R '^(LoopbackServer|LimitedLoopbackServer|PlaybackBody|ReadAheadPool|BlockingPool|SplitOverRanges|NamedThread|PlaybackOpen|PlaybackRegistry|PcmDecoders|DecodedRoute|PlainRemote|ChunkCache|RemoteReader|LocalReader|TrackFile|FileWatcher|WatcherFixture|StabilityWorker|FolderSyncEndToEnd|FolderSyncCommands|CommandLane|RawAnswers|Dispatch|DownloadTrack|UploadFinish|UploadStream|UploadChosenFile|HttpClient|HttpPlugin)\.')
    ;;
  *) echo "unknown sanitizer $kind" >&2; exit 2 ;;
esac

if [[ "$step" != run ]]; then
  # Only the test executables: no pages build (the export in ui/out is reused, or the compressed
  # pages of the build named by VELMOR_PAGES_FROM), no benchmarks.
  if ! cmake -S . -B "$build" -G Ninja "${compilers[@]}" "${flags[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimize $debug -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$optimize $debug -DNDEBUG" \
        -DVELMOR_TESTS_OPTIMIZE=-O0 "${launcher[@]}" -DVELMOR_BUILD_BENCH=OFF -DVELMOR_BUILD_PAGES=OFF -DVELMOR_PAGES_FROM="${VELMOR_PAGES_FROM:-}" \
        -DVELMOR_UPDATE_PUBKEY="$(tr -d '\n' < e2e/fixtures/update-test-public-key.txt)" >"$log" 2>&1 ||
     ! nice ninja -C "$build" ${VELMOR_BUILD_JOBS:+-j"$VELMOR_BUILD_JOBS"} "${targets[@]}" >>"$log" 2>&1; then
    tail -n 40 "$log"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="%s" tests="1" failures="1">\n<testcase classname="%s" name="build"><failure message="the %s build failed"/></testcase>\n</testsuite>\n' \
      "$kind" "$kind" "$kind" > "$report"
    echo "0 passed, 1 failed"
    exit 1
  fi
  [[ "$step" == build ]] && exit 0
fi

dbus-run-session -- bash scripts/session.sh \
  ctest --test-dir "$build" -j"$(nproc)" "${filter[@]}" --output-on-failure --output-junit "$report" 2>&1 |
  grep -v '^dbus-daemon' | grep -E -A 30 'Sanitizer|runtime error|tests passed|Failed|\*\*\*' | tail -n 60
