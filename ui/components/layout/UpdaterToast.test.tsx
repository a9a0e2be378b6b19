import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { DownloadEvent, Update } from "@/lib/shell/updater";

const checkForUpdate = vi.fn();
vi.mock("@/lib/shell/updater", () => ({ checkForUpdate: () => checkForUpdate() }));
const invoke = vi.fn(async () => null);
vi.mock("@/lib/shell/core", () => ({ invoke: (...a: unknown[]) => invoke(...(a as [])), inNativeShell: () => true }));

const { default: UpdaterToast, checkEveryMs, firstCheckMs } = await import("./UpdaterToast");

function update(version: string, install: (onEvent: (e: DownloadEvent) => void) => Promise<void> = async () => {}, installable = true): Update {
  return { version, currentVersion: "0.1.8", date: "", body: "", installable, downloadAndInstall: async (onEvent) => install(onEvent ?? (() => {})) };
}

const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const title = (version: string) => `Velmor ${version} is available`;

beforeEach(() => {
  vi.useFakeTimers();
  checkForUpdate.mockReset();
  invoke.mockClear();
});
afterEach(() => vi.useRealTimers());

it("checks 3 seconds after start and every 6 hours; Later hides a version until another one comes", async () => {
  checkForUpdate.mockResolvedValue(update("0.2.0"));
  render(<UpdaterToast />);
  await tick(firstCheckMs - 1);
  expect(checkForUpdate).not.toHaveBeenCalled();
  await tick(1);
  expect(screen.getByText(title("0.2.0"))).toBeTruthy();

  fireEvent.click(screen.getByText("Later"));
  expect(screen.queryByText(title("0.2.0"))).toBeNull();
  await tick(checkEveryMs);
  expect(screen.queryByText(title("0.2.0"))).toBeNull();

  checkForUpdate.mockResolvedValue(update("0.3.0"));
  await tick(checkEveryMs);
  expect(screen.getByText(title("0.3.0"))).toBeTruthy();
});

it("shows the download's progress and restarts when done", async () => {
  let emit: (e: DownloadEvent) => void = () => {};
  let finish: () => void = () => {};
  checkForUpdate.mockResolvedValue(
    update("0.2.0", (onEvent) => {
      emit = onEvent;
      return new Promise<void>((resolve) => (finish = resolve));
    }),
  );
  render(<UpdaterToast />);
  await tick(firstCheckMs);
  fireEvent.click(screen.getByText("Update now"));

  act(() => emit({ event: "Started", data: { contentLength: null } }));
  expect(screen.getByText("Downloading…")).toBeTruthy();
  expect(screen.getByTestId("update-progress").className).toContain("animate-pulse");

  act(() => emit({ event: "Started", data: { contentLength: 200 } }));
  act(() => emit({ event: "Progress", data: { chunkLength: 101 } }));
  expect(screen.getByText("Downloading… 51%")).toBeTruthy();

  await act(async () => finish());
  expect(screen.getByText("Restarting Velmor…")).toBeTruthy();
  expect(invoke).toHaveBeenCalledWith("plugin:process|restart");
});

it("reports a failed installation with its message and tries again", async () => {
  const install = vi.fn(async () => Promise.reject(new Error("disk full")));
  checkForUpdate.mockResolvedValue(update("0.2.0", install));
  render(<UpdaterToast />);
  await tick(firstCheckMs);
  await act(async () => fireEvent.click(screen.getByText("Update now")));
  expect(screen.getByText("The update didn’t finish. disk full")).toBeTruthy();
  await act(async () => fireEvent.click(screen.getByText("Try again")));
  expect(install).toHaveBeenCalledTimes(2);
});

it("leaves a package's update to the package manager: the release is shown, nothing is fetched", async () => {
  const install = vi.fn(async () => {});
  checkForUpdate.mockResolvedValue(update("0.2.0", install, false));
  render(<UpdaterToast />);
  await tick(firstCheckMs);
  expect(screen.getByText(title("0.2.0"))).toBeTruthy();
  expect(screen.getByText("Install it with your system’s software updates.")).toBeTruthy();
  expect(screen.queryByText("Update now")).toBeNull();
  expect(install).not.toHaveBeenCalled();
});
