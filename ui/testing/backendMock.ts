// The one fake backend client that `vi.mock("@/lib/backend", ...)` hands to the modules under test.
import { fakeBackend } from "./fakeBackend";

export const backend = fakeBackend();

// Requests go out as sent: the session rules have tests of their own (lib/data/requests.test.ts).
export const backendModule = () => ({
  getBackendClient: () => backend.client,
  authStorageKey: "velmor-desktop-auth",
  underSessionRules: <S>(send: S) => send,
});
