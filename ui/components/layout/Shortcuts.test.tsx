import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { navigation } from "@/testing/fakeRouter";
import { shortcutFor } from "./shortcuts";

vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
const player = { next: vi.fn(), prev: vi.fn(), setVolume: vi.fn(), volume: 0.5 };
vi.mock("@/components/player/PlayerProvider", () => ({ usePlayer: () => player }));

const { default: Shortcuts } = await import("./Shortcuts");

const press = (key: string, extra: Partial<KeyboardEventInit> = {}, target: Element = document.body) =>
  fireEvent.keyDown(target, { key, bubbles: true, cancelable: true, ...extra });

beforeEach(() => {
  navigation.reset();
  player.next.mockReset();
  player.prev.mockReset();
  player.setVolume.mockReset();
});

describe("the keyboard shortcuts", () => {
  const plain = { ctrlKey: false, metaKey: false, altKey: false, shiftKey: false };
  it.each([
    ["Ctrl+→", { key: "ArrowRight", ctrlKey: true }, false, "next"],
    ["Ctrl+←", { key: "ArrowLeft", ctrlKey: true }, false, "previous"],
    ["Ctrl+↑", { key: "ArrowUp", ctrlKey: true }, false, "volumeUp"],
    ["Ctrl+↓", { key: "ArrowDown", ctrlKey: true }, false, "volumeDown"],
    ["Ctrl+F", { key: "f", ctrlKey: true }, false, "search"],
    ["Ctrl+F in a field", { key: "f", ctrlKey: true }, true, "search"],
    ["?", { key: "?", shiftKey: true }, false, "help"],
    ["? typed in a field", { key: "?", shiftKey: true }, true, null],
    ["Ctrl+? in a field", { key: "?", ctrlKey: true, shiftKey: true }, true, "help"],
    ["Ctrl+→ in a field (a word to the right)", { key: "ArrowRight", ctrlKey: true }, true, null],
    ["a plain arrow", { key: "ArrowRight" }, false, null],
    ["Alt+→ (the engine's back and forward)", { key: "ArrowRight", altKey: true }, false, null],
  ])("%s means %j", (_, keys, editing, action) => {
    expect(shortcutFor({ ...plain, ...keys }, editing)).toBe(action === null ? null : action);
  });

  it("skips, turns the volume and shows its help", () => {
    render(<Shortcuts />);
    press("ArrowRight", { ctrlKey: true });
    press("ArrowLeft", { ctrlKey: true });
    press("ArrowUp", { ctrlKey: true });
    expect(player.next).toHaveBeenCalledTimes(1);
    expect(player.prev).toHaveBeenCalledTimes(1);
    expect(player.setVolume).toHaveBeenCalledWith(0.6);
    press("?", { shiftKey: true });
    const help = screen.getByRole("dialog", { name: "Keyboard shortcuts" });
    expect(help.textContent).toContain("Ctrl+Q");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("goes to the page's own search field, else to the search page", () => {
    const { unmount } = render(
      <>
        <Shortcuts />
        <input type="search" data-search-field aria-label="Search" />
      </>,
    );
    press("f", { ctrlKey: true });
    expect(document.activeElement).toBe(screen.getByRole("searchbox", { name: "Search" }));
    unmount();
    render(<Shortcuts />);
    press("f", { ctrlKey: true });
    expect(navigation.router.push).toHaveBeenCalledWith("/search/", undefined);
  });
});
