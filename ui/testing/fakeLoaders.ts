// One fake for every loader module of ui/lib/data/: page tests set what a loader answers (or how
// it fails) instead of faking the backend client's query chains.
//
//   vi.mock("@/lib/data/profiles", () => fakeLoaderModule("@/lib/data/profiles"));
//   const { loadUsername } = await import("@/lib/data/profiles");
//   loaders.answer(loadUsername, "listener");   // or loaders.fail(loadUsername, "offline")
//
// A loader without a set answer rejects, naming itself, so a test never reads data it did not set.
import { vi, type Mock } from "vitest";

type AnyFunction = (...args: never[]) => unknown;
type Implementation = (...args: unknown[]) => unknown;

const answers = new Map<string, Implementation>();
const fakes = new Set<Mock>();
const nameOf = new WeakMap<object, string>();

function keyOf(loader: AnyFunction): string {
  const name = nameOf.get(loader);
  if (!name) throw new Error("Not a faked loader: mock its module with fakeLoaderModule first.");
  return name;
}

export const loaders = {
  // The loader resolves with this value on every call.
  answer<F extends AnyFunction>(loader: F, value: Awaited<ReturnType<F>>): void {
    answers.set(keyOf(loader), async () => value);
  },
  // The loader rejects with an Error of this text on every call.
  fail(loader: AnyFunction, message: string): void {
    answers.set(keyOf(loader), async () => {
      throw new Error(message);
    });
  },
  // The loader runs this instead, with the arguments it was called with.
  use<F extends AnyFunction>(loader: F, implementation: F): void {
    answers.set(keyOf(loader), implementation as unknown as Implementation);
  },
  // Between tests: no answers set, calls forgotten.
  reset(): void {
    answers.clear();
    for (const fake of fakes) fake.mockClear();
  },
};

// The module at `path` with each exported function replaced by a recorded fake; types and
// constants stay as they are.
export async function fakeLoaderModule(path: string): Promise<Record<string, unknown>> {
  const actual = await vi.importActual<Record<string, unknown>>(path);
  const module: Record<string, unknown> = { ...actual };
  for (const [name, value] of Object.entries(actual)) {
    if (typeof value !== "function") continue;
    const key = `${path}#${name}`;
    const fake = vi.fn(async (...args: unknown[]) => {
      const answer = answers.get(key);
      if (!answer) throw new Error(`No answer set for ${name}`);
      return answer(...args);
    });
    nameOf.set(fake, key);
    fakes.add(fake);
    module[name] = fake;
  }
  return module;
}
