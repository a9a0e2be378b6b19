import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";
import { fakeLoaderModule, loaders } from "@/testing/fakeLoaders";
import { navigation } from "@/testing/fakeRouter";
import { text } from "./text";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/data/sharing", () => fakeLoaderModule("@/lib/data/sharing"));

const { loadPlaylistIsMine, loadTrackExists } = await import("@/lib/data/sharing");
const { default: OpenPage } = await import("./page");
const { pollEveryMs } = await import("./useOpenPage");

type Reply = { status?: number; body: unknown };
// The site's answers by method and path; a list answers one reply per request, the last repeating.
let routes: Record<string, Reply | Reply[]> = {};
const sent: string[] = [];
const fetchFake = vi.fn(async (url: string, init?: RequestInit) => {
  const key = `${init?.method ?? "GET"} ${url}`;
  sent.push(key);
  const route = routes[key];
  const reply = Array.isArray(route) ? (route.length > 1 ? route.shift()! : route[0]) : route;
  if (!reply) return new Response(JSON.stringify({ error: "no route" }), { status: 404 });
  return new Response(JSON.stringify(reply.body), { status: reply.status ?? 200 });
});

const track = (over: Record<string, unknown> = {}) => ({ track: { title: "Demo", artist: "Ana", cover_art_path: null, ...over }, is_private: false, has_pin: false });

beforeEach(() => {
  backend.reset();
  loaders.reset();
  loaders.answer(loadPlaylistIsMine, false);
  navigation.reset();
  backend.signIn(fakeUser("u1"));
  routes = {};
  sent.length = 0;
  window.fetch = fetchFake as typeof fetch;
});
afterEach(() => vi.useRealTimers());

describe("the open page", () => {
  it("says when a link is not one it can open", () => {
    navigation.at("/open/");
    render(<OpenPage />);
    expect(screen.getByText(text.notOurs)).toBeTruthy();
  });

  it("saves a public track share that can be played at once", async () => {
    navigation.at("/open/", "share=a%20b");
    routes["GET /api/shares/a%20b"] = { body: track({ storage_path: "u/x.mp3" }) };
    routes["POST /api/shares/a%20b/save"] = { body: {} };
    render(<OpenPage />);
    expect(await screen.findByText("Demo")).toBeTruthy();
    expect(screen.getByText("Ana")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: text.saveToLibrary }));
    expect(await screen.findByText(text.added)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: text.goToLibrary }));
    expect(navigation.router.push).toHaveBeenCalledWith("/tracks/", undefined);
  });

  it("asks for the PIN of a private link and shows a refusal", async () => {
    navigation.at("/open/", "share=tok");
    routes["GET /api/shares/tok"] = { body: { ...track(), is_private: true, has_pin: true } };
    routes["GET /api/shares/tok/request-access"] = { body: { status: null } };
    routes["POST /api/shares/tok/request-access"] = { status: 403, body: { error: "Wrong PIN." } };
    render(<OpenPage />);
    fireEvent.change(await screen.findByLabelText(text.pin), { target: { value: "12x34" } });
    fireEvent.click(screen.getByRole("button", { name: text.requestAccess }));
    expect(await screen.findByText("Wrong PIN.")).toBeTruthy();
    const request = fetchFake.mock.calls.find(([url, init]) => url.endsWith("/request-access") && init?.method === "POST");
    expect(JSON.parse(String(request?.[1]?.body))).toEqual({ access_code: "1234" });
  });

  it("waits for the owner, then saves on its own; an encrypted track ends at Access approved", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    navigation.at("/open/", "share=tok");
    routes["GET /api/shares/tok"] = { body: { ...track(), is_private: true } };
    routes["GET /api/shares/tok/request-access"] = [{ body: {} }, { body: { status: "pending" } }, { body: { status: "approved" } }];
    routes["POST /api/shares/tok/request-access"] = { body: { status: "pending" } };
    routes["POST /api/shares/tok/save"] = { status: 403, body: { error: "Needs the key.", code: "encrypted" } };
    render(<OpenPage />);
    fireEvent.click(await screen.findByRole("button", { name: text.requestAccess }));
    expect(await screen.findByText(text.requestSent)).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(pollEveryMs));
    expect(screen.getByText(text.requestSent)).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(pollEveryMs));
    expect(await screen.findByText(text.accessApproved)).toBeTruthy();
    expect(navigation.router.refresh).toHaveBeenCalled();
  });

  it("shows a declined request", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    navigation.at("/open/", "playlist-share=pt");
    routes["GET /api/playlist-shares/pt"] = {
      body: { playlist: { id: "p1", name: "Mix", cover_art_path: null, track_count: 1, owner: { username: "ana", display_name: null } }, tracks: [{}], is_private: true, has_pin: false },
    };
    routes["GET /api/playlist-shares/pt/request-access"] = [{ body: { status: "pending" } }, { body: { status: "denied" } }];
    render(<OpenPage />);
    expect(await screen.findByText("@ana · 1 track")).toBeTruthy();
    expect(await screen.findByText(text.requestSent)).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(pollEveryMs));
    expect(await screen.findByText(text.declined)).toBeTruthy();
  });

  it("stops after an approval that the save still refuses, instead of asking again", async () => {
    navigation.at("/open/", "share=tok");
    routes["GET /api/shares/tok"] = { body: track() };
    routes["POST /api/shares/tok/save"] = { status: 403, body: { error: "Not allowed." } };
    routes["POST /api/shares/tok/request-access"] = { body: { status: "approved" } };
    render(<OpenPage />);
    fireEvent.click(await screen.findByRole("button", { name: text.saveToLibrary }));
    expect(await screen.findByText("Not allowed.")).toBeTruthy();
    expect(sent.filter((s) => s === "POST /api/shares/tok/request-access")).toHaveLength(1);
    expect(sent.filter((s) => s === "POST /api/shares/tok/save")).toHaveLength(2);
  });

  it("sends an own playlist's link to the playlist page", async () => {
    navigation.at("/open/", "playlist-share=pt");
    routes["GET /api/playlist-shares/pt"] = { body: { playlist: { id: "p1", name: "Mine" }, tracks: [], is_private: false, has_pin: false } };
    loaders.answer(loadPlaylistIsMine, true);
    render(<OpenPage />);
    await waitFor(() => expect(navigation.router.replace).toHaveBeenCalledWith("/playlist/?id=p1", undefined));
    expect(screen.queryByText("Mine")).toBeNull();
  });

  it.each([
    ["a track it can read goes to the track page", true],
    ["a track it cannot read opens in the browser", false],
  ])("a p link: %s", async (_, readable) => {
    navigation.at("/open/", "p=t1");
    loaders.answer(loadTrackExists, readable);
    render(<OpenPage />);
    if (readable) await waitFor(() => expect(navigation.router.replace).toHaveBeenCalledWith("/track/?id=t1", undefined));
    else expect(await screen.findByText(text.opensInBrowser)).toBeTruthy();
  });

  it("shows a link the site cannot open", async () => {
    navigation.at("/open/", "share=gone");
    routes["GET /api/shares/gone"] = { status: 410, body: {} };
    render(<OpenPage />);
    expect(await screen.findByText(text.failedWithStatus(410))).toBeTruthy();
    expect(screen.getByText(text.couldNotOpen)).toBeTruthy();
  });
});
