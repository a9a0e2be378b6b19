import { beforeEach, describe, expect, it, vi } from "vitest";
import { applyTheme, defaultCoverBackground, loadSavedTheme } from "./theme";

const html = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  applyTheme("black");
});

describe("themes", () => {
  it.each([
    ["blue", "blue"],
    ["purple", "purple"],
    ["pink", "black"],
    [null, "black"],
  ])("a stored %s loads as %s", (stored, loaded) => {
    if (stored) localStorage.setItem("velmor-theme", stored);
    expect(loadSavedTheme()).toBe(loaded);
  });

  it("loads black when storage throws, and still applies a choice", () => {
    const get = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const set = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(loadSavedTheme()).toBe("black");
    applyTheme("red");
    expect(html.getAttribute("data-theme")).toBe("red");
    get.mockRestore();
    set.mockRestore();
  });

  it("sets the attribute and the cover colour, and black removes both", () => {
    applyTheme("green");
    expect(html.getAttribute("data-theme")).toBe("green");
    expect(html.style.getPropertyValue("--default-cover-bg")).toContain("rgb(18,66,43)");
    expect(localStorage.getItem("velmor-theme")).toBe("green");
    applyTheme("black");
    expect(html.hasAttribute("data-theme")).toBe(false);
    expect(html.style.getPropertyValue("--default-cover-bg")).toBe("");
    expect(defaultCoverBackground).toBe("linear-gradient(135deg, #292929 0%, #1a1a1a 100%)");
  });
});
