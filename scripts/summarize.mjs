// Sums the suites' reports into one line: "N passed, N failed". A suite whose report is missing
// (it crashed or never ran) counts as one failure.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";

const dir = process.argv[2];
let passed = 0;
let failed = 0;
const lines = [];

function native(file) {
  const xml = readFileSync(file, "utf8");
  const cases = xml.match(/<testcase\b[\s\S]*?(?:\/>|<\/testcase>)/g) ?? [];
  let p = 0, f = 0;
  for (const c of cases) {
    if (/<skipped/.test(c) || /status="notrun"|status="disabled"/.test(c)) continue;
    if (/<failure|<error/.test(c)) f++;
    else p++;
  }
  return [p, f];
}

function vitest(file) {
  const json = JSON.parse(readFileSync(file, "utf8"));
  let f = json.numFailedTests ?? 0;
  // A test file that failed to load, or whose set-up failed before any test ran, has no failed
  // test of its own but still failed.
  for (const suite of json.testResults ?? []) {
    const failedTests = (suite.assertionResults ?? []).filter((test) => test.status === "failed").length;
    if (suite.status === "failed" && failedTests === 0) f++;
  }
  return [json.numPassedTests ?? 0, f];
}

const suites = [
  ["native", "native.xml", native, true],
  ["fuzz", "fuzz.xml", native, true],
  ["asan", "asan.xml", native, true],
  ["tsan", "tsan.xml", native, true],
  ["load", "load.xml", native, true],
  ["pages", "pages.json", vitest, true],
  ["stand-in", "standin.json", vitest, existsSync(path.join(dir, "..", "..", "dev", "backend", "package.json"))],
  ["stand-in on PostgreSQL", "standin-postgres.json", vitest, existsSync(path.join(dir, "..", "..", "dev", "backend", "package.json"))],
  ["end-to-end", "e2e.json", vitest, true],
  ["end-to-end on PostgreSQL", "e2e-postgres.json", vitest, true],
];

for (const [name, file, read, expected] of suites) {
  const full = path.join(dir, file);
  if (!existsSync(full)) {
    if (expected) {
      failed++;
      lines.push(`${name}: no report (the suite did not run to the end)`);
    }
    continue;
  }
  try {
    const [p, f] = read(full);
    passed += p;
    failed += f;
    lines.push(`${name}: ${p} passed, ${f} failed`);
  } catch (error) {
    failed++;
    lines.push(`${name}: unreadable report (${error.message})`);
  }
}

for (const line of lines) console.log(line);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
