// Gathers the figures of one scripts/bench.sh run into one JSON file and one table.
//   node scripts/bench-figures.mjs RUNS_TSV OUT_JSON OUT_MD
// Each line of RUNS_TSV names a benchmark that ran: group, name, kind, log, exit status, load
// before and after, seconds. What a log holds depends on its kind:
//   gbench  Google Benchmark's JSON beside the log (same name, ".json"): each benchmark's time and counters;
//   wrk     the load script's sections ("== name, what") and wrk's request and transfer rates;
//   text    lines "label: {json}" (the end-to-end benches' figures), and lines
//           "name  median X ms  p95 Y ms" (the stand-in's).
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";

const [runsFile, jsonOut, mdOut] = process.argv.slice(2);

function gbench(log) {
  const file = log.replace(/\.log$/, ".json");
  if (!existsSync(file)) return {};
  const data = JSON.parse(readFileSync(file, "utf8"));
  const skip = new Set(["name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
    "repetition_index", "threads", "iterations", "time_unit", "aggregate_name", "aggregate_unit", "label", "error_occurred", "error_message"]);
  const out = {};
  for (const b of data.benchmarks ?? []) {
    const figures = {};
    if (b.error_occurred) figures.error = b.error_message;
    for (const [k, v] of Object.entries(b)) {
      if (skip.has(k) || typeof v !== "number") continue;
      figures[k === "real_time" || k === "cpu_time" ? `${k}_${b.time_unit}` : k] = v;
    }
    out[b.name] = figures;
  }
  return out;
}

const rateUnits = { B: 1 / 1048576, KB: 1 / 1024, MB: 1, GB: 1024 };
function wrk(text) {
  const out = {};
  let section = "wrk";
  for (const line of text.split("\n")) {
    const head = /^== (.+)$/.exec(line);
    if (head) section = head[1];
    const requests = /Requests\/sec:\s+([\d.]+)/.exec(line);
    if (requests) (out[section] ??= {}).requests_per_s = Number(requests[1]);
    const transfer = /Transfer\/sec:\s+([\d.]+)(B|KB|MB|GB)/.exec(line);
    if (transfer) (out[section] ??= {}).MiB_per_s = +(Number(transfer[1]) * rateUnits[transfer[2]]).toFixed(2);
    const latency = /^\s*Latency\s+([\d.]+)(us|ms|s)/.exec(line);
    if (latency) (out[section] ??= {}).latency_avg_us = Number(latency[1]) * { us: 1, ms: 1000, s: 1e6 }[latency[2]];
  }
  return out;
}

function text(content) {
  const out = {};
  for (const line of content.split("\n")) {
    const labelled = /^([^{}\[\]:]{1,80}):\s*([{[].*[}\]])\s*$/.exec(line);
    if (labelled) {
      try {
        out[labelled[1].trim()] = JSON.parse(labelled[2]);
        continue;
      } catch {
        // not JSON after all
      }
    }
    const timed = /^(.+?)\s+median\s+([\d.]+) ms\s+p95\s+([\d.]+) ms/.exec(line);
    if (timed) out[timed[1].trim()] = { median_ms: Number(timed[2]), p95_ms: Number(timed[3]) };
  }
  return out;
}

function flatten(value, prefix, rows) {
  if (value !== null && typeof value === "object" && !Array.isArray(value)) {
    for (const [k, v] of Object.entries(value)) flatten(v, prefix ? `${prefix} › ${k}` : k, rows);
  } else {
    rows.push([prefix, Array.isArray(value) ? value.map((v) => (typeof v === "object" ? JSON.stringify(v) : v)).join(", ") : value]);
  }
  return rows;
}

const commit = (() => {
  try {
    return execFileSync("git", ["rev-parse", "--short", "HEAD"], { encoding: "utf8" }).trim();
  } catch {
    return "unknown";
  }
})();
const result = { commit, date: new Date().toISOString(), cores: (await import("node:os")).cpus().length, benchmarks: [] };
for (const line of readFileSync(runsFile, "utf8").split("\n").filter(Boolean)) {
  const [group, name, kind, log, status, loadBefore, loadAfter, seconds] = line.split("\t");
  const content = existsSync(log) ? readFileSync(log, "utf8") : "";
  const figures = kind === "gbench" ? gbench(log) : kind === "wrk" ? wrk(content) : text(content);
  result.benchmarks.push({
    group, name, status: Number(status), load: { before: Number(loadBefore), after: Number(loadAfter) }, seconds: Number(seconds), log, figures,
  });
}
writeFileSync(jsonOut, JSON.stringify(result, null, 2) + "\n");

const cell = (v) => String(v).replaceAll("|", "\\|");
const md = [`# Benchmarks at ${commit}, ${result.date}, ${result.cores} cores`, ""];
md.push("| group | benchmark | status | load before → after | seconds |", "|---|---|---|---|---|");
for (const b of result.benchmarks) md.push(`| ${b.group} | ${b.name} | ${b.status === 0 ? "ok" : `exit ${b.status}`} | ${b.load.before} → ${b.load.after} | ${b.seconds} |`);
md.push("", "| group | benchmark | figure | value |", "|---|---|---|---|");
for (const b of result.benchmarks) {
  const rows = flatten(b.figures, "", []);
  if (rows.length === 0) md.push(`| ${b.group} | ${b.name} | (no figures) | |`);
  for (const [figure, value] of rows) md.push(`| ${b.group} | ${b.name} | ${cell(figure)} | ${cell(value)} |`);
}
writeFileSync(mdOut, md.join("\n") + "\n");
