import { render, screen, waitFor, act } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";
import { fakeLoaderModule, loaders } from "@/testing/fakeLoaders";
import { navigation } from "@/testing/fakeRouter";
import type { KeyStatus } from "./keys/keyStatus";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/shell/core", () => ({ invoke: vi.fn(async () => null), inNativeShell: () => false }));
vi.mock("@/lib/data/profiles", () => fakeLoaderModule("@/lib/data/profiles"));
vi.mock("@/lib/data/userKeys", () => fakeLoaderModule("@/lib/data/userKeys"));

const { loadUsername } = await import("@/lib/data/profiles");
const { loadRecoveryKeys } = await import("@/lib/data/userKeys");

const { decide, clearActiveUser, getActiveUser, startSession } = await import("./session");
const { default: AuthGuard } = await import("@/components/AuthGuard");

const start = vi.fn();
const signedOut = vi.fn();

beforeEach(() => {
  backend.reset();
  loaders.reset();
  loaders.answer(loadRecoveryKeys, null);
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
  ["no keys yet, on the sign-in page", { path: "/sign-in", keys: "none", expected: "/home", starts: true }],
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

    const decision = await decide(c.path, { client: backend.client as never, keyStatus, start });
    expect(decision.show ? "show" : decision.goTo).toBe(c.expected);
    expect(start).toHaveBeenCalledTimes(c.starts ? 1 : 0);
    if (c.started) expect(loadUsername).not.toHaveBeenCalled();
  });

  it("ends a started session that lost its sign-in", async () => {
    startSession("u1");
    expect(await decide("/home", { client: backend.client as never, start })).toEqual({ show: false, goTo: "/sign-in" });
    expect(signedOut).toHaveBeenCalledTimes(1);
    expect(getActiveUser()).toBeNull();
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

  it("shows the page once the checks pass, and leaves at sign-out", async () => {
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
