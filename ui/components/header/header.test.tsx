import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";
import { fakeLoaderModule, loaders } from "@/testing/fakeLoaders";
import { navigation } from "@/testing/fakeRouter";
import { lastUpdatedText, text } from "./text";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/data/profiles", () => fakeLoaderModule("@/lib/data/profiles"));
const kept = vi.hoisted(() => ({ name: null as string | null }));
vi.mock("@/lib/data/localCopy", async (original) => ({ ...(await original<object>()), keptUsername: async () => kept.name }));

const { loadUsername } = await import("@/lib/data/profiles");
const { headerPlace } = await import("./headerRoutes");
const { default: AppHeader } = await import("./AppHeader");
const { forgetAccountLabel, retryDelaysMs } = await import("./useAccountLabel");
const { default: NotificationsMenu } = await import("./NotificationsMenu");
const { noteAnswered, noteUnreachable, resetConnection } = await import("@/lib/data/connection");

// The site as the menu sees it: GET and POST of the notifications, and the decisions.
const site = {
  notifications: [] as Record<string, unknown>[],
  requests: [] as { method: string; url: string; body: unknown }[],
  refuse: new Set<string>(),
};
const fetchFake = vi.fn(async (url: string, init?: RequestInit) => {
  const method = init?.method ?? "GET";
  site.requests.push({ method, url, body: init?.body ? JSON.parse(String(init.body)) : undefined });
  if ([...site.refuse].some((p) => url.includes(p))) return new Response(JSON.stringify({ error: "No." }), { status: 500 });
  if (url === "/api/notifications" && method === "GET") return new Response(JSON.stringify({ notifications: site.notifications }));
  return new Response("{}");
});

const channel = { on: vi.fn(() => channel), subscribe: vi.fn(() => channel) };

const note = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  user_id: "u1",
  type: "share_opened",
  title: `Title ${id}`,
  body: null,
  metadata: {},
  read: false,
  created_at: new Date().toISOString(),
  ...over,
});

beforeEach(() => {
  backend.reset();
  loaders.reset();
  loaders.answer(loadUsername, "someone");
  navigation.reset();
  forgetAccountLabel();
  backend.signIn(fakeUser("u1"));
  Object.assign(backend.client, { channel: vi.fn(() => channel), removeChannel: vi.fn() });
  site.notifications = [];
  site.requests = [];
  site.refuse.clear();
  window.fetch = fetchFake as typeof fetch;
});
afterEach(() => vi.useRealTimers());

describe("where the header stands", () => {
  it.each([
    ["/home", "home", true],
    ["/tracks/", "tracks", true],
    ["/playlists/abc", "playlists", true],
    ["/user", "search", true],
    ["/settings", "settings", true],
    ["/tracks/abc", null, null],
    ["/tracks/upload", null, null],
    ["/open", null, null],
    ["/encryption", null, null],
    ["/sign-in", null, null],
  ])("%s: tab %s, upload %s", (path, tab, upload) => {
    const place = headerPlace(path);
    expect(place && [place.tab, place.upload]).toEqual(tab === null ? null : [tab, upload]);
  });

  it("renders nothing on the track page and the tabs on a playlist's page", async () => {
    navigation.at("/track/", "id=t1");
    const { container, unmount } = render(<AppHeader />);
    expect(container.innerHTML).toBe("");
    unmount();
    navigation.at("/playlist/", "id=p1");
    render(<AppHeader />);
    expect(screen.getByRole("link", { name: "Playlists" }).getAttribute("aria-current")).toBe("page");
  });
});

describe("the offline indication", () => {
  afterEach(() => resetConnection());

  it("shows Offline with when the backend last answered, and goes when it answers again", async () => {
    navigation.at("/home/");
    render(<AppHeader />);
    expect(screen.queryByRole("status")).toBeNull();
    act(() => noteAnswered(Date.now() - 5 * 60_000));
    act(() => noteUnreachable());
    expect(screen.getByRole("status").textContent).toBe("OfflineLast updated 5 min ago");
    act(() => noteAnswered());
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each([
    [30_000, "Last updated just now"],
    [59 * 60_000, "Last updated 59 min ago"],
    [3 * 3_600_000, "Last updated 3 h ago"],
  ])("%i ms ago: %s", (ago, expected) => {
    const now = Date.parse("2026-03-01T12:00:00Z");
    expect(lastUpdatedText(now - ago, now)).toBe(expected);
  });
});

describe("the account label", () => {
  it("shows the name the local copy holds before the backend answers, then the backend's", async () => {
    let answer: (name: string) => void = () => {};
    loaders.answer(loadUsername, new Promise<string>((resolve) => (answer = resolve)) as never);
    kept.name = "kept_name";
    navigation.at("/home");
    render(<AppHeader />);
    expect(await screen.findByRole("link", { name: "@kept_name" })).toBeTruthy();
    act(() => answer("renamed"));
    expect(await screen.findByRole("link", { name: "@renamed" })).toBeTruthy();
    kept.name = null;
  });

  it("waits for a user name, falls back to the e-mail, and tries again after a refresh", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    loaders.answer(loadUsername, null);
    navigation.at("/home");
    render(<AppHeader />);
    for (const wait of retryDelaysMs) await act(() => vi.advanceTimersByTimeAsync(wait));
    expect(await screen.findByRole("link", { name: "u1@example.org" })).toBeTruthy();
    expect(loadUsername).toHaveBeenCalledTimes(1 + retryDelaysMs.length);

    loaders.answer(loadUsername, "ana");
    act(() => void window.dispatchEvent(new Event("velmor:refresh")));
    expect(await screen.findByRole("link", { name: "@ana" })).toBeTruthy();
  });
});

describe("notifications", () => {
  it("shows 9+ for twelve unread, and opening reads all but the access requests", async () => {
    site.notifications = [
      ...Array.from({ length: 11 }, (_, i) => note(`n${i}`)),
      note("req", { type: "access_request", metadata: { share_token: "tok", access_request_id: "ar1" } }),
    ];
    render(<NotificationsMenu />);
    const bell = screen.getByRole("button", { name: text.bell });
    expect(await within(bell).findByText("9+")).toBeTruthy();
    fireEvent.click(bell);
    await waitFor(() => expect(within(bell).getByText("1")).toBeTruthy());
    const marked = site.requests.find((r) => r.method === "POST" && r.url === "/api/notifications");
    expect(marked?.body).toEqual({ ids: Array.from({ length: 11 }, (_, i) => `n${i}`) });
  });

  it("puts a refused approval back at the top after the reload, with its token encoded", async () => {
    const request = note("req", { type: "access_request", metadata: { share_token: "a/b", access_request_id: "ar1" } });
    site.notifications = [note("older", { read: true }), request];
    site.refuse.add("approve-request");
    render(<NotificationsMenu />);
    fireEvent.click(screen.getByRole("button", { name: text.bell }));
    fireEvent.click(await screen.findByRole("button", { name: text.approve }));
    await waitFor(() => expect(screen.getAllByRole("listitem")[0].textContent).toContain("Title req"));
    const decision = site.requests.find((r) => r.url.includes("approve-request"));
    expect(decision).toEqual({
      method: "POST",
      url: "/api/shares/a%2Fb/approve-request",
      body: { request_id: "ar1", action: "approve", notification_id: "req" },
    });
  });

  it("accepts a shared track and shows the site's refusal of another", async () => {
    site.notifications = [
      note("s1", { type: "track_shared", metadata: { track_share_id: "ts1" } }),
      note("s2", { type: "track_shared", metadata: { track_share_id: "ts2" } }),
    ];
    site.refuse.add("ts2");
    render(<NotificationsMenu />);
    fireEvent.click(screen.getByRole("button", { name: text.bell }));
    const [first, second] = await screen.findAllByRole("button", { name: text.accept });
    fireEvent.click(first);
    expect(await screen.findByText(text.accepted)).toBeTruthy();
    expect(navigation.router.refresh).toHaveBeenCalled();
    fireEvent.click(second);
    expect(await screen.findByText("No.")).toBeTruthy();
  });

  it("subscribes to this user's inserts", async () => {
    render(<NotificationsMenu />);
    await waitFor(() =>
      expect(channel.on).toHaveBeenCalledWith(
        "postgres_changes",
        { event: "INSERT", schema: "public", table: "notifications", filter: "user_id=eq.u1" },
        expect.any(Function),
      ),
    );
  });
});
