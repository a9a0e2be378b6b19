import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";
import { fakeLoaderModule, loaders } from "@/testing/fakeLoaders";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("@/lib/data/userKeys", () => fakeLoaderModule("@/lib/data/userKeys"));

const { loadRecoveryKeys } = await import("@/lib/data/userKeys");

const { getKeyStatus, pollDeviceLink, startDeviceLink, linkText } = await import("./keyStatus");

const commands = new Map<string, (args: Record<string, unknown>) => unknown>();
const calls: [string, unknown][] = [];
const site = vi.fn();

beforeEach(() => {
  backend.reset();
  loaders.reset();
  commands.clear();
  calls.length = 0;
  site.mockReset();
  window.fetch = site;
  window.__VELMOR_INTERNALS__ = {
    invoke: vi.fn(async (command: string, args: unknown) => {
      calls.push([command, args]);
      const answer = commands.get(command);
      return answer ? answer(args as Record<string, unknown>) : null;
    }),
    listen: vi.fn(),
    unlisten: vi.fn(),
  };
});

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

describe("getKeyStatus", () => {
  it.each([
    ["K here, row K", "K", { key_id: "K" }, null, "ready"],
    ["K here, row L", "K", { key_id: "L" }, null, "needsRestore"],
    ["nothing here, a row", null, { key_id: "L" }, null, "needsRestore"],
    ["K here, no row", "K", null, null, "none"],
    ["K here, row unreadable", "K", null, { message: "offline" }, "ready"],
    ["nothing here, row unreadable", null, null, { message: "offline" }, "unknown"],
  ])("%s → %s", async (_, local, row, error, status) => {
    commands.set("keys_local_id", () => local);
    if (error) loaders.fail(loadRecoveryKeys, error.message);
    else loaders.answer(loadRecoveryKeys, row as never);
    expect(await getKeyStatus("u1")).toBe(status);
  });
});

describe("the device link", () => {
  const ticket = { requestId: "req-1", qr: "velmor-link:1:x:y:z", pollToken: "a b", expiresAt: 0 };
  const approval = { status: "approved", user_id: "u1", key_id: "K", wrapped_account_key: "d3JhcHBlZA==" };

  it.each([
    ["ten minutes ahead", 600_000, 300_000],
    ["ninety seconds ahead", 90_000, 90_000],
  ])("a site expiry %s keeps the code for at most five minutes", async (_, ahead, kept) => {
    commands.set("keys_link_begin", () => ({ request_id: "req-1", public_key: "cGs=", qr: "velmor-link:1:x:y:z" }));
    const now = 1_700_000_000_000;
    site.mockImplementation(async () => json({ poll_token: "pt", expires_at: new Date(now + ahead).toISOString() }));
    const started = await startDeviceLink(() => now);
    expect(started).toEqual({ requestId: "req-1", qr: "velmor-link:1:x:y:z", pollToken: "pt", expiresAt: now + kept });
    expect(JSON.parse(site.mock.calls[0][1].body)).toEqual({ id: "req-1", public_key: "cGs=", device_name: "Mac" });
  });

  it.each([
    ["cannot reach the site", () => Promise.reject(new TypeError("Load failed")), linkText.offline],
    ["is refused with a reason", () => Promise.resolve(json({ error: "Too many codes." }, 429)), "Too many codes."],
    ["is refused without one", () => Promise.resolve(new Response("", { status: 500 })), linkText.refused],
  ])("a start that %s fails with its text", async (_, answer, message) => {
    commands.set("keys_link_begin", () => ({ request_id: "r", public_key: "p", qr: "q" }));
    site.mockImplementation(answer);
    await expect(startDeviceLink()).rejects.toThrow(message);
  });

  it("polls with the encoded token and waits while the phone has not answered", async () => {
    site.mockImplementation(async () => json({ status: "pending" }));
    expect(await pollDeviceLink(ticket)).toBeNull();
    expect(site).toHaveBeenCalledWith("/api/device-link/req-1?token=a%20b");
    site.mockRejectedValue(new TypeError("Load failed"));
    expect(await pollDeviceLink(ticket)).toBeNull();
  });

  it("ends at an expired code", async () => {
    site.mockImplementation(async () => json({ error: "gone" }, 404));
    await expect(pollDeviceLink(ticket)).rejects.toThrow(linkText.expired);
  });

  it("refuses an approval for another account before storing anything", async () => {
    site.mockImplementation(async () => json(approval));
    await expect(pollDeviceLink(ticket)).rejects.toThrow(linkText.otherAccount);
    expect(calls.map((c) => c[0])).not.toContain("keys_link_finish");
  });

  it("stores the key for the signed-in account", async () => {
    backend.signIn(fakeUser("u1"));
    site.mockImplementation(async () => json(approval));
    expect(await pollDeviceLink(ticket)).toEqual({ signedIn: false, keyLinked: true });
    expect(calls).toContainEqual(["keys_link_finish", { userId: "u1", requestId: "req-1", keyId: "K", wrappedAccountKey: "d3JhcHBlZA==" }]);
  });

  it("stores the key first, then signs in with the one-time token; a failed sign-in keeps the key", async () => {
    site.mockImplementation(async () => json({ ...approval, token_hash: "th" }));
    backend.client.auth.verifyOtp.mockResolvedValue({ data: { session: null }, error: { message: "expired" } });
    await expect(pollDeviceLink(ticket)).rejects.toThrow(linkText.signInFailed);
    expect(calls.map((c) => c[0])).toContain("keys_link_finish");
    expect(backend.client.auth.verifyOtp).toHaveBeenCalledWith({ token_hash: "th", type: "magiclink" });

    backend.client.auth.verifyOtp.mockResolvedValue({ data: { session: { user: { id: "u1" } } }, error: null });
    expect(await pollDeviceLink(ticket)).toEqual({ signedIn: true, keyLinked: true });
  });

  it("cancels the native session when the approval carries no key", async () => {
    backend.signIn(fakeUser("u1"));
    site.mockImplementation(async () => json({ status: "approved", user_id: "u1" }));
    expect(await pollDeviceLink(ticket)).toEqual({ signedIn: false, keyLinked: false });
    expect(calls.map((c) => c[0])).toEqual(["keys_link_cancel"]);
  });
});
