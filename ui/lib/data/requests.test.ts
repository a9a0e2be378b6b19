import { afterEach, describe, expect, it, vi } from "vitest";
import { isOffline, noteUnreachable, resetConnection } from "./connection";
import { isChange, sessionFetch, type RefreshOutcome } from "./requests";

const anonKey = "anon";
const url = "http://backend.test/rest/v1/tracks?select=*";

afterEach(() => resetConnection());

// A backend that answers 401 to every token but `valid`, and a session whose refresh gives `outcome`.
function harness(outcome: RefreshOutcome, valid = "fresh") {
  let token = "stale";
  const sent: string[] = [];
  const send = vi.fn(async (_input: RequestInfo | URL, init?: RequestInit) => {
    const bearer = new Headers(init?.headers).get("authorization");
    sent.push(bearer ?? "none");
    return new Response("[]", { status: bearer === `Bearer ${valid}` ? 200 : 401 });
  });
  const refresh = vi.fn(async () => {
    if (outcome === "refreshed") token = "fresh";
    return outcome;
  });
  const signOut = vi.fn(async () => {});
  const onWrite = vi.fn();
  const fetcher = sessionFetch({ send, currentToken: () => token, refresh, signOut, anonKey, onWrite });
  const ask = (init: RequestInit = {}, to = url) => fetcher(to, { ...init, headers: { authorization: `Bearer ${token}`, ...init.headers } });
  return { ask, send, sent, refresh, signOut, onWrite };
}

describe("a request answered 401 for a refused token", () => {
  it.each([
    // outcome of the one refresh, final status, requests sent, signed out
    ["refreshed", 200, ["Bearer stale", "Bearer fresh"], false],
    ["refused", 401, ["Bearer stale"], true],
    ["unreachable", 401, ["Bearer stale"], false],
  ] as const)("refresh %s: answers %i after %j, signed out: %s", async (outcome, status, sent, signedOut) => {
    const h = harness(outcome);
    const response = await h.ask();
    expect(response.status).toBe(status);
    expect(h.sent).toEqual(sent);
    expect(h.refresh).toHaveBeenCalledTimes(1);
    expect(h.signOut).toHaveBeenCalledTimes(signedOut ? 1 : 0);
  });

  it("refreshes once for requests refused together, and repeats each of them once", async () => {
    const h = harness("refreshed");
    const answers = await Promise.all([h.ask(), h.ask(), h.ask()]);
    expect(answers.map((r) => r.status)).toEqual([200, 200, 200]);
    expect(h.refresh).toHaveBeenCalledTimes(1);
    expect(h.sent.filter((s) => s === "Bearer fresh")).toHaveLength(3);
  });

  it("does not refresh again when the repeated request is refused too", async () => {
    const h = harness("refreshed", "never");
    const response = await h.ask();
    expect(response.status).toBe(401);
    expect(h.refresh).toHaveBeenCalledTimes(1);
    expect(h.send).toHaveBeenCalledTimes(2);
    expect(h.signOut).not.toHaveBeenCalled();
  });

  it.each([
    ["the public key", { authorization: `Bearer ${anonKey}` }, "http://backend.test/storage/v1/object/public/covers/a.jpg"],
    ["a sign-in request", {}, "http://backend.test/auth/v1/token?grant_type=password"],
  ])("leaves a 401 to %s alone", async (_name, headers, to) => {
    const h = harness("refreshed");
    const fetcher = sessionFetch({ send: h.send, currentToken: () => null, refresh: h.refresh, signOut: h.signOut, anonKey });
    expect((await fetcher(to, { headers })).status).toBe(401);
    expect(h.refresh).not.toHaveBeenCalled();
  });
});

describe("offline decisions of a request", () => {
  it.each([
    // method, path, refused at once while offline
    ["GET", "/rest/v1/tracks?select=*", false],
    ["POST", "/rest/v1/rpc/get_home_sections", false],
    ["POST", "/storage/v1/object/sign/tracks/a.mp3", false],
    ["POST", "/auth/v1/token?grant_type=refresh_token", false],
    ["POST", "/api/uploads", true],
    ["PATCH", "/api/tracks/1", true],
    ["DELETE", "/api/playlists/1/tracks/2", true],
    ["POST", "/rest/v1/track_user_shares", true],
    ["POST", "/storage/v1/object/tracks/u/a.mp3", true],
  ] as const)("%s %s: refused %s", async (method, path, refused) => {
    const send = vi.fn(async () => new Response("{}"));
    const fetcher = sessionFetch({ send, currentToken: () => "t", refresh: async () => "refreshed", signOut: async () => {}, anonKey });
    expect(isChange(method, path)).toBe(refused);
    noteUnreachable();
    const outcome = await fetcher(`http://backend.test${path}`, { method, headers: { authorization: "Bearer t" } }).then(
      () => "sent",
      (e: Error) => e.message,
    );
    expect(outcome).toBe(refused ? "You're offline" : "sent");
  });

  it("a thrown fetch marks the backend away and an answer of any status marks it back", async () => {
    let up = false;
    const send = vi.fn(async () => {
      if (!up) throw new TypeError("Load failed");
      return new Response("", { status: 500 });
    });
    const fetcher = sessionFetch({ send, currentToken: () => null, refresh: async () => "refused", signOut: async () => {}, anonKey });
    await expect(fetcher(url)).rejects.toThrow("Load failed");
    expect(isOffline()).toBe(true);
    up = true;
    expect((await fetcher(url)).status).toBe(500);
    expect(isOffline()).toBe(false);
  });

  it("never sends a user's read without the user's token, which would answer an empty library", async () => {
    const send = vi.fn(async () => new Response("[]"));
    const fetcher = sessionFetch({ send, currentToken: () => "t", refresh: async () => "refreshed", signOut: async () => {}, anonKey });
    await expect(fetcher(url, { headers: { authorization: `Bearer ${anonKey}` } })).rejects.toThrow();
    expect(send).not.toHaveBeenCalled();
  });

  it("tells of a change only when the backend took it", async () => {
    const h = harness("refused", "stale");
    await h.ask({ method: "DELETE" }, "http://backend.test/api/tracks/1");
    await h.ask({ method: "GET" });
    expect(h.onWrite).toHaveBeenCalledTimes(1);
    expect(h.onWrite).toHaveBeenCalledWith("DELETE", "http://backend.test/api/tracks/1");
  });
});
