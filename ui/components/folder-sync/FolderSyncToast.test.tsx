import { act, fireEvent, render, screen } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FolderSyncStatus } from "@/lib/folder-sync/client";
import { toastText } from "./text";

const store = vi.hoisted(() => {
  const start = { current: null, queued: 0, added: 0, error: null, confirm: null, cancelling: false, finishedAt: 0, held: 0 };
  let status = start as FolderSyncStatus;
  const listeners = new Set<() => void>();
  return {
    reset: () => (status = start as FolderSyncStatus),
    set(change: Partial<FolderSyncStatus>) {
      status = { ...status, ...change };
      listeners.forEach((l) => l());
    },
    get: () => status,
    subscribe: (l: () => void) => (listeners.add(l), () => listeners.delete(l)),
    answer: vi.fn(async (_approve: boolean) => {}),
    cancel: vi.fn(async () => {}),
    uploadHeld: vi.fn(),
  };
});
vi.mock("@/lib/folder-sync/client", () => ({
  useFolderSyncStatus: () => useSyncExternalStore(store.subscribe, store.get),
  answerFolderSyncConfirm: store.answer,
  cancelFolderSync: store.cancel,
  uploadHeldUnencrypted: store.uploadHeld,
}));
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());

const { default: FolderSyncToast, errorSummaryMs, summaryMs } = await import("./FolderSyncToast");

beforeEach(() => {
  store.reset();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

const set = (change: Partial<FolderSyncStatus>) => act(() => store.set(change));

describe("FolderSyncToast", () => {
  it("shows nothing without a notice", () => {
    const { container } = render(<FolderSyncToast />);
    expect(container.innerHTML).toBe("");
  });

  it("asks about many new files and sends the answer", () => {
    render(<FolderSyncToast />);
    set({ confirm: { count: 6, bytes: 31_457_280 } });
    expect(screen.getByText("6 new files in your synced folders")).toBeTruthy();
    expect(screen.getByText("30 MB. Upload them to Velmor?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Upload 6" }));
    fireEvent.click(screen.getByRole("button", { name: toastText.skip }));
    expect(store.answer.mock.calls).toEqual([[true], [false]]);
  });

  it("says why synced files wait, with the way to set up keys, and uploads them unencrypted only on the user's word", () => {
    render(<FolderSyncToast />);
    set({ held: 2 });
    const card = screen.getByRole("dialog", { name: toastText.heldTitle(2) });
    expect(card.textContent).toContain(toastText.heldLine(2));
    expect(screen.getByRole("link", { name: toastText.setUpKeys }).getAttribute("href")).toMatch(/^\/encryption\/?$/);
    expect(store.uploadHeld).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: toastText.uploadPlain }));
    expect(store.uploadHeld).toHaveBeenCalledTimes(1);
  });

  it("puts the waiting files' card away until more files wait", () => {
    render(<FolderSyncToast />);
    set({ held: 1 });
    fireEvent.click(screen.getByRole("button", { name: toastText.later }));
    expect(screen.queryByRole("dialog")).toBeNull();
    set({ held: 2 });
    expect(screen.getByRole("dialog", { name: toastText.heldTitle(2) })).toBeTruthy();
  });

  it("shows the running file over a question, and the stopping text once cancelled", () => {
    render(<FolderSyncToast />);
    set({ confirm: { count: 1, bytes: 2048 }, current: "song.mp3", queued: 2 });
    expect(screen.getByRole("status").textContent).toContain("Syncing song.mp3 · 2 more");
    fireEvent.click(screen.getByRole("button", { name: toastText.cancel }));
    expect(store.cancel).toHaveBeenCalledTimes(1);
    set({ cancelling: true, queued: 0 });
    expect(screen.getByRole("status").textContent).toBe("Stopping after song.mp3…");
    expect(screen.queryByRole("button", { name: toastText.cancel })).toBeNull();
  });

  it.each([
    ["one track, singular, for 3.5 s", { added: 1, error: null }, "Added 1 track from synced folders", summaryMs],
    ["two tracks, plural", { added: 2, error: null }, "Added 2 tracks from synced folders", summaryMs],
    ["a failure for 6 s", { added: 2, error: "Couldn't sync b.mp3: boom" }, "Couldn't sync b.mp3: boom", errorSummaryMs],
  ])("sums a finished run up: %s", (_, change, text, shownMs) => {
    render(<FolderSyncToast />);
    set({ ...change, finishedAt: 1_700_000_000_000 });
    expect(screen.getByRole("status").textContent).toBe(text);
    act(() => vi.advanceTimersByTime(shownMs - 1));
    expect(screen.queryByRole("status")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("has no summary for a run that made nothing", () => {
    render(<FolderSyncToast />);
    set({ added: 0, error: null, finishedAt: 1 });
    expect(screen.queryByRole("status")).toBeNull();
  });
});
