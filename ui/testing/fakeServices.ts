// Test stand-ins for the player's services: a backend client holding tables in memory (filters by
// equality, as the player's reads use them) and a native command table.
import { vi } from "vitest";

type Row = Record<string, unknown>;
type Answer = { data: unknown; error: { message: string } | null };

export function fakeTrackBackend() {
  const listeners = new Set<(event: string) => void>();
  const state = {
    userId: null as string | null,
    tables: {} as Record<string, Row[] | "down">,
    procedures: {} as Record<string, (args: Row) => Row[] | "down">,
    signing: "up" as "up" | "down",
    inserted: [] as { table: string; row: Row }[],
    updated: [] as { table: string; values: Row; filters: [string, unknown][] }[],
    deleted: [] as { table: string; filters: [string, unknown][] }[],
    signedPaths: [] as { path: string; seconds: number }[],
  };
  const down = { message: "fetch failed" };

  function query(table: string) {
    const filters: [string, unknown][] = [];
    let limit = Infinity;
    let write: { kind: "update"; values: Row } | { kind: "delete" } | { kind: "insert"; row: Row } | null = null;
    const answer = (): Answer => {
      if (write?.kind === "insert") {
        state.inserted.push({ table, row: write.row });
        return { data: null, error: null };
      }
      if (write?.kind === "update") {
        state.updated.push({ table, values: write.values, filters: [...filters] });
        return { data: null, error: null };
      }
      if (write?.kind === "delete") {
        state.deleted.push({ table, filters: [...filters] });
        return { data: null, error: null };
      }
      const rows = state.tables[table] ?? [];
      if (rows === "down") return { data: null, error: down };
      return { data: rows.filter((r) => filters.every(([c, v]) => r[c] === v)).slice(0, limit), error: null };
    };
    const q = {
      select: () => q,
      eq: (column: string, value: unknown) => (filters.push([column, value]), q),
      limit: (n: number) => ((limit = n), q),
      insert: (row: Row) => ((write = { kind: "insert", row }), q),
      update: (values: Row) => ((write = { kind: "update", values }), q),
      delete: () => ((write = { kind: "delete" }), q),
      maybeSingle: async () => {
        const a = answer();
        return a.error ? a : { data: (a.data as Row[])[0] ?? null, error: null };
      },
      then: (resolve: (a: Answer) => unknown, reject?: (e: unknown) => unknown) => Promise.resolve(answer()).then(resolve, reject),
    };
    return q;
  }

  const client = {
    auth: {
      getSession: vi.fn(async () => ({ data: { session: state.userId ? { user: { id: state.userId }, access_token: "t" } : null }, error: null })),
      getUser: vi.fn(async () => ({ data: { user: state.userId ? { id: state.userId } : null }, error: null })),
      onAuthStateChange: vi.fn((listener: (event: string) => void) => {
        listeners.add(listener);
        return { data: { subscription: { unsubscribe: () => listeners.delete(listener) } } };
      }),
    },
    from: vi.fn((table: string) => query(table)),
    rpc: vi.fn(async (name: string, args: Row): Promise<Answer> => {
      const rows = state.procedures[name]?.(args) ?? [];
      return rows === "down" ? { data: null, error: down } : { data: rows, error: null };
    }),
    storage: {
      from: (bucket: string) => ({
        createSignedUrl: async (path: string, seconds: number) => {
          state.signedPaths.push({ path, seconds });
          if (state.signing === "down") return { data: null, error: down };
          return { data: { signedUrl: `https://store.test/${bucket}/${path}?expires=${seconds}` }, error: null };
        },
        remove: vi.fn(async () => ({ data: null, error: null })),
      }),
    },
  };

  return {
    client,
    state,
    emit(event: string) {
      for (const l of listeners) l(event);
    },
    reset() {
      state.userId = null;
      state.tables = {};
      state.procedures = {};
      state.signing = "up";
      state.inserted = [];
      state.updated = [];
      state.deleted = [];
      state.signedPaths = [];
      listeners.clear();
    },
  };
}

export type FakeTrackBackend = ReturnType<typeof fakeTrackBackend>;

// Native commands by name; an unset command fails as the shell would for an unknown name.
export function fakeNative() {
  const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {};
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    const handler = handlers[command];
    if (!handler) throw new Error(`Command ${command} not found`);
    return handler(args);
  });
  return {
    invoke,
    handlers,
    calls: (command: string) => invoke.mock.calls.filter(([c]) => c === command).map(([, a]) => a),
    reset() {
      for (const k of Object.keys(handlers)) delete handlers[k];
      invoke.mockClear();
    },
  };
}
