import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";
import { siteOrigin } from "./settings";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
const shellFetch = vi.fn(async (_url: string, _init: RequestInit) => new Response("{}"));
vi.mock("./shell/http", () => ({ shellFetch: (url: string, init: RequestInit) => shellFetch(url, init) }));

// The bridge keeps the fetch it found when its module loaded.
const pageFetch = vi.fn(async (_input: RequestInfo | URL, _init?: RequestInit) => new Response("page"));
window.fetch = pageFetch as typeof fetch;
const { installApiBridge } = await import("./apiBridge");

beforeEach(() => {
  backend.reset();
  shellFetch.mockClear();
  pageFetch.mockClear();
  window.__VELMOR_INTERNALS__ = { invoke: vi.fn(), listen: vi.fn(), unlisten: vi.fn() };
});
afterEach(() => {
  delete window.__VELMOR_INTERNALS__;
});

const sent = () => {
  const [url, init] = shellFetch.mock.calls[0];
  return { url, method: init.method, auth: new Headers(init.headers).get("Authorization"), body: init.body };
};

describe("the API bridge", () => {
  it("sends /api/ requests to the site through the shell with the bearer token", async () => {
    backend.signIn(fakeUser("u1"));
    await fetch("/api/search?q=night%20drive");
    expect(sent()).toMatchObject({ url: `${siteOrigin}/api/search?q=night%20drive`, method: "GET", auth: "Bearer token-of-u1" });
    expect(pageFetch).not.toHaveBeenCalled();
  });

  it.each(["/apix/search", "/api", "https://example.org/api/x", "app://localhost/sign-in/index.txt"])(
    "leaves %s to the page's own fetch",
    async (url) => {
      await fetch(url, { method: "POST" });
      expect(pageFetch).toHaveBeenCalledWith(url, { method: "POST" });
      expect(shellFetch).not.toHaveBeenCalled();
    },
  );

  it("keeps a caller's own Authorization header", async () => {
    backend.signIn(fakeUser("u1"));
    await fetch("/api/profile", { headers: { Authorization: "Bearer mine" } });
    expect(sent().auth).toBe("Bearer mine");
  });

  it("sends requests without a token when signed out", async () => {
    await fetch("/api/username?u=someone");
    expect(sent()).toMatchObject({ url: `${siteOrigin}/api/username?u=someone`, auth: null });
  });

  it("takes method, headers and body from a request object", async () => {
    backend.signIn(fakeUser("u1"));
    await fetch(new Request("http://localhost/ignored"));
    expect(shellFetch).not.toHaveBeenCalled();
    const request = { url: "/api/profile", method: "POST", headers: new Headers({ "Content-Type": "application/json" }), body: "x", clone: () => new Response('{"username":"a"}') };
    await fetch(request as unknown as Request);
    const { method, body, auth } = sent();
    expect({ method, auth }).toEqual({ method: "POST", auth: "Bearer token-of-u1" });
    expect(new TextDecoder().decode(body as ArrayBuffer)).toBe('{"username":"a"}');
  });

  it("wraps fetch once", async () => {
    const wrapped = window.fetch;
    installApiBridge();
    expect(window.fetch).toBe(wrapped);
  });

  it("outside the shell sends the same request through the page's fetch", async () => {
    delete window.__VELMOR_INTERNALS__;
    await fetch("/api/username?u=x");
    expect(pageFetch.mock.calls[0][0]).toBe(`${siteOrigin}/api/username?u=x`);
  });

  it("rejects when the session cannot be read", async () => {
    backend.client.auth.getSession.mockResolvedValueOnce({ data: { session: null }, error: { message: "storage broken" } } as never);
    await expect(fetch("/api/profile")).rejects.toMatchObject({ message: "storage broken" });
  });
});
