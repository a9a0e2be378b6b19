import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { navigation } from "@/testing/fakeRouter";
import { text } from "./text";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());

const { default: CheckEmailPage } = await import("./page");

const boxes = () => screen.getAllByRole("textbox") as HTMLInputElement[];
const values = () => boxes().map((b) => b.value).join("");
const paste = (data: string) =>
  fireEvent.paste(screen.getByRole("group"), { clipboardData: { getData: () => data } });

beforeEach(() => {
  backend.reset();
  navigation.reset();
  navigation.at("/sign-up/check-email/", "email=me%40example.org");
});
afterEach(() => vi.useRealTimers());

describe("CheckEmailPage", () => {
  it("fills the boxes from a pasted code with separators, ignores a short one, and verifies", async () => {
    render(<CheckEmailPage />);
    expect(screen.getByText("me@example.org")).toBeTruthy();
    expect(document.activeElement).toBe(boxes()[0]);
    paste("12345");
    expect(values()).toBe("");
    paste("12 34-56");
    expect(values()).toBe("123456");
    expect(document.activeElement).toBe(boxes()[5]);
    fireEvent.click(screen.getByRole("button", { name: text.verify }));
    await waitFor(() => expect(navigation.router.push).toHaveBeenCalledWith("/tracks/", undefined));
    expect(backend.client.auth.verifyOtp).toHaveBeenCalledWith({ email: "me@example.org", token: "123456", type: "email" });
  });

  it("keeps the last digit typed, moves on, and steps back on backspace", () => {
    render(<CheckEmailPage />);
    fireEvent.change(boxes()[0], { target: { value: "x7" } });
    expect(boxes()[0].value).toBe("7");
    expect(document.activeElement).toBe(boxes()[1]);
    fireEvent.change(boxes()[1], { target: { value: "a" } });
    expect(boxes()[1].value).toBe("");
    fireEvent.keyDown(boxes()[1], { key: "Backspace" });
    expect(document.activeElement).toBe(boxes()[0]);
  });

  it("empties the boxes after a wrong code", async () => {
    backend.client.auth.verifyOtp.mockResolvedValue({ data: {}, error: { message: "Token has expired or is invalid" } });
    render(<CheckEmailPage />);
    paste("654321");
    fireEvent.click(screen.getByRole("button", { name: text.verify }));
    expect(await screen.findByText(text.wrongCode)).toBeTruthy();
    expect(values()).toBe("");
    expect(document.activeElement).toBe(boxes()[0]);
  });

  it("resends the code and shows the notice for four seconds", async () => {
    vi.useFakeTimers();
    render(<CheckEmailPage />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: text.resend })));
    expect(backend.client.auth.resend).toHaveBeenCalledWith({ email: "me@example.org", type: "signup" });
    expect(screen.getByText(text.resent)).toBeTruthy();
    act(() => vi.advanceTimersByTime(4_000));
    expect(screen.queryByText(text.resent)).toBeNull();
  });

  it("without an address says so and does nothing", async () => {
    navigation.at("/sign-up/check-email/");
    render(<CheckEmailPage />);
    expect(screen.getByText(text.yourEmail)).toBeTruthy();
    paste("123456");
    fireEvent.click(screen.getByRole("button", { name: text.verify }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: text.resend })));
    expect(backend.client.auth.verifyOtp).not.toHaveBeenCalled();
    expect(backend.client.auth.resend).not.toHaveBeenCalled();
  });
});
