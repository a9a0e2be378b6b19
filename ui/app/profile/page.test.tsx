import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { loaders } from "@/testing/fakeLoaders";
import { navigation } from "@/testing/fakeRouter";
import type { OwnProfileRecord, PlayableTrack } from "@/lib/data/profile";
import { hoursLabel, profileName, text } from "./text";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/data/profile", async () => (await import("@/testing/fakeLoaders")).fakeLoaderModule("@/lib/data/profile"));
const playTracks = vi.fn();
vi.mock("@/components/player/PlayerProvider", () => ({ usePlayer: () => ({ playTracks }) }));
vi.mock("@/components/ImageCropDialog", () => ({ default: () => <p>crop dialog</p> }));

const { loadOwnProfile, loadPlayable } = await import("@/lib/data/profile");
const { clearCache } = await import("@/lib/cache");
const { default: ProfilePage } = await import("./page");

const row = (id: string) => ({ id, title: id, cover_art_url: null }) as PlayableTrack;
const ranked = (id: string) => ({ id, title: id, cover_url: null, play_count: 1 });
const record = (change: Partial<OwnProfileRecord> = {}): OwnProfileRecord => ({
  profile: { username: "ada", display_name: "Ada", avatar_path: null, created_at: "2025-03-10T00:00:00Z" },
  counts: { track_count: 3, playlist_count: 1, play_count: 9 },
  stats: { top_tracks_week: [ranked("a"), ranked("gone"), ranked("c")], top_tracks_month: [], top_tracks_year: [], top_playlists: [], hours_listened: 2.04, featured_track_saves: 1 },
  featured: row("f"),
  playlist: null,
  ...change,
});

beforeEach(() => {
  backend.reset();
  backend.signIn();
  clearCache();
  loaders.reset();
  navigation.reset();
  playTracks.mockReset();
});

describe("ProfilePage", () => {
  it.each([
    ["a display name", { display_name: " Ada ", username: "ada" }, "Ada"],
    ["only a user name", { display_name: null, username: "ada" }, "@ada"],
    ["neither", { display_name: "  ", username: null }, text.fallbackName],
    ["no profile", null, text.fallbackName],
  ])("names %s", (_, profile, name) => expect(profileName(profile)).toBe(name));

  it.each([
    [1, "1 hour"],
    [2.04, "2.0 hours"],
    [3, "3 hours"],
  ])("hours %s read %s", (hours, label) => expect(hoursLabel(hours)).toBe(label));

  it.each([
    [1, "★ 1 person saved your featured track"],
    [0, "★ 0 people saved your featured track"],
  ])("words %s featured saves", async (saves, line) => {
    const base = record();
    loaders.answer(loadOwnProfile, { ...base, stats: { ...base.stats!, featured_track_saves: saves } });
    render(<ProfilePage />);
    expect(await screen.findByText(line)).toBeTruthy();
  });

  it("plays the readable top tracks from the tile's own, and nothing for a deleted one", async () => {
    loaders.answer(loadOwnProfile, record());
    loaders.answer(loadPlayable, [row("a"), row("c")]);
    render(<ProfilePage />);
    const tile = await screen.findByRole("button", { name: /^c/ });
    await act(async () => fireEvent.click(tile));
    expect(playTracks).toHaveBeenCalledWith([row("a"), row("c")], 1, "profile");
    playTracks.mockReset();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /^gone/ })));
    expect(playTracks).not.toHaveBeenCalled();
  });

  it("hides the statistics when they failed and counts zero without a profile", async () => {
    loaders.answer(loadOwnProfile, record({ profile: null, counts: null, stats: null, featured: null }));
    render(<ProfilePage />);
    expect(await screen.findByRole("heading", { name: text.fallbackName })).toBeTruthy();
    expect(screen.getByRole("button", { name: text.changePicture }).textContent).toContain("?");
    expect(screen.queryByRole("region", { name: text.topTracks })).toBeNull();
    expect(screen.getAllByText("0")).toHaveLength(3);
  });

  it.each([
    [20_971_520, true],
    [20_971_521, false],
  ])("a photo of %i bytes opens the crop dialog: %s", async (size, opens) => {
    loaders.answer(loadOwnProfile, record());
    render(<ProfilePage />);
    const file = new File(["x"], "me.png");
    Object.defineProperty(file, "size", { value: size });
    fireEvent.change(await screen.findByTestId("profile-photo-file"), { target: { files: [file] } });
    expect(screen.queryByText("crop dialog") !== null).toBe(opens);
  });

  it("says so when the profile could not be read, rather than loading for ever", async () => {
    loaders.fail(loadOwnProfile, "offline");
    render(<ProfilePage />);
    expect(await screen.findByText("Couldn't load your profile.")).toBeTruthy();
    expect(screen.queryByTestId("profile-loading")).toBeNull();
  });
});
