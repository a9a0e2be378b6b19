import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";
import { navigation } from "@/testing/fakeRouter";
import { text } from "./text";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/components/keys/DeviceLinkQr", () => ({
  default: ({ onLinked }: { onLinked: (r: unknown) => void }) => (
    <button type="button" onClick={() => onLinked({ signedIn: false, keyLinked: true })}>
      the code
    </button>
  ),
}));
const keys = vi.hoisted(() => ({ prepareSetup: vi.fn(), setupKeys: vi.fn(), restoreKeys: vi.fn() }));
vi.mock("@/lib/keys/keyStatus", async (original) => ({ ...(await original<object>()), ...keys }));
const session = vi.hoisted(() => ({ startSession: vi.fn(), putOffKeySetup: vi.fn() }));
vi.mock("@/lib/session", () => session);

const { default: EncryptionPage } = await import("./page");
const { choosePositions, wordsMatch } = await import("./useEncryption");

const words = Array.from({ length: 24 }, (_, i) => `word${String.fromCharCode(97 + i)}`);
const signOut = vi.fn(async () => ({ error: null }));

beforeEach(() => {
  backend.reset();
  navigation.reset();
  backend.signIn(fakeUser("u1"));
  Object.assign(backend.client.auth, { signOut });
  signOut.mockClear();
  session.startSession.mockReset();
  session.putOffKeySetup.mockReset();
  keys.prepareSetup.mockReset().mockResolvedValue({ words, fresh: true });
  keys.setupKeys.mockReset().mockResolvedValue(undefined);
  keys.restoreKeys.mockReset().mockResolvedValue(undefined);
});

describe("the three positions", () => {
  it.each([
    ["zeros", () => 0, [1, 2, 3]],
    ["a spread of values", (i: number) => (i * 2654435761) >>> 0, [0, 1, 14]],
  ])("shuffle with %s", (_, value, expected) => {
    expect(choosePositions((v) => v.map((__, i) => value(i)))).toEqual(expected);
  });

  it("are three distinct ascending positions of the 24 words", () => {
    for (let n = 0; n < 20; n++) {
      const p = choosePositions();
      expect(new Set(p).size).toBe(3);
      expect([...p].sort((a, b) => a - b)).toEqual(p);
      expect(p.every((i) => i >= 0 && i < 24)).toBe(true);
    }
  });

  it.each([
    [["  WordB ", "wordc", "Wordd"], true],
    [["wordb", "wordc", "worde"], false],
    [["wordb", "wordc", ""], false],
  ])("typed %j matches: %s", (typed, matches) => {
    expect(wordsMatch(words, [1, 2, 3], typed)).toBe(matches);
  });
});

async function toConfirm() {
  render(<EncryptionPage />);
  fireEvent.click(await screen.findByRole("button", { name: text.createPhrase }));
  expect(await screen.findByText("worda")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: text.writtenDown }));
  await screen.findByText(text.confirmTitle);
  return screen.getAllByRole("textbox").map((input) => Number(input.id.replace("word-", "")));
}

describe("set-up", () => {
  it("keeps the positions and typed words when going back to the phrase and forward again", async () => {
    const positions = await toConfirm();
    fireEvent.change(screen.getByLabelText(text.wordLabel(positions[0])), { target: { value: "typed" } });
    fireEvent.click(screen.getByRole("button", { name: text.showAgain }));
    fireEvent.click(await screen.findByRole("button", { name: text.writtenDown }));
    expect((screen.getByLabelText(text.wordLabel(positions[0])) as HTMLInputElement).value).toBe("typed");
    expect(screen.getAllByRole("textbox").map((input) => Number(input.id.replace("word-", "")))).toEqual(positions);
    expect(keys.prepareSetup).toHaveBeenCalledTimes(1);
  });

  it("refuses wrong words, then saves, and Continue starts the session and goes home", async () => {
    const positions = await toConfirm();
    const confirm = screen.getByRole("button", { name: text.confirm });
    expect((confirm as HTMLButtonElement).disabled).toBe(true);
    for (const p of positions) fireEvent.change(screen.getByLabelText(text.wordLabel(p)), { target: { value: "nope" } });
    fireEvent.click(confirm);
    expect(await screen.findByText(text.mismatch)).toBeTruthy();
    expect(keys.setupKeys).not.toHaveBeenCalled();

    for (const p of positions) fireEvent.change(screen.getByLabelText(text.wordLabel(p)), { target: { value: ` ${words[p].toUpperCase()} ` } });
    fireEvent.click(confirm);
    fireEvent.click(await screen.findByRole("button", { name: text.continue }));
    expect(keys.setupKeys).toHaveBeenCalledWith("u1");
    expect(session.startSession).toHaveBeenCalledWith("u1");
    expect(navigation.router.replace).toHaveBeenCalledWith("/home/", undefined);
  });

  it("lets a new account go on without keys for now, making none", async () => {
    render(<EncryptionPage />);
    expect(await screen.findByText(text.laterNote)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: text.later }));
    expect(session.putOffKeySetup).toHaveBeenCalledWith("u1");
    expect(session.startSession).toHaveBeenCalledWith("u1");
    expect(navigation.router.replace).toHaveBeenCalledWith("/home/", undefined);
    expect(keys.prepareSetup).not.toHaveBeenCalled();
  });

  it("shows a refused phrase with its reason and asks again on Try again", async () => {
    const cancelled = "The new recovery phrase was cancelled. Your encryption key is unchanged.";
    keys.prepareSetup.mockRejectedValueOnce(cancelled);
    render(<EncryptionPage />);
    fireEvent.click(await screen.findByRole("button", { name: text.createPhrase }));
    expect(await screen.findByText(cancelled)).toBeTruthy();
    expect(screen.queryByRole("button", { name: text.writtenDown })).toBeNull();
    expect(screen.queryByLabelText(text.loadingWords)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: text.tryAgain }));
    expect(await screen.findByText("worda")).toBeTruthy();
    expect(screen.queryByText(cancelled)).toBeNull();
    expect(keys.prepareSetup).toHaveBeenCalledTimes(2);
  });

  it("shows a failed save with its reason", async () => {
    keys.setupKeys.mockRejectedValue(new Error("The keyring is locked."));
    const positions = await toConfirm();
    for (const p of positions) fireEvent.change(screen.getByLabelText(text.wordLabel(p)), { target: { value: words[p] } });
    fireEvent.click(screen.getByRole("button", { name: text.confirm }));
    expect(await screen.findByText(text.saveFailed("The keyring is locked."))).toBeTruthy();
  });
});

describe("restore", () => {
  beforeEach(() => navigation.at("/encryption", "mode=restore"));

  it("unlocks by the phone's code", async () => {
    render(<EncryptionPage />);
    fireEvent.click(await screen.findByRole("button", { name: "the code" }));
    expect(await screen.findByText(text.unlockedTitle)).toBeTruthy();
  });

  it("restores from the phrase as typed and shows a refusal", async () => {
    keys.restoreKeys.mockRejectedValueOnce(new Error("That recovery phrase doesn't match this account."));
    render(<EncryptionPage />);
    fireEvent.click(await screen.findByRole("button", { name: text.usePhrase }));
    fireEvent.change(screen.getByLabelText(text.phraseLabel), { target: { value: " Some Words " } });
    fireEvent.click(screen.getByRole("button", { name: text.restore }));
    expect(await screen.findByText("That recovery phrase doesn't match this account.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: text.restore }));
    expect(await screen.findByText(text.unlockedTitle)).toBeTruthy();
    expect(keys.restoreKeys).toHaveBeenLastCalledWith("u1", " Some Words ");
  });

  it("starts over with a new key, and Cancel goes back", async () => {
    render(<EncryptionPage />);
    fireEvent.click(await screen.findByRole("button", { name: text.usePhrase }));
    fireEvent.click(screen.getByRole("button", { name: text.lostPhrase }));
    fireEvent.click(screen.getByRole("button", { name: text.createNewKey }));
    expect(await screen.findByText(text.resetSubtitle)).toBeTruthy();
    await waitFor(() => expect(keys.prepareSetup).toHaveBeenCalledWith("u1", true));
    fireEvent.click(screen.getByRole("button", { name: text.cancel }));
    expect(await screen.findByText(text.codeSubtitle)).toBeTruthy();
  });

  it("signs out on this device only", async () => {
    render(<EncryptionPage />);
    fireEvent.click(await screen.findByRole("button", { name: text.signOut }));
    expect(signOut).toHaveBeenCalledWith({ scope: "local" });
  });
});
