#!/usr/bin/env bash
# Runs the end-to-end files side by side, each in a session of its own (scripts/session.sh: a D-Bus
# session, keyring, display and sound server) inside a network namespace of its own, so that the
# stand-in's fixed ports, WebDriver's port and the program's loopback servers of one file never meet
# another file's, nor another run's on the same machine. Merges the files' reports into one.
#   scripts/e2e.sh REPORT_DIR [FILE...]     (files relative to e2e/, default every tests/*.test.ts)
#   VELMOR_BINARY    the program (default build-test/velmor)
#   VELMOR_E2E_JOBS  files at once (default: one for every two cores, at least 2 and at most 4: a
#                    file mostly waits on the program, so two share even a two-core machine)
# Writes REPORT_DIR/e2e.json (vitest's JSON, for scripts/summarize.mjs) and, per file, its log and
# report under REPORT_DIR/e2e/. Ends with "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
reports=$(mkdir -p "${1:?report folder}" && cd "$1" && pwd)
shift
cd "$root/e2e"
export VELMOR_BINARY=${VELMOR_BINARY:-$root/build-test/velmor}

files=("$@")
if ((${#files[@]} == 0)); then
  # The longest first, so that the last to start are short ones (sizes stand in for run times).
  mapfile -t files < <(for f in tests/*.test.ts; do printf '%s %s\n' "$(wc -c < "$f")" "$f"; done | sort -rn | cut -d' ' -f2)
fi

cores=$(nproc)
jobs=${VELMOR_E2E_JOBS:-$(( cores / 2 < 2 ? 2 : (cores / 2 > 4 ? 4 : cores / 2) ))}

# Without a network namespace of their own (scripts/isolated.sh) the files run one after another.
isolated=""
if bash "$root/scripts/isolated.sh" --can; then
  isolated=", each in a network namespace of its own"
else
  echo "e2e: no network namespace can be made here; the files run one at a time"
  jobs=1
fi

out="$reports/e2e"
rm -rf "$out"
mkdir -p "$out"

run_one() {  # file
  local file=$1 name
  name=$(basename "$file" .test.ts)
  local dir="$out/$name"
  mkdir -p "$dir/screenshots"
  local start=$SECONDS
  VELMOR_SHOTS="$dir/screenshots" VELMOR_SCREENSHOTS="$dir/screenshots" VELMOR_E2E_SCREENSHOTS="$dir/screenshots" \
    bash "$root/scripts/isolated.sh" npx vitest run "$file" --reporter=default --reporter=json --outputFile="$dir/report.json" \
    </dev/null >"$dir/log" 2>&1
  local status=$?
  echo "$status" > "$dir/status"
  local counts
  counts=$(node -e '
    const fs = require("fs");
    try { const r = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
          console.log(`${r.numPassedTests} passed, ${r.numFailedTests} failed`); }
    catch { console.log("no report"); }' "$dir/report.json")
  local text
  text=$(printf '%-40s %s (exit %d, %ds)' "$file" "$counts" "$status" $((SECONDS - start)))
  if ((status != 0)); then
    text+=$'\n'$(grep -v '^dbus-daemon' "$dir/log" | grep -E -B2 -A25 'FAIL|Error|✗|×' | head -n 80 | sed 's/^/    /')
  fi
  # One write, so that the lines of files finishing together do not mix.
  printf '%s\n' "$text"
}

echo "e2e: ${#files[@]} files, $jobs at a time$isolated"
running=0
for file in "${files[@]}"; do
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  run_one "$file" &
  running=$((running + 1))
done
wait

# One report of every file, as one vitest run would have written it; a file without a report of
# its own (it crashed, or its set-up failed before vitest wrote one) counts as a failed file.
node - "$out" "$reports/e2e.json" "${files[@]}" <<'EOF'
const fs = require("fs");
const path = require("path");
const [out, target, ...files] = process.argv.slice(2);
const merged = { numTotalTests: 0, numPassedTests: 0, numFailedTests: 0, numPendingTests: 0, numTodoTests: 0,
                 numTotalTestSuites: 0, numPassedTestSuites: 0, numFailedTestSuites: 0, success: true, testResults: [] };
for (const file of files) {
  const name = path.basename(file, ".test.ts");
  let report;
  try {
    report = JSON.parse(fs.readFileSync(path.join(out, name, "report.json"), "utf8"));
  } catch {
    report = { numFailedTestSuites: 1, success: false,
               testResults: [{ name: file, status: "failed", message: `no report: see ${path.join(out, name, "log")}`, assertionResults: [] }] };
  }
  // A run that failed without a failed test of its own (vitest found no test, or the session
  // around it broke) still failed.
  let status = 1;
  try { status = Number(fs.readFileSync(path.join(out, name, "status"), "utf8").trim()); } catch {}
  const failedSuites = (report.testResults ?? []).filter((s) => s.status === "failed").length;
  if (status !== 0 && !report.numFailedTests && !failedSuites) {
    report.success = false;
    report.testResults = [...(report.testResults ?? []),
      { name: file, status: "failed", message: `exited with ${status}: see ${path.join(out, name, "log")}`, assertionResults: [] }];
  }
  for (const key of Object.keys(merged)) if (typeof merged[key] === "number") merged[key] += report[key] ?? 0;
  merged.success &&= report.success !== false;
  merged.testResults.push(...(report.testResults ?? []));
}
fs.writeFileSync(target, JSON.stringify(merged));
let brokenFiles = merged.testResults.filter((s) => s.status === "failed" && !(s.assertionResults ?? []).some((t) => t.status === "failed")).length;
console.log(`${merged.numPassedTests} passed, ${merged.numFailedTests + brokenFiles} failed`);
EOF
