// The frame in which a view first drew its rows, once per page load, on the engine's performance
// timeline: what the start-up benchmarks read, since a start is over before anyone can watch it.
const marked = new Set<string>();

export function markFirstDrawn(name: string): void {
  if (marked.has(name) || typeof performance === "undefined" || typeof performance.mark !== "function") return;
  marked.add(name);
  requestAnimationFrame(() => performance.mark(name));
}
