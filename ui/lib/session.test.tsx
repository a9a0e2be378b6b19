import { render, screen, waitFor, act } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";
import { fakeLoaderModule, loaders } from "@/testing/fakeLoaders";
import { navigation } from "@/testing/fakeRouter";
import type { KeyStatus } from "./keys/keyStatus";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
const shell = vi.hoisted(() => ({ invoke: vi.fn(async (_command: string): Promise<unknown> => null), inNativeShell: () => false }));
vi.mock("@/lib/shell/core", () => shell);
vi.mock("@/lib/data/profiles", () => fakeLoaderModule("@/lib/data/profiles"));
vi.mock("@/lib/data/userKeys", () => fakeLoaderModule("@/lib/data/userKeys"));

const { loadUsername } = await import("@/lib/data/profiles");
const { loadRecoveryKeys } = await import("@/lib/data/userKeys");

const { decide, clearActiveUser, getActiveUser, knownHere, putOffKeySetup, startSession } = await import("./session");
const { default: AuthGuard } = await import("@/components/AuthGuard");

const start = vi.fn();
const signedOut = vi.fn();

// This computer holds the key of the user's key row.
function keysHere() {
  loaders.answer(loadRecoveryKeys, { key_id: "k1", recovery_salt: "s", recovery_wrapped_account_key: "w" });
  shell.invoke.mockImplementation(async (command) => (command === "keys_local_id" ? "k1" : null));
}

beforeEach(() => {
  backend.reset();
  loaders.reset();
  loaders.answer(loadRecoveryKeys, null);
  shell.invoke.mockImplementation(async () => null);
  localStorage.clear();
  sessionStorage.clear();
  navigation.reset();
  clearActiveUser();
  start.mockClear();
  signedOut.mockClear();
  window.addEventListener("velmor:signed-out", signedOut);
});
afterEach(() => window.removeEventListener("velmor:signed-out", signedOut));

interface Case {
  path: string;
  signedIn?: boolean;
  started?: boolean;
  aal2Pending?: boolean;
  username?: string | null | "read fails";
  keys?: KeyStatus;
  plainChosen?: boolean;
  expected: string;
  starts?: boolean;
}

const cases: [string, Case][] = [
  ["signed out, a library page", { path: "/home", signedIn: false, expected: "/sign-in" }],
  ["signed out, the code page", { path: "/sign-up/check-email", signedIn: false, expected: "show" }],
  ["first decision on the root", { path: "/", expected: "/home", starts: true }],
  ["first decision on a library page", { path: "/tracks", expected: "show", starts: true }],
  ["second factor owed, a library page", { path: "/tracks", aal2Pending: true, expected: "/sign-in/mfa" }],
  ["second factor owed, its own page", { path: "/sign-in/mfa", aal2Pending: true, expected: "show" }],
  ["second factor owed, the user-name page", { path: "/setup-username", aal2Pending: true, expected: "/sign-in/mfa" }],
  ["no user name, a library page", { path: "/playlists", username: null, expected: "/setup-username" }],
  ["empty user name", { path: "/home", username: "", expected: "/setup-username" }],
  ["no user name, the encryption page", { path: "/encryption", username: null, expected: "show" }],
  ["no user name, the second-factor page", { path: "/sign-in/mfa", username: null, expected: "show" }],
  ["the profile cannot be read", { path: "/home", username: "read fails", expected: "show", starts: true }],
  ["the key is elsewhere", { path: "/home", keys: "needsRestore", expected: "/encryption?mode=restore" }],
  ["key status unknown", { path: "/home", keys: "unknown", expected: "show", starts: true }],
  ["no keys yet, on the sign-in page", { path: "/sign-in", keys: "none", expected: "/encryption" }],
  ["no keys yet, where the sign-in form sends the user", { path: "/dashboard", keys: "none", expected: "/encryption" }],
  ["no keys yet, where the code page sends a new account", { path: "/tracks", keys: "none", expected: "/encryption" }],
  ["no keys yet, the encryption page itself", { path: "/encryption", keys: "none", expected: "show" }],
  ["no keys, and unencrypted uploads chosen here", { path: "/sign-in", keys: "none", plainChosen: true, expected: "/home", starts: true }],
  ["started, the sign-in page", { path: "/sign-in", started: true, expected: "/home" }],
  ["started, the second-factor page", { path: "/sign-in/mfa", started: true, expected: "show" }],
  ["started, a library page", { path: "/settings", started: true, expected: "show" }],
];

describe("the session guard's decision", () => {
  it.each(cases)("%s", async (_, c) => {
    const user = fakeUser("u1");
    if (c.signedIn !== false) backend.signIn(user);
    if (c.started) startSession("u1");
    if (c.aal2Pending) backend.state.aal = { currentLevel: "aal1", nextLevel: "aal2" };
    if (c.username === "read fails") loaders.fail(loadUsername, "offline");
    else loaders.answer(loadUsername, c.username === undefined ? "listener" : c.username || null);
    const keyStatus = vi.fn(async () => c.keys ?? "ready");
    const plainChosen = vi.fn(() => c.plainChosen ?? false);

    const decision = await decide(c.path, { client: backend.client as never, keyStatus, plainChosen, start });
    expect(decision.show ? "show" : decision.goTo).toBe(c.expected);
    expect(start).toHaveBeenCalledTimes(c.starts ? 1 : 0);
    if (c.started) expect(loadUsername).not.toHaveBeenCalled();
  });

  it("holds a \"Not now\" of the encryption page for this user through reloads of the window", async () => {
    backend.signIn(fakeUser("u1"));
    loaders.answer(loadUsername, "listener");
    const keyStatus = async () => "none" as const;
    putOffKeySetup("someone-else");
    expect(await decide("/home", { client: backend.client as never, keyStatus, start })).toEqual({ show: false, goTo: "/encryption" });
    putOffKeySetup("u1");
    expect(await decide("/home", { client: backend.client as never, keyStatus, start })).toEqual({ show: true });
    expect(start).toHaveBeenCalledWith("u1");
  });

  it("ends a started session that lost its sign-in", async () => {
    startSession("u1");
    expect(await decide("/home", { client: backend.client as never, start })).toEqual({ show: false, goTo: "/sign-in" });
    expect(signedOut).toHaveBeenCalledTimes(1);
    expect(getActiveUser()).toBeNull();
  });
});

// What this computer holds of the user: home's kept answer (with the profile's name) and the key.
function heldHere(held: { name?: string | null; copy?: "unreadable"; key?: boolean }) {
  shell.invoke.mockImplementation(async (command: string, args?: unknown) => {
    const { key } = (args ?? {}) as { key?: string };
    if (command === "keys_local_id") return held.key ? "k1" : null;
    if (command === "library_cache_read" && key === "home" && held.name !== undefined) {
      const text = held.copy === "unreadable" ? "{not json" : JSON.stringify({ v: 1, at: 1, data: { profile: { username: held.name, display_name: null }, tracks: [], playlists: [] } });
      return new TextEncoder().encode(text).buffer;
    }
    return null;
  });
}

describe("a user this computer knows", () => {
  it.each([
    ["name kept and key here", { name: "listener", key: true }, false, true],
    ["name kept, unencrypted uploads chosen here", { name: "listener" }, true, true],
    ["name kept, no key here", { name: "listener" }, false, false],
    ["no copy", { key: true }, false, false],
    ["a kept profile without a name", { name: null, key: true }, false, false],
    ["an unreadable copy", { name: "listener", copy: "unreadable" as const, key: true }, false, false],
  ])("%s", async (_, held, plain, expected) => {
    heldHere(held);
    expect(await knownHere("u1", () => plain)).toBe(expected);
  });

  it("is let in at once and starts the session once the backend's checks pass", async () => {
    backend.signIn(fakeUser("u1"));
    let answerName: (name: string) => void = () => {};
    loaders.answer(loadUsername, new Promise<string>((resolve) => (answerName = resolve)) as never);
    const decision = await decide("/tracks", { client: backend.client as never, keyStatus: async () => "ready", known: async () => true, start });
    expect(decision.show).toBe(true);
    expect(start).not.toHaveBeenCalled();
    answerName("listener");
    expect(decision.show && (await decision.behind)).toEqual({ show: true });
    expect(start).toHaveBeenCalledWith("u1");
  });

  it.each([
    ["the key moved elsewhere", "needsRestore", "listener", "/encryption?mode=restore"],
    ["the name is gone", "ready", null, "/setup-username"],
  ] as const)("is moved on when the checks behind disagree: %s", async (_, keys, name, goTo) => {
    backend.signIn(fakeUser("u1"));
    loaders.answer(loadUsername, name);
    const decision = await decide("/home", { client: backend.client as never, keyStatus: async () => keys, known: async () => true, start });
    expect(decision.show && (await decision.behind)).toEqual({ show: false, goTo });
    expect(start).not.toHaveBeenCalled();
  });

  it("goes through the checks first where the start leaves for home", async () => {
    backend.signIn(fakeUser("u1"));
    loaders.answer(loadUsername, "listener");
    const decision = await decide("/sign-in", { client: backend.client as never, keyStatus: async () => "none", known: async () => true, start });
    expect(decision).toEqual({ show: false, goTo: "/encryption" });
  });

  it("shows the page before the checks in the guard, and follows them", async () => {
    heldHere({ name: "listener", key: true });
    backend.signIn(fakeUser("u1"));
    let answerName: (name: string | null) => void = () => {};
    loaders.answer(loadUsername, new Promise<string | null>((resolve) => (answerName = resolve)) as never);
    navigation.at("/tracks/");
    render(
      <AuthGuard>
        <p>library</p>
      </AuthGuard>,
    );
    await screen.findByText("library");
    answerName(null);
    await waitFor(() => expect(navigation.router.replace).toHaveBeenCalledWith("/setup-username/", undefined));
  });
});

describe("AuthGuard", () => {
  const page = () => (
    <AuthGuard>
      <p>library</p>
    </AuthGuard>
  );

  it("hides a library page from a signed-out visitor and sends them to sign in", async () => {
    navigation.at("/home/");
    render(page());
    await waitFor(() => expect(navigation.router.replace).toHaveBeenCalledWith("/sign-in/", undefined));
    expect(screen.queryByText("library")).toBeNull();
  });

  it("leads a new account without keys from the library to the encryption page, and lets it go on from there", async () => {
    backend.signIn(fakeUser("u1"));
    loaders.answer(loadUsername, "newcomer");
    navigation.at("/tracks/");
    const { rerender } = render(page());
    await waitFor(() => expect(navigation.router.replace).toHaveBeenCalledWith("/encryption/", undefined));
    expect(screen.queryByText("library")).toBeNull();
    expect(getActiveUser()).toBeNull();

    // "Not now" on that page puts the set-up off, starts the session and goes home.
    putOffKeySetup("u1");
    startSession("u1");
    navigation.at("/home/");
    rerender(page());
    await screen.findByText("library");
  });

  it("lets an account that chose unencrypted uploads on this computer into the library", async () => {
    backend.signIn(fakeUser("u1"));
    loaders.answer(loadUsername, "listener");
    localStorage.setItem("velmor-plain-uploads", JSON.stringify(["u1"]));
    navigation.at("/tracks/");
    render(page());
    await screen.findByText("library");
    expect(getActiveUser()).toBe("u1");
  });

  it("shows the page once the checks pass, and leaves at sign-out", async () => {
    keysHere();
    backend.signIn(fakeUser("u1"));
    loaders.answer(loadUsername, "listener");
    navigation.at("/tracks/");
    render(page());
    await screen.findByText("library");
    expect(getActiveUser()).toBe("u1");

    act(() => backend.emit("SIGNED_OUT", null));
    expect(navigation.router.replace).toHaveBeenCalledWith("/sign-in/", undefined);
    expect(signedOut).toHaveBeenCalledTimes(1);
    expect(getActiveUser()).toBeNull();
  });

  it("starts the new user's session when another user signs in", async () => {
    keysHere();
    backend.signIn(fakeUser("u1"));
    loaders.answer(loadUsername, "listener");
    navigation.at("/tracks/");
    render(page());
    await screen.findByText("library");
    backend.signIn(fakeUser("u2"));
    act(() => backend.emit("SIGNED_IN"));
    expect(getActiveUser()).toBeNull();
    await waitFor(() => expect(getActiveUser()).toBe("u2"));
  });
});
