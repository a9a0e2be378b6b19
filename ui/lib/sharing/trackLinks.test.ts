import { beforeEach, describe, expect, it, vi } from "vitest";

const grants = vi.hoisted(() => ({ runGrantSync: vi.fn() }));
vi.mock("@/lib/keys/grantSync", () => grants);
vi.mock("@/lib/backend", () => ({ getBackendClient: () => ({}) }));

const { addTrackPerson, getTrackLink, removeTrackPerson, updateTrackLink } = await import("./trackLinks");
const { apiJson, apiText } = await import("./api");

const site = vi.fn();
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

beforeEach(() => {
  site.mockReset();
  window.fetch = site;
  grants.runGrantSync.mockReset();
});

describe("site requests", () => {
  it.each([
    ["cannot be sent", () => Promise.reject(new TypeError("Load failed")), apiText.offline],
    ["is refused with a reason", () => Promise.resolve(json({ error: "No such user." }, 404)), "No such user."],
    ["is refused with a body that is not JSON", () => Promise.resolve(new Response("<html>", { status: 502 })), apiText.failed],
  ])("a request that %s fails with its text", async (_, answer, message) => {
    site.mockImplementation(answer);
    await expect(apiJson("/api/x")).rejects.toThrow(message);
  });

  it("answers {} for an OK body that is not JSON", async () => {
    site.mockResolvedValue(new Response("", { status: 200 }));
    expect(await apiJson("/api/x", "POST", { a: 1 })).toEqual({});
    expect(site).toHaveBeenCalledWith("/api/x", { method: "POST", headers: { "Content-Type": "application/json" }, body: '{"a":1}' });
  });
});

describe("track links and people", () => {
  it("answers the link before the grant run it starts has finished, and waits for it after adding a person", async () => {
    let finish = () => {};
    grants.runGrantSync.mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
    site.mockImplementation(async () => json({ share: null, people: [] }));
    expect(await getTrackLink("t 1")).toEqual({ share: null, people: [] });
    expect(site).toHaveBeenCalledWith("/api/tracks/t%201/link", { method: "GET" });

    let added = false;
    const adding = addTrackPerson("t1", "ana").then(() => (added = true));
    await vi.waitFor(() => expect(grants.runGrantSync).toHaveBeenCalledTimes(2));
    expect(added).toBe(false);
    finish();
    await adding;
  });

  it("sends the expiry only when one is chosen, and encodes ids in paths", async () => {
    site.mockImplementation(async () => json({}));
    await updateTrackLink("t1", { allowDownload: false, pin: null });
    await updateTrackLink("t1", { allowDownload: true, pin: "1234", expiry: "never" });
    expect(site.mock.calls.map((c) => JSON.parse(c[1].body))).toEqual([
      { allow_download: false, pin: null },
      { allow_download: true, pin: "1234", expires_in: "never" },
    ]);
    await removeTrackPerson("t1", "../u");
    expect(site.mock.calls[2][0]).toBe("/api/tracks/t1/people/..%2Fu");
  });
});
