import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ask, AskHost, askTyped, resetQuestions, tell } from "./ask";
import ChoiceMenu from "./ChoiceMenu";
import { ContextMenu, MenuItem } from "./library/ContextMenu";
import { Dialog } from "./library/Dialog";
import { seriousFindings } from "@/testing/axe";

const key = (key: string, extra: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(document.activeElement ?? document.body, { key, ...extra });

function DialogHarness() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      <button type="button">Behind</button>
      {open && (
        <Dialog label="Settings" onClose={() => setOpen(false)}>
          <button type="button">First</button>
          <input aria-label="Middle" />
          <button type="button">Last</button>
        </Dialog>
      )}
    </>
  );
}

describe("a dialog", () => {
  it("takes the focus, keeps Tab inside, closes on Escape and gives the focus back", () => {
    render(<DialogHarness />);
    const opener = screen.getByRole("button", { name: "Open" });
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "First" }));
    screen.getByRole("button", { name: "Last" }).focus();
    key("Tab");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "First" }));
    key("Tab", { shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Last" }));
    // The page behind cannot take the focus while the dialog is open.
    screen.getByRole("button", { name: "Behind", hidden: true }).focus();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "First" }));
    key("Escape");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("has no serious accessibility finding", async () => {
    render(<DialogHarness />);
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    expect(await seriousFindings()).toEqual([]);
  });
});

describe("a context menu", () => {
  function MenuHarness({ onPick }: { onPick: (what: string) => void }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          Row
        </button>
        {open && (
          <ContextMenu x={10} y={10} title="Track" onClose={() => setOpen(false)}>
            <MenuItem onPress={() => (setOpen(false), onPick("play"))}>Play</MenuItem>
            <MenuItem disabled>Nothing</MenuItem>
            <MenuItem onPress={() => (setOpen(false), onPick("info"))}>Info</MenuItem>
          </ContextMenu>
        )}
      </>
    );
  }

  it("walks its entries with the arrows past a disabled one, acts on Enter and gives the focus back", () => {
    const onPick = vi.fn();
    render(<MenuHarness onPick={onPick} />);
    const row = screen.getByRole("button", { name: "Row" });
    row.focus();
    fireEvent.click(row);
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "Play" }));
    key("ArrowDown");
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "Info" }));
    key("ArrowUp");
    key("End");
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "Info" }));
    // Enter on a focused button is a click without a press.
    fireEvent.click(document.activeElement!, { detail: 0 });
    expect(onPick).toHaveBeenCalledWith("info");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(row);
  });

  it("closes on Escape without acting", () => {
    const onPick = vi.fn();
    render(<MenuHarness onPick={onPick} />);
    fireEvent.click(screen.getByRole("button", { name: "Row" }));
    key("Escape");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(onPick).not.toHaveBeenCalled();
  });
});

describe("a choice menu", () => {
  function ChoiceHarness() {
    const [value, setValue] = useState<"a" | "b" | "c">("b");
    return <ChoiceMenu label="Sort" value={value} onChange={setValue} options={[{ value: "a", label: "Alpha" }, { value: "b", label: "Bravo" }, { value: "c", label: "Charlie" }]} />;
  }

  it("opens on the current choice, chooses with the keyboard and says the new one", () => {
    render(<ChoiceHarness />);
    const button = screen.getByRole("button", { name: "Sort: Bravo" });
    button.focus();
    key("ArrowDown");
    expect(document.activeElement).toBe(screen.getByRole("option", { name: "Bravo" }));
    expect(screen.getByRole("option", { name: "Bravo" }).getAttribute("aria-selected")).toBe("true");
    key("ArrowDown");
    fireEvent.click(document.activeElement!, { detail: 0 });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByRole("button", { name: "Sort: Charlie" })).toBe(document.activeElement);
  });

  it("keeps the choice on Escape", () => {
    render(<ChoiceHarness />);
    fireEvent.click(screen.getByRole("button", { name: "Sort: Bravo" }));
    key("ArrowDown");
    key("Escape");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByRole("button", { name: "Sort: Bravo" })).toBeTruthy();
  });
});

describe("the pages' own questions", () => {
  afterEach(() => resetQuestions());

  it("confirms with its button, and answers no on Escape", async () => {
    render(<AskHost />);
    let answer: Promise<boolean> = Promise.resolve(false);
    act(() => {
      answer = ask("Delete “Tide”?", { confirmLabel: "Delete", danger: true });
    });
    const dialog = screen.getByRole("alertdialog", { name: "Delete “Tide”?" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Delete" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(await answer).toBe(true);
    expect(dialog.isConnected).toBe(false);

    act(() => {
      answer = ask("Again?");
    });
    key("Escape");
    expect(await answer).toBe(false);
  });

  it("asks one question at a time, and takes a typed answer", async () => {
    render(<AskHost />);
    let first: Promise<void> = Promise.resolve();
    let typed: Promise<string | null> = Promise.resolve(null);
    act(() => {
      first = tell("Delete failed.");
      typed = askTyped('Type "delete" to confirm:');
    });
    expect(screen.getAllByRole("alertdialog")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    await first;
    await waitFor(() => expect(screen.getByRole("textbox", { name: 'Type "delete" to confirm:' })).toBe(document.activeElement));
    fireEvent.change(document.activeElement!, { target: { value: "delete" } });
    fireEvent.submit(document.activeElement!.closest("form")!);
    expect(await typed).toBe("delete");
  });
});
