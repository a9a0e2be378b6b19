import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { loaders } from "@/testing/fakeLoaders";
import { navigation } from "@/testing/fakeRouter";
import { accountText as text } from "@/components/settings/text";
import { dayMs } from "@/components/settings/rules";
import { answerQuestions } from "@/testing/questions";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/data/settings", async () => (await import("@/testing/fakeLoaders")).fakeLoaderModule("@/lib/data/settings"));
vi.mock("@/components/ImageCropDialog", () => ({
  default: ({ onConfirm }: { onConfirm(b: Blob): void }) => (
    <button type="button" onClick={() => onConfirm(new Blob(["jpeg"]))}>
      crop dialog
    </button>
  ),
}));
// The three sections of the library's theme pieces have tests of their own; here they only take
// their places in the order.
vi.mock("@/components/theme/PrivacySection", () => ({ default: () => <section aria-label="Privacy" /> }));
vi.mock("@/components/theme/FeaturedTrackSection", () => ({ default: () => <section aria-label="Featured track" /> }));
vi.mock("@/components/theme/AppearanceSection", () => ({ default: () => <section aria-label="Appearance" /> }));
vi.mock("qrcode", () => ({ default: { toDataURL: async (t: string) => `data:image/png;qr,${t}` } }));

const { loadSettings } = await import("@/lib/data/settings");
const { clearCache } = await import("@/lib/cache");
const { default: SettingsPage } = await import("./page");
const { PlayerProvider } = await import("@/components/player/PlayerProvider");

const site = vi.fn();
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
const mfa = backend.client.auth.mfa as typeof backend.client.auth.mfa & Record<string, ReturnType<typeof vi.fn>>;
const auth = backend.client.auth as typeof backend.client.auth & { signOut: ReturnType<typeof vi.fn> };

function record(profile: Record<string, unknown> | null = {}) {
  return {
    user: { id: "user-1", email: "ada@example.org", created_at: "2025-04-02T10:00:00Z" },
    profile: profile && { username: "ada", display_name: null, bio: null, username_changed_at: null, password_changed_at: null, avatar_path: null, ...profile },
  };
}

async function open(profile: Record<string, unknown> | null = {}, factors: { id: string; status: string }[] = []) {
  loaders.answer(loadSettings, record(profile));
  mfa.listFactors.mockResolvedValue({ data: { totp: factors, all: factors }, error: null });
  render(
    <PlayerProvider>
      <SettingsPage />
    </PlayerProvider>,
  );
  await act(async () => {});
}

const card = (name: string) => within(screen.getByRole("region", { name }));
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  backend.reset();
  backend.signIn();
  clearCache();
  loaders.reset();
  navigation.reset();
  site.mockReset();
  window.fetch = site;
  Object.assign(mfa, { listFactors: vi.fn(), enroll: vi.fn(), unenroll: vi.fn(async () => ({ data: {}, error: null })) });
  auth.signOut = vi.fn(async () => ({ error: null }));
});
afterEach(() => vi.useRealTimers());

describe("SettingsPage", () => {
  it("shows the sections in order, and no profile card without a user name", async () => {
    await open();
    expect(screen.getAllByRole("region").map((r) => r.getAttribute("aria-label"))).toEqual([
      "Account", "Profile", "Username", "Password", "Two-factor authentication", "Playback", "Privacy", "Featured track", "Appearance", "Synced folders", "Help & Support", "Sign out", "Delete account",
    ]);
    expect(card("Account").getByText("@ada")).toBeTruthy();
    expect(card("Account").getByText("April 2, 2025")).toBeTruthy();
  });

  it("offers to try again when the record cannot be read", async () => {
    loaders.fail(loadSettings, "offline");
    mfa.listFactors.mockResolvedValue({ data: { totp: [] }, error: null });
    render(<SettingsPage />);
    expect(await screen.findByText("Couldn't load your settings.")).toBeTruthy();
    expect(screen.queryByRole("region")).toBeNull();
  });

  it("without a user name offers to set one and shows the e-mail's initial", async () => {
    await open({ username: null });
    expect(screen.queryByRole("region", { name: "Profile" })).toBeNull();
    expect(button(text.setUsername)).toBeTruthy();
    expect(button(text.upload).textContent).toBe("A");
  });

  it.each([
    ["changed 29 days and 1 hour ago", 29 * dayMs + 3_600_000, "Available in 1d"],
    ["changed 30 days ago", 30 * dayMs, null],
  ])("user name %s", async (_, ago, waiting) => {
    await open({ username_changed_at: new Date(Date.now() - ago).toISOString() });
    if (waiting) {
      expect(card("Username").getByText(waiting)).toBeTruthy();
      expect(card("Username").queryByRole("button")).toBeNull();
    } else expect(card("Username").getByRole("button", { name: text.change })).toBeTruthy();
  });

  it("filters the candidate, asks only about the last one, and drops older answers", async () => {
    await open();
    fireEvent.click(card("Username").getByRole("button", { name: text.change }));
    type(text.newUsername, "dj beat-maker!");
    expect((screen.getByLabelText(text.newUsername) as HTMLInputElement).value).toBe("djbeatmaker");
    type(text.newUsername, "ab");
    expect(screen.getByText(text.invalid)).toBeTruthy();
    type(text.newUsername, "ada");
    expect(button(text.saveUsername).disabled).toBe(true);

    let answerFirst: (r: Response) => void = () => {};
    site.mockImplementationOnce(() => new Promise<Response>((resolve) => (answerFirst = resolve)));
    type(text.newUsername, "first");
    await act(async () => vi.advanceTimersByTime(350));
    site.mockResolvedValueOnce(json({ available: true }));
    type(text.newUsername, "second");
    await act(async () => vi.advanceTimersByTime(350));
    await act(async () => answerFirst(json({ available: false })));
    expect(site.mock.calls.map((c) => c[0])).toEqual(["/api/username?u=first", "/api/username?u=second"]);
    expect(screen.getByText(text.available("second"))).toBeTruthy();
    expect(screen.queryByText(text.taken)).toBeNull();

    site.mockResolvedValueOnce(json({ ok: true }));
    await act(async () => fireEvent.click(button(text.saveUsername)));
    expect(JSON.parse(site.mock.calls[2][1].body)).toEqual({ username: "second" });
    expect(screen.getByText(text.usernameUpdated)).toBeTruthy();
    expect(screen.queryByLabelText(text.newUsername)).toBeNull();
    expect(navigation.router.refresh).toHaveBeenCalled();
  });

  it("keeps one editor open at a time", async () => {
    await open();
    fireEvent.click(card("Username").getByRole("button", { name: text.change }));
    fireEvent.click(card("Password").getByRole("button", { name: text.change }));
    expect(screen.queryByLabelText(text.newUsername)).toBeNull();
    expect(screen.getByLabelText(text.current)).toBeTruthy();
    fireEvent.click(card("Username").getByRole("button", { name: text.change }));
    expect(screen.queryByLabelText(text.current)).toBeNull();
  });

  it.each([
    ["a short password", "1234567", "1234567", text.short],
    ["a mismatch", "12345678", "87654321", text.mismatch],
  ])("refuses %s before any request", async (_, next, again, message) => {
    await open();
    fireEvent.click(card("Password").getByRole("button", { name: text.change }));
    type(text.next, next);
    type(text.confirm, again);
    await act(async () => fireEvent.click(button(text.update)));
    expect(screen.getByText(message)).toBeTruthy();
    expect(auth.signInWithPassword).not.toHaveBeenCalled();
  });

  it("with a second factor, proves its code between the current password and the change", async () => {
    await open({}, [{ id: "f-1", status: "verified" }]);
    fireEvent.click(card("Password").getByRole("button", { name: text.change }));
    type(text.current, "old-secret");
    type(text.next, "new-secret");
    type(text.confirm, "new-secret");
    type(text.factorCode, "12a3456");
    site.mockResolvedValue(json({ password_changed_at: "2026-01-05T00:00:00Z" }));
    await act(async () => fireEvent.click(button(text.update)));
    expect(auth.signInWithPassword).toHaveBeenCalledWith({ email: "ada@example.org", password: "old-secret" });
    expect(mfa.verify).toHaveBeenCalledWith({ factorId: "f-1", challengeId: "challenge-1", code: "123456" });
    expect(auth.updateUser).toHaveBeenCalledWith({ password: "new-secret" });
    expect(mfa.verify.mock.invocationCallOrder[0]).toBeLessThan(auth.updateUser.mock.invocationCallOrder[0]!);
    expect(screen.getByText(text.passwordUpdated)).toBeTruthy();
    expect(screen.getByText("Last changed: January 5, 2026")).toBeTruthy();
  });

  it("stops at a wrong current password", async () => {
    await open();
    fireEvent.click(card("Password").getByRole("button", { name: text.change }));
    type(text.current, "wrong");
    type(text.next, "new-secret");
    type(text.confirm, "new-secret");
    auth.signInWithPassword.mockResolvedValue({ data: {}, error: { message: "Invalid login credentials" } });
    await act(async () => fireEvent.click(button(text.update)));
    expect(screen.getByText(text.wrongCurrent)).toBeTruthy();
    expect(auth.updateUser).not.toHaveBeenCalled();
  });

  it("enrols a second factor with the grouped secret and a six-digit code", async () => {
    await open();
    expect(card("Two-factor authentication").getByText(text.disabled)).toBeTruthy();
    mfa.enroll.mockResolvedValue({ data: { id: "f-9", totp: { uri: "otpauth://totp/x", qr_code: "backend-qr", secret: "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP" } }, error: null });
    await act(async () => fireEvent.click(button(text.enable)));
    expect(mfa.enroll).toHaveBeenCalledWith({ factorType: "totp", issuer: "Velmor", friendlyName: "Authenticator" });
    expect(screen.getByText("JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP")).toBeTruthy();
    expect((screen.getByAltText(text.qrAlt) as HTMLImageElement).src).toContain("otpauth://totp/x");
    type(text.codeLabel, "12ab34");
    expect(button(text.confirmCode).disabled).toBe(true);
    type(text.codeLabel, "123456");
    mfa.verify.mockResolvedValueOnce({ data: null, error: { message: "bad" } });
    await act(async () => fireEvent.click(button(text.confirmCode)));
    expect(screen.getByText(text.wrongCode)).toBeTruthy();
    await act(async () => fireEvent.click(button(text.confirmCode)));
    expect(card("Two-factor authentication").getByText(text.enabled)).toBeTruthy();
  });

  it.each([
    ["removes every factor after a current code", null, text.disabled],
    ["shows a refused removal and stays enabled", "AAL2 required", text.enabled],
  ])("turning it off %s", async (_, refusal, badge) => {
    const questions = answerQuestions(true);
    await open({}, [{ id: "f-1", status: "verified" }]);
    mfa.unenroll.mockResolvedValue({ data: refusal ? null : {}, error: refusal ? { message: refusal } : null });
    await act(async () => fireEvent.click(button(text.disable)));
    expect(questions.asked).toEqual([text.disableAsk]);
    questions.restore();
    expect(mfa.unenroll).not.toHaveBeenCalled();
    type(text.disableCode, "654321");
    await act(async () => fireEvent.click(button(text.disableConfirm)));
    expect(mfa.verify).toHaveBeenCalledWith({ factorId: "f-1", challengeId: "challenge-1", code: "654321" });
    expect(mfa.unenroll).toHaveBeenCalledWith({ factorId: "f-1" });
    expect(card("Two-factor authentication").getByText(badge)).toBeTruthy();
    if (refusal) expect(screen.getByText(refusal)).toBeTruthy();
  });

  it.each([
    ["exactly the largest photo opens the crop dialog", 20_971_520, false],
    ["one byte more is refused", 20_971_521, true],
  ])("%s", async (_, size, refused) => {
    await open();
    const file = new File(["x"], "me.png", { type: "image/png" });
    Object.defineProperty(file, "size", { value: size });
    fireEvent.change(screen.getByTestId("photo-file"), { target: { files: [file] } });
    expect(screen.queryByText(text.tooLarge) !== null).toBe(refused);
    expect(screen.queryByText("crop dialog") === null).toBe(refused);
  });

  it.each([
    ["a site refusal", () => json({ error: "Bad image" }, 400), "Bad image"],
    ["an answer that is not JSON", () => new Response("<html>", { status: 502 }), "Upload failed (502)"],
    ["a request not sent", () => Promise.reject(new TypeError("offline")), text.uploadUnsent],
  ])("shows %s of the photo upload", async (_, answer, message) => {
    await open();
    fireEvent.change(screen.getByTestId("photo-file"), { target: { files: [new File(["x"], "me.png")] } });
    site.mockImplementationOnce(answer);
    await act(async () => fireEvent.click(button("crop dialog")));
    expect(screen.getByText(message)).toBeTruthy();
    expect(screen.getByText("crop dialog")).toBeTruthy();
  });

  it("saves the trimmed profile texts", async () => {
    await open();
    type(text.displayName, "  Ada L  ");
    type(text.bio, "x".repeat(230));
    expect(screen.getByText("200/200")).toBeTruthy();
    site.mockResolvedValueOnce(json({ ok: true }));
    await act(async () => fireEvent.click(button(text.saveProfile)));
    expect(JSON.parse(site.mock.calls[0][1].body)).toEqual({ username: "ada", display_name: "Ada L", bio: "x".repeat(200) });
    expect(screen.getByText(text.profileSaved)).toBeTruthy();
  });

  it("deletes the account only after all three answers, then signs out here", async () => {
    await open();
    let typed = "Delete";
    const questions = answerQuestions((_, kind) => (kind === "type" ? typed : true));
    await act(async () => fireEvent.click(button("Delete account")));
    expect(questions.asked).toHaveLength(3);
    expect(site).not.toHaveBeenCalled();
    typed = "delete";
    site.mockResolvedValueOnce(json({ ok: true }));
    await act(async () => fireEvent.click(button("Delete account")));
    expect(site.mock.calls[0][0]).toBe("/api/settings/delete-account");
    expect(auth.signOut).toHaveBeenCalledWith({ scope: "local" });
    expect(navigation.router.push).toHaveBeenCalledWith("/", undefined);
    questions.restore();
  });

  it("keeps the account when the deletion fails", async () => {
    await open();
    const questions = answerQuestions((_, kind) => (kind === "type" ? "delete" : true));
    site.mockResolvedValueOnce(json({ error: "no" }, 500));
    await act(async () => fireEvent.click(button("Delete account")));
    expect(questions.told).toEqual(["Delete failed. Please try again."]);
    questions.restore();
    expect(auth.signOut).not.toHaveBeenCalled();
    expect(button("Delete account").disabled).toBe(false);
  });
});
