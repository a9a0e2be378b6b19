import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { playlistText, shareText } from "./text";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("qrcode", () => ({ default: { toDataURL: vi.fn(async () => "data:image/png;base64,AA==") } }));

const { default: ShareDialog } = await import("./ShareDialog");
const { default: PlaylistSharingDialog } = await import("./PlaylistSharingDialog");

type Reply = { status?: number; body: unknown };
let routes: Record<string, Reply> = {};
const sent: { key: string; body: unknown }[] = [];
const fetchFake = vi.fn(async (url: string, init?: RequestInit) => {
  const key = `${init?.method ?? "GET"} ${url}`;
  sent.push({ key, body: init?.body ? JSON.parse(String(init.body)) : undefined });
  const reply = routes[key] ?? { body: {} };
  return new Response(JSON.stringify(reply.body), { status: reply.status ?? 200 });
});
const bodyOf = (key: string) => sent.find((s) => s.key === key)?.body;

beforeEach(() => {
  routes = {};
  sent.length = 0;
  window.fetch = fetchFake as typeof fetch;
  window.confirm = vi.fn(() => true);
});

describe("the share dialog", () => {
  it("creates a link with the lists as typed, then sends invites to the addresses only", async () => {
    routes["POST /api/shares"] = { body: { share_url: "https://site.example/share/tok", token: "tok", share_id: "s1" } };
    routes["POST /api/invites"] = { body: { invites: [{ id: "i1" }], emailSent: false } };
    render(<ShareDialog trackId="t1" trackTitle="Demo" onClose={() => {}} />);
    fireEvent.click(screen.getByRole("switch", { name: shareText.usernames }));
    fireEvent.change(screen.getByLabelText(shareText.usernamesField), { target: { value: "@One, two\n@three" } });
    fireEvent.click(screen.getByRole("switch", { name: shareText.emails }));
    fireEvent.change(screen.getByLabelText(shareText.emailsField), { target: { value: " , ," } });
    fireEvent.click(screen.getByRole("button", { name: shareText.create }));
    expect(await screen.findByDisplayValue("https://site.example/share/tok")).toBeTruthy();
    expect(bodyOf("POST /api/shares")).toEqual({
      expires_in: "7d",
      access_code: null,
      label: null,
      whitelist: null,
      username_whitelist: ["one", "two", "three"],
      allow_download: true,
      is_private: true,
      track_id: "t1",
      allow_feedback: false,
    });

    fireEvent.change(screen.getByLabelText(shareText.invitePlaceholder), { target: { value: "Ann@x.org, nobody" } });
    fireEvent.click(screen.getByRole("button", { name: shareText.sendInvites }));
    expect(await screen.findByText(shareText.sent(1, false))).toBeTruthy();
    expect(bodyOf("POST /api/invites")).toEqual({ share_id: "s1", emails: ["ann@x.org"] });
  });

  it("shows a failed invite", async () => {
    routes["POST /api/shares"] = { body: { share_url: "u", token: "tok", share_id: "s1" } };
    routes["POST /api/invites"] = { status: 429, body: { error: "Too many invites today." } };
    render(<ShareDialog trackId="t1" trackTitle="Demo" onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: shareText.create }));
    fireEvent.change(await screen.findByLabelText(shareText.invitePlaceholder), { target: { value: "a@x.org" } });
    fireEvent.click(screen.getByRole("button", { name: shareText.sendInvites }));
    expect(await screen.findByText("Too many invites today.")).toBeTruthy();
  });

  it("refuses a three-digit PIN without sending", async () => {
    render(<ShareDialog trackId="t1" trackTitle="Demo" onClose={() => {}} />);
    fireEvent.click(screen.getByRole("switch", { name: shareText.pin }));
    fireEvent.change(screen.getByLabelText("PIN"), { target: { value: "123" } });
    fireEvent.click(screen.getByRole("button", { name: shareText.create }));
    expect(await screen.findByText("PIN must be 4 digits.")).toBeTruthy();
    expect(sent).toEqual([]);
  });

  it("keeps a link whose revoke failed, with the reason, and drops it once revoked", async () => {
    const link = { id: "l1", token: "tok/1", label: "For Bo", expires_at: null, allow_download: false, access_code: "1234", view_count: 3, download_count: 0 };
    routes["GET /api/shares?track_id=t1"] = { body: { shares: [link] } };
    routes["DELETE /api/shares/tok%2F1"] = { status: 500, body: { error: "Try later." } };
    render(<ShareDialog trackId="t1" trackTitle="Demo" onClose={() => {}} />);
    fireEvent.click(screen.getByRole("tab", { name: shareText.manageTab }));
    expect(await screen.findByText("Never expires · 3 views · 0 dl · PIN · No download")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: shareText.revoke }));
    expect(await screen.findByText("Try later.")).toBeTruthy();
    expect(screen.getByText("For Bo")).toBeTruthy();

    routes["DELETE /api/shares/tok%2F1"] = { body: {} };
    fireEvent.click(screen.getByRole("button", { name: shareText.revoke }));
    await waitFor(() => expect(screen.queryByText("For Bo")).toBeNull());
  });
});

describe("the playlist sharing dialog", () => {
  const sharing = (share: unknown) => ({ body: { share, people: [] } });

  it("shows Make public off while a PIN is required", async () => {
    routes["GET /api/playlists/p1/sharing"] = sharing({ url: "u", allow_download: true, is_public: false, pin: "4321", view_count: 1 });
    render(<PlaylistSharingDialog playlistId="p1" playlistName="Mix" onClose={() => {}} />);
    expect(await screen.findByText(playlistText.publicOffPin)).toBeTruthy();
    expect(screen.getByRole("switch", { name: playlistText.makePublic }).getAttribute("aria-checked")).toBe("false");
    fireEvent.click(screen.getByRole("switch", { name: playlistText.makePublic }));
    expect(screen.getByRole("switch", { name: playlistText.requirePin }).getAttribute("aria-checked")).toBe("false");
    expect(screen.getByText(playlistText.unsaved)).toBeTruthy();
  });

  it("reloads quietly when the link already exists", async () => {
    routes["GET /api/playlists/p1/sharing"] = sharing(null);
    routes["POST /api/playlist-shares"] = { status: 409, body: { error: "exists" } };
    render(<PlaylistSharingDialog playlistId="p1" playlistName="Mix" onClose={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: playlistText.generate }));
    await waitFor(() => expect(sent.filter((s) => s.key === "GET /api/playlists/p1/sharing")).toHaveLength(2));
    expect(screen.queryByText("exists")).toBeNull();
    expect(bodyOf("POST /api/playlist-shares")).toEqual({ playlist_id: "p1", allow_download: true, is_public: false, pin: null });
  });

  it("shows a share with a user the site refused", async () => {
    routes["GET /api/playlists/p1/sharing"] = sharing(null);
    routes["POST /api/playlists/p1/collaborators"] = { status: 404, body: {} };
    render(<PlaylistSharingDialog playlistId="p1" playlistName="Mix" onClose={() => {}} />);
    fireEvent.change(await screen.findByLabelText(playlistText.username), { target: { value: "@ana" } });
    fireEvent.click(screen.getByRole("button", { name: playlistText.share }));
    expect(await screen.findByText(playlistText.couldNotShare)).toBeTruthy();
    expect(bodyOf("POST /api/playlists/p1/collaborators")).toEqual({ username: "ana" });
  });
});
