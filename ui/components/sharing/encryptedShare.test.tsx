import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { navigation } from "@/testing/fakeRouter";
import { encryptedText as text, webPlaybackText } from "./text";
import { answerQuestions } from "@/testing/questions";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
const grants = vi.hoisted(() => ({ runGrantSync: vi.fn(async () => {}), enableWebPlayback: vi.fn(), disableWebPlayback: vi.fn() }));
vi.mock("@/lib/keys/grantSync", () => grants);

const { default: EncryptedShareHost, openEncryptedShare } = await import("./EncryptedShareHost");
const { default: WebPlaybackMenuItem } = await import("./WebPlaybackMenuItem");

const track = { id: "t1", title: "Demo", storage_path: "u/t1.velm", encryption_version: 1, web_storage_path: null };
const link = { url: "https://site.example/share/abc", allow_download: true, pin: null, expires_at: null, view_count: 1 };

let answer: { share: unknown; people: unknown[] } = { share: null, people: [] };
const sent: { method: string; url: string; body: unknown }[] = [];
const fetchFake = vi.fn(async (url: string, init?: RequestInit) => {
  const method = init?.method ?? "GET";
  sent.push({ method, url, body: init?.body ? JSON.parse(String(init.body)) : undefined });
  if (method === "GET") return new Response(JSON.stringify(answer));
  return new Response("{}");
});
const writes = () => sent.filter((s) => s.method !== "GET");

let questions: ReturnType<typeof answerQuestions>;

beforeEach(() => {
  navigation.reset();
  answer = { share: null, people: [] };
  sent.length = 0;
  window.fetch = fetchFake as typeof fetch;
  questions = answerQuestions(true);
  grants.enableWebPlayback.mockReset();
  grants.disableWebPlayback.mockReset();
});

async function openDialog(shown = track) {
  render(<EncryptedShareHost />);
  act(() => openEncryptedShare(shown));
  await screen.findByText(text.linkTitle, { selector: "h3" });
}

describe("the encrypted share dialog", () => {
  it("refuses a two-digit PIN without sending anything, then creates the link", async () => {
    await openDialog();
    fireEvent.click(screen.getByRole("switch", { name: text.requirePin }));
    fireEvent.change(screen.getByLabelText("PIN"), { target: { value: "12" } });
    fireEvent.click(screen.getByRole("button", { name: text.create }));
    expect(await screen.findByText("PIN must be 4 digits.")).toBeTruthy();
    expect(writes()).toEqual([]);

    fireEvent.change(screen.getByLabelText("PIN"), { target: { value: "1234" } });
    fireEvent.click(screen.getByRole("button", { name: text.create }));
    await waitFor(() => expect(writes()).toEqual([{ method: "POST", url: "/api/tracks/t1/link", body: { allow_download: true, pin: "1234", expires_in: "never" } }]));
  });

  it("keeps Save disabled until a setting differs from the link, and sends no expiry for Keep current", async () => {
    answer = { share: link, people: [] };
    await openDialog();
    const save = screen.getByRole("button", { name: text.save }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.click(screen.getByRole("switch", { name: text.allowDownloads }));
    expect(save.disabled).toBe(false);
    expect(screen.getByText(text.unsaved)).toBeTruthy();
    fireEvent.click(save);
    expect(await screen.findByText(text.saved)).toBeTruthy();
    expect(writes()).toEqual([{ method: "PATCH", url: "/api/tracks/t1/link", body: { allow_download: false, pin: null } }]);
  });

  it("invites by user name without the @, and removes a person only after the answer", async () => {
    answer = { share: null, people: [{ user_id: "u2", username: "bo", display_name: null, avatar_url: null, source: "needs_key" }] };
    await openDialog();
    expect(screen.getByText(text.sources.needs_key)).toBeTruthy();
    fireEvent.change(screen.getByLabelText(text.username), { target: { value: "  @ana " } });
    fireEvent.click(screen.getByRole("button", { name: text.share }));
    expect(await screen.findByText(text.invited("ana"))).toBeTruthy();
    expect(writes()[0]).toEqual({ method: "POST", url: "/api/tracks/t1/people", body: { username: "ana" } });
    expect(grants.runGrantSync).toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: text.remove }));
    await waitFor(() => expect(questions.asked).toEqual([text.removeQuestion("@bo")]));
    await waitFor(() => expect(screen.queryByText("@bo")).toBeNull());
    expect(writes()[1]).toEqual({ method: "DELETE", url: "/api/tracks/t1/people/u2", body: undefined });
  });

  it("does nothing when a confirmation is declined", async () => {
    answer = { share: link, people: [] };
    questions = answerQuestions(false);
    await openDialog();
    fireEvent.click(screen.getByRole("button", { name: text.deleteLink }));
    fireEvent.click(screen.getByRole("switch", { name: text.webPlayback }));
    await waitFor(() => expect(questions.asked).toHaveLength(2));
    expect(writes()).toEqual([]);
    expect(grants.enableWebPlayback).not.toHaveBeenCalled();
  });

  it("closes on Escape", async () => {
    await openDialog();
    fireEvent.keyDown(document.activeElement ?? document, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});

describe("the web playback menu item", () => {
  it("renders nothing for a plain track", () => {
    const { container } = render(<WebPlaybackMenuItem track={{ id: "t", title: "x", storage_path: "u/t.mp3" }} onClose={() => {}} />);
    expect(container.innerHTML).toBe("");
  });

  it("asks, tells what it does, and reports a failure as a notice", async () => {
    const notices: string[] = [];
    const onNotice = (e: Event) => notices.push((e as CustomEvent).detail);
    window.addEventListener("velmor:notice", onNotice);
    grants.enableWebPlayback.mockRejectedValue(new Error("No web copy for this format."));
    const close = vi.fn();
    render(<WebPlaybackMenuItem track={track} onClose={close} />);
    fireEvent.mouseDown(screen.getByRole("menuitem", { name: webPlaybackText.enable }));
    await waitFor(() => expect(notices).toEqual([webPlaybackText.preparing, webPlaybackText.failed("No web copy for this format.")]));
    expect(close).toHaveBeenCalled();
    expect(questions.asked).toEqual([webPlaybackText.enableQuestion("Demo")]);
    window.removeEventListener("velmor:notice", onNotice);
  });
});
