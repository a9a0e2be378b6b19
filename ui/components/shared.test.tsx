import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { navigation } from "@/testing/fakeRouter";

vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());

const { default: PageFade } = await import("./PageFade");
const { default: LoadError } = await import("./LoadError");
const { default: ThemeApplier } = await import("./theme/ThemeApplier");
const { default: ContextMenuBlocker } = await import("./layout/ContextMenuBlocker");
const { default: DashboardPage } = await import("@/app/dashboard/page");

beforeEach(() => navigation.reset());

describe("shared page pieces", () => {
  it("fades a page in after a change of path, not on the first render", () => {
    navigation.at("/track/", "id=a");
    const { rerender } = render(<PageFade>page</PageFade>);
    const block = screen.getByText("page");
    expect(block.style.opacity).toBe("");
    navigation.at("/track/", "id=b");
    rerender(<PageFade>page</PageFade>);
    expect(block.style.opacity).toBe("0");
    expect(block.style.transition).toBe("none");
  });

  it("offers a retry that refreshes the route", () => {
    const refreshed = vi.fn();
    window.addEventListener("velmor:refresh", refreshed);
    render(<LoadError what="your share links" />);
    expect(screen.getByText("Couldn't load your share links.")).toBeTruthy();
    fireEvent.click(screen.getByText("Try again"));
    expect(refreshed).toHaveBeenCalledTimes(1);
    expect(navigation.router.refresh).toHaveBeenCalled();
    window.removeEventListener("velmor:refresh", refreshed);
  });

  it("applies the saved theme and drops the old cover key", () => {
    localStorage.setItem("velmor-default-cover", "x");
    localStorage.setItem("velmor-theme", "blue");
    render(<ThemeApplier />);
    expect(document.documentElement.getAttribute("data-theme")).toBe("blue");
    expect(localStorage.getItem("velmor-default-cover")).toBeNull();
  });

  it("blocks the context menu except where text is edited", () => {
    render(
      <>
        <ContextMenuBlocker />
        <p>words</p>
        <input aria-label="field" />
        <div contentEditable="true" suppressContentEditableWarning>
          <span>edited</span>
        </div>
      </>,
    );
    const opened = (el: Element) => fireEvent.contextMenu(el);
    expect(opened(screen.getByText("words"))).toBe(false);
    expect(opened(screen.getByLabelText("field"))).toBe(true);
    expect(opened(screen.getByText("edited"))).toBe(true);
  });

  it("forwards the dashboard to home", () => {
    render(<DashboardPage />);
    expect(navigation.router.replace).toHaveBeenCalledWith("/home/", undefined);
  });
});
