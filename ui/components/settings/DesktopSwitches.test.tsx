import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { loaders } from "@/testing/fakeLoaders";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/data/desktop", async () => (await import("@/testing/fakeLoaders")).fakeLoaderModule("@/lib/data/desktop"));
const native = { shell: true };
vi.mock("@/lib/native", async (actual) => ({ ...(await actual<object>()), inNativeShell: () => native.shell }));

const { loadDesktopSettings, saveDesktopSettings } = await import("@/lib/data/desktop");
const { clearCache } = await import("@/lib/cache");
const { default: DesktopSwitches, desktopText } = await import("./DesktopSwitches");

const toggle = (name: string) => screen.getByRole("switch", { name });
const show = async () => {
  render(<DesktopSwitches />);
  await act(async () => {});
};

beforeEach(() => {
  backend.reset();
  backend.signIn();
  loaders.reset();
  clearCache();
  native.shell = true;
});

it("shows both switches as the program has them and changes one at a time", async () => {
  loaders.answer(loadDesktopSettings, { keepPlaying: true, startAtLogin: false });
  loaders.use(saveDesktopSettings, async (change) => ({ keepPlaying: true, startAtLogin: false, ...change }));
  await show();
  expect(toggle(desktopText.keepPlaying).getAttribute("aria-checked")).toBe("true");
  expect(toggle(desktopText.startAtLogin).getAttribute("aria-checked")).toBe("false");
  fireEvent.click(toggle(desktopText.startAtLogin));
  await act(async () => {});
  expect(saveDesktopSettings).toHaveBeenCalledWith({ startAtLogin: true });
  expect(toggle(desktopText.startAtLogin).getAttribute("aria-checked")).toBe("true");
});

it("shows a failed change and keeps the switch as it was", async () => {
  loaders.answer(loadDesktopSettings, { keepPlaying: true, startAtLogin: false });
  loaders.fail(saveDesktopSettings, "Couldn't write the autostart entry");
  await show();
  fireEvent.click(toggle(desktopText.startAtLogin));
  await act(async () => {});
  expect(screen.getByRole("alert").textContent).toBe("Couldn't write the autostart entry");
  expect(toggle(desktopText.startAtLogin).getAttribute("aria-checked")).toBe("false");
});

it("shows the load error, and nothing outside the program", async () => {
  loaders.fail(loadDesktopSettings, "gone");
  await show();
  expect(screen.getByText(`Couldn't load ${desktopText.what}.`)).toBeTruthy();
  native.shell = false;
  const { container } = render(<DesktopSwitches />);
  expect(container.innerHTML).toBe("");
});
