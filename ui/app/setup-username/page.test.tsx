import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { navigation } from "@/testing/fakeRouter";
import { text } from "./text";

vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());

const { default: SetupUsernamePage } = await import("./page");

const site = vi.fn();
const field = () => screen.getByLabelText(text.fieldLabel) as HTMLInputElement;
const save = () => screen.getByRole("button", { name: text.save }) as HTMLButtonElement;
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

async function typeName(name: string) {
  fireEvent.change(field(), { target: { value: name } });
  await act(async () => vi.advanceTimersByTime(350));
}

beforeEach(() => {
  vi.useFakeTimers();
  navigation.reset();
  site.mockReset();
  window.fetch = site;
});
afterEach(() => vi.useRealTimers());

describe("SetupUsernamePage", () => {
  it.each([
    ["spaces and punctuation go as typed", "dj beat-maker!", "djbeatmaker"],
    ["21 characters are cut to 20", "abcdefghijklmnopqrstu", "abcdefghijklmnopqrst"],
  ])("%s", (_, typed, kept) => {
    render(<SetupUsernamePage />);
    fireEvent.change(field(), { target: { value: typed } });
    expect(field().value).toBe(kept);
  });

  it.each([
    ["a free name", () => json({ available: true }), `@beats is available`, false],
    ["a taken name", () => json({ available: false }), text.taken, true],
    ["a check that fails", () => Promise.reject(new TypeError("Load failed")), `@beats is available`, false],
  ])("checks %s after a pause", async (_, answer, hint, disabled) => {
    site.mockImplementation(answer);
    render(<SetupUsernamePage />);
    await typeName("beats");
    expect(site).toHaveBeenCalledWith("/api/username?u=beats");
    expect(screen.getByText(hint)).toBeTruthy();
    expect(save().disabled).toBe(disabled);
  });

  it("asks nothing for a name too short, and checks only the last of quick changes", async () => {
    site.mockResolvedValue(json({ available: true }));
    render(<SetupUsernamePage />);
    fireEvent.change(field(), { target: { value: "ab" } });
    expect(screen.getByText(text.invalid)).toBeTruthy();
    fireEvent.change(field(), { target: { value: "abc" } });
    await typeName("abcd");
    expect(site).toHaveBeenCalledTimes(1);
    expect(site).toHaveBeenCalledWith("/api/username?u=abcd");
  });

  it.each([
    ["saves the name and goes to the library", () => json({ success: true }), null],
    ["shows the site's refusal", () => json({ error: "That username isn’t available." }, 409), "That username isn’t available."],
    ["falls back when the refusal has no text", () => json({}, 500), text.failed],
    ["reports an answer that is not JSON as a network error", () => new Response("<html>", { status: 200 }), text.network],
    ["reports a request that cannot be sent", () => Promise.reject(new TypeError("Load failed")), text.network],
  ])("%s", async (_, answer, error) => {
    site.mockResolvedValueOnce(json({ available: true }));
    render(<SetupUsernamePage />);
    await typeName("beats");
    site.mockImplementationOnce(answer);
    await act(async () => fireEvent.click(save()));
    const [, init] = site.mock.calls[1];
    expect(JSON.parse(init.body)).toEqual({ username: "beats" });
    if (error) {
      expect(screen.getByText(error)).toBeTruthy();
      expect(navigation.router.push).not.toHaveBeenCalled();
    } else {
      expect(navigation.router.push).toHaveBeenCalledWith("/tracks/", undefined);
      expect(navigation.router.refresh).toHaveBeenCalled();
    }
  });
});
