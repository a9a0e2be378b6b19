import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { loaders } from "@/testing/fakeLoaders";
import { navigation } from "@/testing/fakeRouter";
import type { PublicProfile } from "@/lib/site";
import { duration, text } from "./text";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/data/profile", async () => (await import("@/testing/fakeLoaders")).fakeLoaderModule("@/lib/data/profile"));

const { loadPublicProfile } = await import("@/lib/data/profile");
const { clearCache } = await import("@/lib/cache");
const { default: UserPage } = await import("./page");
const { PlayerProvider } = await import("@/components/player/PlayerProvider");

const site = vi.fn();
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
const played: string[] = [];
const paused = vi.fn();

const profile = (change: Partial<PublicProfile> = {}): PublicProfile => ({
  found: true, username: "ada", display_name: "Ada", bio: null, avatar_url: null, created_at: "2025-03-10T00:00:00Z", is_public: true,
  hours_listened: 1, top_tracks: null, top_playlists: null,
  featured_track: { id: "t1", title: "Song", artist: null, duration: 10, cover_url: null, play_count: 0, save_count: 1 },
  public_playlists: [{ id: "p1", name: "Mix", cover_url: null, track_count: 1 }],
  ...change,
});

function show(id: string | null) {
  navigation.at("/user", id === null ? "" : `id=${encodeURIComponent(id)}`);
  return render(
    <PlayerProvider>
      <UserPage />
    </PlayerProvider>,
  );
}

beforeEach(() => {
  backend.reset();
  backend.signIn();
  clearCache();
  loaders.reset();
  navigation.reset();
  site.mockReset();
  window.fetch = site;
  played.length = 0;
  paused.mockReset();
  window.HTMLMediaElement.prototype.play = async function (this: HTMLMediaElement) {
    played.push(this.src);
  };
  window.HTMLMediaElement.prototype.pause = function (this: HTMLMediaElement) {
    paused();
    this.dispatchEvent(new Event("pause"));
  };
});

describe("UserPage", () => {
  it.each([
    ["a failed load", { error: true } as const, text.loadFailed, text.loadHint],
    ["an unknown name", { found: false } as const, text.notFound, "There's no one called @dj #1."],
    ["a private profile", profile({ is_public: false }), text.private, "@ada"],
  ])("shows %s", async (_, record, title, line) => {
    loaders.answer(loadPublicProfile, record);
    show("dj #1");
    expect(await screen.findByText(title)).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
    expect(screen.queryByText("Mix")).toBeNull();
    expect(loadPublicProfile).toHaveBeenCalledWith("dj #1");
  });

  it("shows a public profile with its member date in English", async () => {
    loaders.answer(loadPublicProfile, profile());
    show("ada");
    expect(await screen.findByRole("heading", { name: "Ada" })).toBeTruthy();
    expect(screen.getByText("Member since March 2025")).toBeTruthy();
    expect(screen.getByText("1 hour")).toBeTruthy();
    expect(screen.getByText("1 save")).toBeTruthy();
  });

  it.each([
    ["a first save counts", { already_saved: false }, 200, "2 saves", null],
    ["an earlier save keeps the count", { already_saved: true }, 200, "1 save", null],
    ["a signed-out save asks to sign in", { error: "no" }, 401, "1 save", text.signInTrack],
  ])("featured: %s", async (_, body, status, count, error) => {
    loaders.answer(loadPublicProfile, profile());
    show("ada");
    site.mockResolvedValueOnce(json(body, status));
    const target = await screen.findByRole("button", { name: `+ ${text.saveToLibrary}` });
    await act(async () => fireEvent.click(target));
    expect(site.mock.calls[0][0]).toBe("/api/public-profile/ada/featured/save");
    expect(screen.getByText(count)).toBeTruthy();
    if (error) expect(screen.getByText(error)).toBeTruthy();
    else expect(screen.getByText(`✓ ${text.saved}`)).toBeTruthy();
  });

  it("plays the featured preview, pauses the player's, and stops it when the page is left", async () => {
    loaders.answer(loadPublicProfile, profile());
    const previews = vi.fn();
    window.addEventListener("velmor:preview-play", previews);
    const page = show("ada");
    site.mockResolvedValueOnce(json({ url: "http://127.0.0.1/preview.mp3" }));
    const target = await screen.findByRole("button", { name: text.play });
    await act(async () => fireEvent.click(target));
    expect(played).toEqual(["http://127.0.0.1/preview.mp3"]);
    expect(previews).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: text.pause })).toBeTruthy();
    page.unmount();
    expect(paused).toHaveBeenCalled();
    window.removeEventListener("velmor:preview-play", previews);
  });

  it("opens a playlist once, and tries again after a failed load", async () => {
    loaders.answer(loadPublicProfile, profile());
    show("ada");
    site.mockRejectedValueOnce(new TypeError("offline"));
    const target = await screen.findByRole("button", { name: text.toggle });
    await act(async () => fireEvent.click(target));
    expect(screen.getByText(text.cantLoadPlaylist)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: text.toggle })));
    site.mockResolvedValueOnce(json({ tracks: [{ id: "x", title: "Row", artist: null, cover_url: null, duration: 65 }] }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: text.toggle })));
    expect(screen.getByText("1:05")).toBeTruthy();
    expect(site.mock.calls.map((c) => c[0])).toEqual(["/api/public-profile/playlist/p1", "/api/public-profile/playlist/p1"]);
  });

  it.each([
    [65, "1:05"],
    [0, ""],
    [null, ""],
  ])("duration %s reads %j", (secs, shown) => expect(duration(secs)).toBe(shown));
});
