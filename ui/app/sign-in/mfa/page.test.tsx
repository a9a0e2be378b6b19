import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";
import { navigation } from "@/testing/fakeRouter";
import { fromBase64Url } from "@/lib/auth/webauthn";
import { text } from "./text";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());

const { default: MfaPage } = await import("./page");

const key = { id: "key-1", factor_type: "webauthn", status: "verified" };
const app = { id: "totp-1", factor_type: "totp", status: "verified" };
const credentials = { get: vi.fn() };
Object.defineProperty(navigator, "credentials", { value: credentials, configurable: true });

const bytes = (...values: number[]) => new Uint8Array(values).buffer;
const assertion = {
  id: "cred",
  rawId: bytes(1, 2),
  type: "public-key",
  response: { clientDataJSON: bytes(3), authenticatorData: bytes(4), signature: bytes(5), userHandle: null },
};

beforeEach(() => {
  backend.reset();
  navigation.reset();
  credentials.get.mockReset();
});

const codeField = () => screen.getByLabelText(text.codeLabel) as HTMLInputElement;
async function enterCode(code: string) {
  fireEvent.change(codeField(), { target: { value: code } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: text.verify })));
}

describe("MfaPage", () => {
  it.each([
    ["no session", null, "/sign-in/"],
    ["no verified factor", [{ ...app, status: "unverified" }], "/dashboard/"],
  ])("with %s leaves for %s", async (_, factors, route) => {
    if (factors) backend.signIn(fakeUser("u1", factors));
    render(<MfaPage />);
    await waitFor(() => expect(navigation.router.replace).toHaveBeenCalledWith(route, undefined));
  });

  it("starts on the security key when both kinds exist and switches both ways", async () => {
    backend.signIn(fakeUser("u1", [app, key]));
    render(<MfaPage />);
    await screen.findByText(text.keyTitle);
    fireEvent.click(screen.getByText(text.useCode));
    expect(screen.getByText(text.codeTitle)).toBeTruthy();
    fireEvent.click(screen.getByText(text.useKey));
    expect(screen.getByText(text.keyTitle)).toBeTruthy();
  });

  it("accepts six digits only, and empties the field after a wrong code", async () => {
    backend.signIn(fakeUser("u1", [app]));
    backend.client.auth.mfa.verify.mockResolvedValueOnce({ data: null, error: { message: "Invalid TOTP code entered" } });
    render(<MfaPage />);
    await screen.findByText(text.codeTitle);
    fireEvent.change(codeField(), { target: { value: "12a34567" } });
    expect(codeField().value).toBe("123456");
    await enterCode("123456");
    expect(screen.getByText(text.wrongCode)).toBeTruthy();
    expect(codeField().value).toBe("");
    expect(backend.client.auth.mfa.verify).toHaveBeenCalledWith({ factorId: "totp-1", challengeId: "challenge-1", code: "123456" });

    await enterCode("654321");
    expect(navigation.router.push).toHaveBeenCalledWith("/dashboard/", undefined);
  });

  it("says to wait when the factor has taken too many wrong codes", async () => {
    backend.signIn(fakeUser("u1", [app]));
    backend.client.auth.mfa.verify.mockResolvedValueOnce({
      data: null,
      error: { message: "Too many attempts. Wait a few minutes, then try again.", status: 429, code: "over_request_rate_limit" },
    });
    render(<MfaPage />);
    await screen.findByText(text.codeTitle);
    await enterCode("123456");
    expect(screen.getByText(text.tooManyAttempts)).toBeTruthy();
    expect(navigation.router.push).not.toHaveBeenCalled();
  });

  it("ends busy and shows the text when a call throws instead of answering", async () => {
    backend.signIn(fakeUser("u1", [app]));
    backend.client.auth.mfa.verify.mockRejectedValueOnce(new TypeError("Load failed"));
    render(<MfaPage />);
    await screen.findByText(text.codeTitle);
    await enterCode("123456");
    expect(screen.getByText("Load failed")).toBeTruthy();
    expect((screen.getByRole("button", { name: text.verify }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("says so when the code cannot be asked for", async () => {
    backend.signIn(fakeUser("u1", [app]));
    backend.client.auth.mfa.challenge.mockResolvedValueOnce({ data: null, error: { message: "boom" } });
    render(<MfaPage />);
    await screen.findByText(text.codeTitle);
    await enterCode("123456");
    expect(screen.getByText(text.couldNotStart)).toBeTruthy();
  });

  it("signs in with a passkey: options to bytes, the assertion back as base64url", async () => {
    backend.signIn(fakeUser("u1", [key]));
    backend.client.auth.mfa.challenge.mockResolvedValueOnce({
      data: { id: "ch-9", webauthn: { credential_options: { publicKey: { challenge: "AQID", allowCredentials: [{ type: "public-key", id: "_-8" }] } } } },
      error: null,
    });
    credentials.get.mockResolvedValue(assertion);
    render(<MfaPage />);
    await screen.findByText(text.keyTitle);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: text.authenticate })));

    const asked = credentials.get.mock.calls[0][0].publicKey;
    expect(Array.from(asked.challenge as Uint8Array)).toEqual([1, 2, 3]);
    expect(Array.from(asked.allowCredentials[0].id as Uint8Array)).toEqual(Array.from(fromBase64Url("_-8")));
    expect(backend.client.auth.mfa.verify).toHaveBeenCalledWith({
      factorId: "key-1",
      challengeId: "ch-9",
      webauthn: {
        rpId: "127.0.0.1",
        type: "request",
        credential_response: {
          id: "cred",
          rawId: "AQI",
          type: "public-key",
          clientExtensionResults: {},
          response: { clientDataJSON: "Aw", authenticatorData: "BA", signature: "BQ", userHandle: null },
        },
      },
    });
    expect(navigation.router.push).toHaveBeenCalledWith("/dashboard/", undefined);
  });

  it.each([
    ["the prompt dismissed", () => Promise.reject(Object.assign(new Error("denied"), { name: "NotAllowedError" })), text.cancelledByUser],
    ["no credential", () => Promise.resolve(null), text.cancelled],
    ["a failure without text", () => Promise.reject({}), text.keyFailed],
  ])("shows %s as a message", async (_, answer, shown) => {
    backend.signIn(fakeUser("u1", [key]));
    backend.client.auth.mfa.challenge.mockResolvedValue({
      data: { id: "ch", webauthn: { credential_options: { publicKey: { challenge: "AQID" } } } },
      error: null,
    });
    credentials.get.mockImplementation(answer);
    render(<MfaPage />);
    await screen.findByText(text.keyTitle);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: text.authenticate })));
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.getByRole("button", { name: text.authenticate })).toHaveProperty("disabled", false);
  });
});
