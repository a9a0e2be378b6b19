import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

const link = {
  startDeviceLink: vi.fn(),
  pollDeviceLink: vi.fn(),
  cancelDeviceLink: vi.fn(async () => {}),
};
vi.mock("@/lib/keys/keyStatus", () => link);
vi.mock("qrcode", () => ({ default: { toDataURL: vi.fn(async (qr: string) => `data:image/png;base64,${btoa(qr)}`) } }));

const { default: DeviceLinkQr } = await import("./DeviceLinkQr");

const now = 1_700_000_000_000;
const ticket = (n: number) => ({ requestId: `r${n}`, qr: `code ${n}`, pollToken: "t", expiresAt: now + 300_000 });
const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers({ now });
  let n = 0;
  link.startDeviceLink.mockReset().mockImplementation(async () => ticket(++n));
  link.pollDeviceLink.mockReset().mockResolvedValue(null);
  link.cancelDeviceLink.mockClear();
});
afterEach(() => vi.useRealTimers());

it("shows the code with its countdown, polls every 2 seconds and reports the link once", async () => {
  const onLinked = vi.fn();
  render(<DeviceLinkQr purpose="signIn" variant="hero" onLinked={onLinked} />);
  await tick(0);
  expect(screen.getByAltText("Code to scan with your iPhone").getAttribute("src")).toContain(btoa("code 1"));
  expect(screen.getByText("Expires in 5:00")).toBeTruthy();
  await tick(2_000);
  expect(link.pollDeviceLink).toHaveBeenCalledTimes(1);
  expect(screen.getByText("Expires in 4:58")).toBeTruthy();
  link.pollDeviceLink.mockResolvedValue({ signedIn: true, keyLinked: true });
  await tick(4_000);
  expect(onLinked).toHaveBeenCalledTimes(1);
  expect(onLinked).toHaveBeenCalledWith({ signedIn: true, keyLinked: true });
});

it("stops at a poll error and makes a new code on request; leaving cancels the native session", async () => {
  link.pollDeviceLink.mockRejectedValue(new Error("This code expired."));
  const { unmount } = render(<DeviceLinkQr purpose="unlock" onLinked={() => {}} />);
  await tick(0);
  await tick(2_000);
  expect(screen.getByText("This code expired.")).toBeTruthy();
  await tick(10_000);
  expect(link.pollDeviceLink).toHaveBeenCalledTimes(1);
  fireEvent.click(screen.getByText("Show new code"));
  await tick(0);
  expect(link.startDeviceLink).toHaveBeenCalledTimes(2);
  expect(screen.getByAltText("Code to scan with your iPhone").getAttribute("src")).toContain(btoa("code 2"));
  unmount();
  expect(link.cancelDeviceLink).toHaveBeenCalled();
});

it("says why no code could be made", async () => {
  link.startDeviceLink.mockRejectedValue(new Error("Check your connection."));
  render(<DeviceLinkQr purpose="signIn" onLinked={() => {}} />);
  await tick(0);
  expect(screen.getByText("Couldn't create a code. Check your connection.")).toBeTruthy();
  expect(screen.getByText("Scan this code to sign in")).toBeTruthy();
});
