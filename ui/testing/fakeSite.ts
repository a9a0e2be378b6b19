// A recording fake of the web site for page tests: routes by "METHOD /path" answer JSON, a status,
// or a function of the request; every call is kept in order.
import { vi } from "vitest";

export type Route = { status?: number; json?: unknown; text?: string } | ((body: unknown, url: string) => Promise<Response> | Response);

export function answer(status: number, json?: unknown, text?: string): Response {
  const body = json !== undefined ? JSON.stringify(json) : (text ?? "");
  return new Response(status === 204 ? null : body, { status, headers: json !== undefined ? { "Content-Type": "application/json" } : {} });
}

export function fakeSite(routes: Record<string, Route>) {
  const calls: { method: string; url: string; body: unknown }[] = [];
  const fetchFake = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    const method = init?.method ?? "GET";
    const body = typeof init?.body === "string" ? JSON.parse(init.body) : undefined;
    calls.push({ method, url, body });
    const route = routes[`${method} ${url}`] ?? routes[`${method} ${url.split("?")[0]}`];
    if (!route) return answer(404, { error: `no route ${method} ${url}` });
    if (typeof route === "function") return route(body, url);
    return answer(route.status ?? 200, route.json ?? (route.text === undefined ? {} : undefined), route.text);
  });
  vi.stubGlobal("fetch", fetchFake);
  return { calls, fetch: fetchFake, posted: (url: string) => calls.filter((c) => c.url === url).map((c) => c.body) };
}
