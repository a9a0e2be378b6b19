// The one fake backend client that `vi.mock("@/lib/backend", ...)` hands to the modules under test.
import { fakeBackend } from "./fakeBackend";

export const backend = fakeBackend();

export const backendModule = () => ({ getBackendClient: () => backend.client, authStorageKey: "velmor-desktop-auth" });
