// The typed commands must name exactly what the native side serves and what the window may call.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { expect, it } from "vitest";
import { asyncCommandNames, nativeCommandNames, pluginCommandNames } from "./commands";

const root = path.resolve(__dirname, "../..");

// Entries of the native table read `sync("name", ...)`, `sync_raw(...)` or `async(...)`.
function nativeTable(): { name: string; runs: string }[] {
  const dir = path.join(root, "src/dispatch");
  const entries: { name: string; runs: string }[] = [];
  for (const file of readdirSync(dir).filter((f) => f.endsWith(".cpp"))) {
    const source = readFileSync(path.join(dir, file), "utf8");
    for (const m of source.matchAll(/\b(sync|sync_raw|async)\(\s*"([^"]+)"/g)) {
      entries.push({ name: m[2], runs: m[1] === "async" ? "async" : "sync" });
    }
  }
  return entries;
}

function allowedPluginCommands(): Set<string> {
  const grant = JSON.parse(readFileSync(path.join(root, "config/permissions.json"), "utf8")) as {
    commands: Record<string, string[]>;
  };
  return new Set(Object.entries(grant.commands).flatMap(([plugin, names]) => names.map((n) => `plugin:${plugin}|${n}`)));
}

it("names every command of the native table once, and only those", () => {
  const table = nativeTable();
  expect(table).toHaveLength(41);
  expect([...nativeCommandNames].sort()).toEqual(table.map((e) => e.name).sort());
  expect([...asyncCommandNames].sort()).toEqual(table.filter((e) => e.runs === "async").map((e) => e.name).sort());
});

it("types only plugin commands the window's permission list allows", () => {
  const allowed = allowedPluginCommands();
  expect(pluginCommandNames.filter((name) => !allowed.has(name))).toEqual([]);
});
