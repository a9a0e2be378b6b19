import { render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { loaders } from "@/testing/fakeLoaders";
import { navigation } from "@/testing/fakeRouter";
import type { AnalyticsRecord } from "@/lib/data/analytics";
import { text } from "./text";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/data/analytics", async () => (await import("@/testing/fakeLoaders")).fakeLoaderModule("@/lib/data/analytics"));
vi.mock("./PlaysChart", () => ({ default: ({ points }: { points: unknown[] }) => <p>chart of {points.length} days</p> }));

const { loadAnalytics } = await import("@/lib/data/analytics");
const { clearCache } = await import("@/lib/cache");
const { default: AnalyticsPage } = await import("./page");

const track = (id: string, plays: number, listeners: number, comments = 0) => ({
  id, title: id, cover_art_path: null, play_count: plays, unique_listeners: listeners, comment_count: comments,
});
const overview = (change: Partial<AnalyticsRecord>): AnalyticsRecord => ({
  totalPlays: 0, uniqueListeners: 0, totalComments: 0, playsByDay: [{ date: "2026-01-01", plays: 0 }], trackStats: [], topShares: [], ...change,
});

beforeEach(() => {
  backend.reset();
  backend.signIn();
  clearCache();
  loaders.reset();
  navigation.reset();
});

const bar = (title: string) => Number(screen.getByRole("meter", { name: title }).getAttribute("aria-valuenow"));

describe("AnalyticsPage", () => {
  it("with tracks and no plays shows zeros, the empty chart line and empty bars", async () => {
    loaders.answer(loadAnalytics, overview({ trackStats: [track("Quiet", 0, 0)] }));
    render(<AnalyticsPage />);
    expect(await screen.findByText(text.noPlays)).toBeTruthy();
    expect(bar("Quiet")).toBe(0);
    expect(screen.getByText("0 listeners")).toBeTruthy();
    expect(screen.queryByRole("region", { name: text.topShares })).toBeNull();
  });

  it("scales bars to the most played track and words the counts", async () => {
    loaders.answer(
      loadAnalytics,
      overview({
        totalPlays: 30,
        playsByDay: [{ date: "2026-01-01", plays: 10 }, { date: "2026-01-02", plays: 20 }],
        trackStats: [track("Loud", 20, 1), track("Half", 10, 3, 2)],
        topShares: [{ id: "s1", label: null, token: "abcdef", play_count: 7, view_count: 9 }],
      }),
    );
    render(<AnalyticsPage />);
    expect(await screen.findByText("chart of 2 days")).toBeTruthy();
    expect(bar("Loud")).toBe(100);
    expect(bar("Half")).toBe(50);
    expect(screen.getByText("1 listener")).toBeTruthy();
    expect(screen.getByText(/3 listeners · 2 feedback/)).toBeTruthy();
    const shares = within(screen.getByRole("region", { name: text.topShares }));
    expect(shares.getByText(text.untitledLink)).toBeTruthy();
    expect(shares.getByText("abcdef…")).toBeTruthy();
  });

  it("shows the load error when the summary fails", async () => {
    loaders.fail(loadAnalytics, "offline");
    render(<AnalyticsPage />);
    expect(await screen.findByText("Couldn't load analytics.")).toBeTruthy();
  });
});
