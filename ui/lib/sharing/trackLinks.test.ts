import { beforeEach, describe, expect, it, vi } from "vitest";

const grants = vi.hoisted(() => ({ runGrantSync: vi.fn() }));
vi.mock("@/lib/keys/grantSync", () => grants);
vi.mock("@/lib/backend", () => ({ getBackendClient: () => ({}) }));

const { addTrackPerson, getTrackLink, removeTrackPerson, updateTrackLink } = await import("./trackLinks");

const site = vi.fn();
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

beforeEach(() => {
  site.mockReset();
  window.fetch = site;
  grants.runGrantSync.mockReset();
});

describe("track links and people", () => {
  it("answers the link before the grant run it starts has finished, and waits for it after adding a person", async () => {
    let finish = () => {};
    grants.runGrantSync.mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
    site.mockImplementation(async () => json({ share: null, people: [] }));
    expect(await getTrackLink("t 1")).toEqual({ share: null, people: [] });
    expect(site.mock.calls[0][0]).toBe("/api/tracks/t%201/link");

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
