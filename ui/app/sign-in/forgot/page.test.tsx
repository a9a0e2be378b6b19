import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";
import { navigation } from "@/testing/fakeRouter";
import { text } from "./text";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());

const { default: ForgotPasswordPage } = await import("./page");
const { newPasswordError } = await import("./useForgotPassword");

const click = (name: string) => act(async () => fireEvent.click(screen.getByRole("button", { name })));
const paste = (data: string) => fireEvent.paste(screen.getByRole("group"), { clipboardData: { getData: () => data } });
const boxValues = () => (screen.getAllByRole("textbox") as HTMLInputElement[]).map((b) => b.value).join("");

async function toCodeStep(address = "  me@example.org ") {
  render(<ForgotPasswordPage />);
  fireEvent.change(screen.getByLabelText(text.emailLabel), { target: { value: address } });
  await click(text.sendCode);
  expect(screen.getByText(text.codeTitle)).toBeTruthy();
}

beforeEach(() => {
  backend.reset();
  navigation.reset();
});
afterEach(() => vi.useRealTimers());

describe("the new password", () => {
  it.each([
    ["seven characters of no class", "!!!!!!!", "!!!!!!!", text.short],
    ["lower case and a digit only", "abcdefgh1", "abcdefgh1", text.weak],
    ["a different confirmation", "Abcdefg1", "Abcdefg2", text.mismatch],
    ["a good one", "Abcdefg1", "Abcdefg1", null],
  ])("%s", (_, password, confirm, shown) => {
    expect(newPasswordError(password, confirm)).toBe(shown);
  });
});

describe("ForgotPasswordPage", () => {
  it("mails a code to the trimmed address, then counts down the resend", async () => {
    vi.useFakeTimers();
    await toCodeStep();
    expect(backend.client.auth.resetPasswordForEmail).toHaveBeenCalledWith("me@example.org");
    expect(screen.getByText(text.codeSubtitle("me@example.org"))).toBeTruthy();
    const resend = () => screen.getByRole("button", { name: /Resend/ }) as HTMLButtonElement;
    expect(resend().textContent).toBe(text.resendIn(60));
    expect(resend().disabled).toBe(true);
    for (let i = 0; i < 60; i++) await act(async () => vi.advanceTimersByTime(1_000));
    expect(resend().textContent).toBe(text.resend);
    await click(text.resend);
    expect(backend.client.auth.resetPasswordForEmail).toHaveBeenCalledTimes(2);
    expect(resend().textContent).toBe(text.resendIn(60));
  });

  it("empties the boxes after a wrong code", async () => {
    backend.client.auth.verifyOtp.mockResolvedValueOnce({ data: {}, error: { message: "Token has expired or is invalid" } });
    await toCodeStep();
    paste("1234 5678");
    await click(text.verifyCode);
    expect(backend.client.auth.verifyOtp).toHaveBeenCalledWith({ email: "me@example.org", token: "12345678", type: "recovery" });
    expect(screen.getByText(text.wrongCode)).toBeTruthy();
    expect(boxValues()).toBe("");
  });

  it.each([
    ["without a second factor to the dashboard", [], "/dashboard/"],
    ["with a verified authenticator to the second factor", [{ id: "f", factor_type: "totp", status: "verified" }], "/sign-in/mfa/"],
  ])("sets the new password and goes on %s", async (_, factors, route) => {
    await toCodeStep();
    paste("12345678");
    await click(text.verifyCode);
    backend.signIn(fakeUser("u1", factors));
    fireEvent.change(screen.getByLabelText(text.newPasswordLabel), { target: { value: "Abcdefg1" } });
    fireEvent.change(screen.getByLabelText(text.confirmLabel), { target: { value: "Abcdefg1" } });
    await click(text.savePassword);
    expect(backend.client.auth.updateUser).toHaveBeenCalledWith({ password: "Abcdefg1" });
    expect(navigation.router.push).toHaveBeenCalledWith(route, undefined);
  });

  it.each([
    ["sending the mail", "resetPasswordForEmail", text.sendCode],
    ["checking the code", "verifyOtp", text.verifyCode],
  ] as const)("ends busy and shows the text when %s throws", async (_, call, button) => {
    backend.client.auth[call].mockRejectedValueOnce(new TypeError("Load failed"));
    render(<ForgotPasswordPage />);
    fireEvent.change(screen.getByLabelText(text.emailLabel), { target: { value: "me@example.org" } });
    if (call === "verifyOtp") {
      await click(text.sendCode);
      paste("12345678");
    }
    await click(button);
    expect(screen.getByText("Load failed")).toBeTruthy();
    expect((screen.getByRole("button", { name: button }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("says so when the password cannot be set", async () => {
    backend.client.auth.updateUser.mockResolvedValueOnce({ data: {}, error: { message: "weak" } });
    await toCodeStep();
    paste("12345678");
    await click(text.verifyCode);
    fireEvent.change(screen.getByLabelText(text.newPasswordLabel), { target: { value: "Abcdefg1" } });
    fireEvent.change(screen.getByLabelText(text.confirmLabel), { target: { value: "Abcdefg1" } });
    await click(text.savePassword);
    expect(screen.getByText(text.saveFailed)).toBeTruthy();
  });

  it("steps back one step at a time, keeping the address, and leaves from the first", async () => {
    await toCodeStep("me@example.org");
    await click(text.goBack);
    expect((screen.getByLabelText(text.emailLabel) as HTMLInputElement).value).toBe("me@example.org");
    await click(text.cancel);
    expect(navigation.router.push).toHaveBeenCalledWith("/sign-in/", undefined);
  });
});
