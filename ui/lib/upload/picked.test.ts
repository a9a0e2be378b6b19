import { describe, expect, it } from "vitest";
import { isDesktopDrop, isPickedFile } from "./picked";

// Only events the engine raised mark a file: one a page script dispatched may carry files made in
// the page, which the native side cannot be handed as a form.
describe("files from the desktop", () => {
  it("are not taken from a change or drop a script dispatched", () => {
    const input = document.createElement("input");
    input.type = "file";
    document.body.append(input);
    const made = new File([new Uint8Array(10)], "made.wav");
    Object.defineProperty(input, "files", { value: [made] });
    input.dispatchEvent(new Event("change", { bubbles: true }));
    const data = { files: [made], items: [] } as unknown as DataTransfer;
    const drop = new Event("drop", { bubbles: true });
    Object.defineProperty(drop, "dataTransfer", { value: data });
    document.body.dispatchEvent(drop);
    expect(isPickedFile(made)).toBe(false);
    expect(isDesktopDrop(data)).toBe(false);
    expect(isDesktopDrop(null)).toBe(false);
  });
});
