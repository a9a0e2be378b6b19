import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { navigation } from "@/testing/fakeRouter";
import { text } from "./text";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());

const { default: SignUpPage } = await import("./page");
const { checkSignUp, signUpError } = await import("./useSignUp");

beforeEach(() => {
  backend.reset();
  navigation.reset();
});

describe("the sign-up checks", () => {
  it.each([
    ["a good form", "me@example.org", "Abcdefg1", "Abcdefg1", {}],
    ["spaces around the address", " me@example.org ", "Abcdefg1", "Abcdefg1", { email: text.badEmail }],
    ["no dot in the domain", "me@example", "Abcdefg1", "Abcdefg1", { email: text.badEmail }],
    ["seven characters", "me@example.org", "Abcde1x", "", { password: text.password.short }],
    ["no lower case", "me@example.org", "ABCDEFG1", "", { password: text.password.lower }],
    ["no upper case, confirmation unchecked", "me@example.org", "abcdefg1", "other", { password: text.password.upper }],
    ["no digit", "me@example.org", "Abcdefgh", "", { password: text.password.digit }],
    ["a different confirmation", "me@example.org", "Abcdefg1", "Abcdefg2", { confirmPassword: text.mismatch }],
  ])("%s", (_, email, password, confirm, errors) => {
    expect(checkSignUp(email, password, confirm)).toEqual(errors);
  });

  it.each([
    ["User already registered", text.exists],
    ["A user with this email address has already been registered", text.exists],
    ["password is too weak", "Password is too weak"],
    ["Database error", text.failed],
  ])("a refusal %j reads %j", (message, shown) => {
    expect(signUpError(message)).toBe(shown);
  });
});

describe("SignUpPage", () => {
  function fill(email: string, password: string, confirm = password) {
    fireEvent.change(screen.getByLabelText(text.emailLabel), { target: { value: email } });
    fireEvent.change(screen.getByLabelText(text.passwordLabel), { target: { value: password } });
    fireEvent.change(screen.getByLabelText(text.confirmLabel), { target: { value: confirm } });
    fireEvent.click(screen.getByRole("button", { name: text.submit }));
  }

  it("creates the account and asks for the mailed code", async () => {
    render(<SignUpPage />);
    fill("new+one@example.org", "Abcdefg1");
    await waitFor(() =>
      expect(navigation.router.push).toHaveBeenCalledWith("/sign-up/check-email/?email=new%2Bone%40example.org", undefined),
    );
    expect(backend.client.auth.signUp).toHaveBeenCalledWith({
      email: "new+one@example.org",
      password: "Abcdefg1",
      options: { emailRedirectTo: `${window.location.origin}/auth/callback` },
    });
  });

  it("shows each failing field's message until that field is edited", async () => {
    render(<SignUpPage />);
    fill("nope", "short");
    expect(screen.getByText(text.badEmail)).toBeTruthy();
    expect(screen.getByText(text.password.short)).toBeTruthy();
    expect(backend.client.auth.signUp).not.toHaveBeenCalled();
    fireEvent.change(screen.getByLabelText(text.emailLabel), { target: { value: "nope2" } });
    expect(screen.queryByText(text.badEmail)).toBeNull();
    expect(screen.getByText(text.password.short)).toBeTruthy();
  });

  it("shows the backend's refusal above the form", async () => {
    backend.client.auth.signUp.mockResolvedValue({ data: {}, error: { message: "User already registered" } });
    render(<SignUpPage />);
    fill("me@example.org", "Abcdefg1");
    expect(await screen.findByText(text.exists)).toBeTruthy();
    expect(navigation.router.push).not.toHaveBeenCalled();
  });
});
