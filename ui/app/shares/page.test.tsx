import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";
import { fakeLoaderModule, loaders } from "@/testing/fakeLoaders";
import { text } from "./text";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/data/sharing", () => fakeLoaderModule("@/lib/data/sharing"));

const { loadMyShares } = await import("@/lib/data/sharing");
const { clearCache } = await import("@/lib/cache");
const { default: SharesPage } = await import("./page");

const now = Date.now();
const share = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  kind: "track",
  token: `tok-${id}`,
  object_id: `t-${id}`,
  title: `Track ${id}`,
  label: null,
  cover: null,
  expires_at: null,
  has_pin: false,
  view_count: 1,
  play_count: 0,
  download_count: 0,
  created_at: new Date(now - 3_600_000).toISOString(),
  invites: [],
  ...over,
});

const fetchFake = vi.fn(async (_url: string, _init?: RequestInit) => new Response("{}"));

beforeEach(() => {
  backend.reset();
  loaders.reset();
  clearCache();
  backend.signIn(fakeUser("u1"));
  fetchFake.mockClear();
  window.fetch = fetchFake as typeof fetch;
});

describe("the shares page", () => {
  it("counts and filters active and expired links", async () => {
    loaders.answer(loadMyShares, [
      share("a", { expires_at: new Date(now + 5 * 3_600_000).toISOString() }),
      share("b", { expires_at: new Date(now - 1000).toISOString(), label: "For Bo" }),
      share("c", { kind: "playlist", has_pin: true, play_count: 2 }),
    ] as never);
    render(<SharesPage />);
    fireEvent.click(await screen.findByRole("button", { name: "Expired (1)" }));
    expect(screen.getByText("For Bo")).toBeTruthy();
    expect(screen.queryByText("Track a")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Active (2)" }));
    expect(screen.getByText(/Expires in 4h/)).toBeTruthy();
    expect(screen.getByText("1 h ago · 1 view · 2 plays")).toBeTruthy();
  });

  it("keeps a row whose revoke the site refused, and drops a playlist link once revoked", async () => {
    loaders.answer(loadMyShares, [share("a"), share("p", { kind: "playlist", object_id: "pl/1" })] as never);
    fetchFake.mockResolvedValueOnce(new Response(JSON.stringify({ error: "Not yours." }), { status: 403 }));
    render(<SharesPage />);
    const [first] = await screen.findAllByRole("button", { name: text.revokeLink });
    fireEvent.click(first);
    expect(await screen.findByText("Not yours.")).toBeTruthy();
    expect(screen.getByText("Track a")).toBeTruthy();
    expect(fetchFake.mock.calls[0][0]).toBe("/api/shares/tok-a");

    fireEvent.click(screen.getAllByRole("button", { name: text.revokeLink })[1]);
    await waitFor(() => expect(screen.queryByText("Track p")).toBeNull());
    expect(fetchFake.mock.calls[1]).toEqual(["/api/playlists/pl%2F1/link", expect.objectContaining({ method: "DELETE" })]);
  });

  it("shows a failed load, and the empty list with its hint", async () => {
    loaders.fail(loadMyShares, "offline");
    const { unmount } = render(<SharesPage />);
    expect(await screen.findByText("Couldn't load your share links.")).toBeTruthy();
    unmount();
    clearCache();
    loaders.answer(loadMyShares, []);
    render(<SharesPage />);
    expect(await screen.findByText(text.none)).toBeTruthy();
  });
});
