import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";
import { navigation } from "@/testing/fakeRouter";
import { text } from "./text";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/components/keys/DeviceLinkQr", () => ({ default: () => <p>the code</p> }));

const { default: SignInPage } = await import("./page");
const { arrivalError, passwordSignInError } = await import("./useSignInForm");

const lookup = vi.fn();

beforeEach(() => {
  backend.reset();
  navigation.reset();
  lookup.mockReset();
  window.fetch = lookup;
  window.history.replaceState(null, "", "/sign-in/");
});

async function openForm() {
  render(<SignInPage />);
  fireEvent.click(screen.getByText(text.useForm));
  return screen.findByText(text.title);
}

function signIn(identifier: string, password: string) {
  fireEvent.change(screen.getByLabelText(text.identifierLabel), { target: { value: identifier } });
  fireEvent.change(screen.getByLabelText(text.passwordLabel), { target: { value: password } });
  fireEvent.click(screen.getByRole("button", { name: text.submit }));
}

describe("sign-in texts", () => {
  it.each([
    ["Invalid login credentials", text.wrongPassword],
    ["invalid credentials", text.wrongPassword],
    ["Email not confirmed", text.unconfirmed],
    ["User not found", text.noAccount],
    ["Request rate limit reached", text.failed],
  ])("a failed sign-in with %j reads %j", (message, shown) => {
    expect(passwordSignInError(message)).toBe(shown);
  });

  it("reads a refusal for too many attempts (429) as that, whatever its message", () => {
    expect(passwordSignInError("Request rate limit reached", 429)).toBe(text.tooManyAttempts);
    expect(passwordSignInError("Invalid login credentials", 429)).toBe(text.tooManyAttempts);
  });

  it.each([
    ["?error=verification_failed", text.verificationExpired],
    ["?error=oauth_failed&error_description=User%20already%20registered", text.existingAccount],
    ["?error=oauth_failed&error_description=Identity%20is%20LINKED", text.existingAccount],
    ["?error=oauth_failed", text.appleFailed],
    ["?error=other", null],
    ["", null],
  ])("arriving with %j shows %j", (query, shown) => {
    expect(arrivalError(query)).toBe(shown);
  });
});

describe("SignInPage", () => {
  it("leaves for home when a session exists", async () => {
    backend.signIn();
    render(<SignInPage />);
    await waitFor(() => expect(navigation.router.replace).toHaveBeenCalledWith("/home/", undefined));
  });

  it("switches between the code and the form", async () => {
    await openForm();
    expect(screen.queryByText("the code")).toBeNull();
    fireEvent.click(screen.getByText(text.useQr));
    expect(await screen.findByText("the code")).toBeTruthy();
  });

  it("shows an Apple failure only once the form is open", async () => {
    window.history.replaceState(null, "", "/sign-in/?error=oauth_failed&error_description=already%20exists");
    render(<SignInPage />);
    expect(screen.queryByText(text.existingAccount)).toBeNull();
    fireEvent.click(screen.getByText(text.useForm));
    expect(await screen.findByText(text.existingAccount)).toBeTruthy();
  });
});

describe("SignInForm", () => {
  it.each([["  listener "], [" @listener"]])("looks up the trimmed user name %j, signs in with the password as typed, and goes to the dashboard", async (typed) => {
    lookup.mockResolvedValue(new Response(JSON.stringify({ email: "listener@example.org" })));
    await openForm();
    signIn(typed, " secret ");
    await waitFor(() => expect(navigation.router.push).toHaveBeenCalledWith("/dashboard/", undefined));
    expect(navigation.router.refresh).toHaveBeenCalled();
    expect(JSON.parse(lookup.mock.calls[0][1].body)).toEqual({ username: "listener" });
    expect(backend.client.auth.signInWithPassword).toHaveBeenCalledWith({ email: "listener@example.org", password: " secret " });
  });

  it("goes by Tab from the address to the password, then the reset link", async () => {
    await openForm();
    const order = Array.from(document.querySelectorAll<HTMLElement>("form input, form a, form button")).filter((el) => el.tabIndex >= 0);
    expect(order.map((el) => el.getAttribute("id") ?? el.textContent)).toEqual(["identifier", "password", text.forgot, text.submit]);
  });

  it.each([
    ["a verified authenticator", "totp", "verified", "/sign-in/mfa/"],
    ["a verified passkey", "webauthn", "verified", "/sign-in/mfa/"],
    ["an unverified authenticator", "totp", "unverified", "/dashboard/"],
  ])("with %s goes on to the right page", async (_, factor_type, status, route) => {
    backend.client.auth.signInWithPassword.mockImplementation(async () => {
      backend.signIn(fakeUser("u1", [{ id: "f1", factor_type, status }]));
      return { data: {}, error: null };
    });
    await openForm();
    signIn("me@example.org", "pw");
    await waitFor(() => expect(navigation.router.push).toHaveBeenCalledWith(route, undefined));
    expect(lookup).not.toHaveBeenCalled();
  });

  it.each([
    ["the site's own error", new Response(JSON.stringify({ error: "That account is locked." }), { status: 404 }), "That account is locked."],
    ["no error of its own", new Response("not json", { status: 404 }), text.noSuchUser],
    ["no answer at all", new TypeError("Load failed"), text.lookupUnreachable],
  ])("a failed user-name lookup with %s shows its text and ends", async (_, answer, shown) => {
    if (answer instanceof Error) lookup.mockRejectedValue(answer);
    else lookup.mockResolvedValue(answer);
    await openForm();
    signIn("nobody", "pw");
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(screen.getByRole("button", { name: text.submit })).toHaveProperty("disabled", false);
    expect(backend.client.auth.signInWithPassword).not.toHaveBeenCalled();
  });

  it("keeps both fields after a wrong password", async () => {
    backend.client.auth.signInWithPassword.mockResolvedValue({ data: {}, error: { message: "Invalid login credentials" } });
    await openForm();
    signIn("me@example.org", "wrong");
    expect(await screen.findByText(text.wrongPassword)).toBeTruthy();
    expect(screen.getByLabelText(text.identifierLabel)).toHaveProperty("value", "me@example.org");
    expect(screen.getByLabelText(text.passwordLabel)).toHaveProperty("value", "wrong");
    expect(navigation.router.push).not.toHaveBeenCalled();
  });

  it("says to wait when the backend refuses further attempts", async () => {
    backend.client.auth.signInWithPassword.mockResolvedValue({
      data: {},
      error: { message: "Too many sign-in attempts. Wait a few minutes, then try again.", status: 429, code: "over_request_rate_limit" },
    });
    await openForm();
    signIn("me@example.org", "pw");
    expect(await screen.findByText(text.tooManyAttempts)).toBeTruthy();
    expect(navigation.router.push).not.toHaveBeenCalled();
  });

  it("starts Apple sign-in in the browser, or says it could not", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await openForm();
    await act(async () => fireEvent.click(screen.getByText("Continue with Apple")));
    await waitFor(() => expect(open).toHaveBeenCalledWith("https://id.example/authorize", "_blank", "noopener"));
    expect(backend.client.auth.signInWithOAuth).toHaveBeenCalledWith({
      provider: "apple",
      options: { redirectTo: "velmor://auth/callback", skipBrowserRedirect: true },
    });
    expect(screen.getByText("Finish signing in in your browser…")).toBeTruthy();

    backend.client.auth.signInWithOAuth.mockResolvedValue({ data: {}, error: null });
    await act(async () => fireEvent.click(screen.getByText("Finish signing in in your browser…")));
    expect(screen.getByText("Something went wrong starting Apple sign-in. Please try again.")).toBeTruthy();
  });
});
