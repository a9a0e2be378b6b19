// A small stand-in of the backend client for page tests: each call answers what the test set.
import { vi } from "vitest";

type Answer = { data: unknown; error: { message: string; name?: string; status?: number; code?: string } | null };
const ok = (data: unknown): Answer => ({ data, error: null });

export function fakeUser(id = "user-1", factors: { id: string; factor_type: string; status: string }[] = []) {
  return { id, email: `${id}@example.org`, factors };
}

export function fakeBackend() {
  const listeners = new Set<(event: string, session: unknown) => void>();
  const state = {
    session: null as null | { user: ReturnType<typeof fakeUser>; access_token: string },
    aal: { currentLevel: "aal1", nextLevel: "aal1" } as { currentLevel: string; nextLevel: string },
  };
  const auth = {
    getSession: vi.fn(async () => ok({ session: state.session })),
    getUser: vi.fn(async () =>
      state.session ? ok({ user: state.session.user }) : { data: { user: null }, error: { message: "Auth session missing!", name: "AuthSessionMissingError" } },
    ),
    signInWithPassword: vi.fn(async (_: unknown): Promise<Answer> => ok({})),
    signUp: vi.fn(async (_: unknown): Promise<Answer> => ok({})),
    verifyOtp: vi.fn(async (_: unknown): Promise<Answer> => ok({})),
    resend: vi.fn(async (_: unknown): Promise<Answer> => ok({})),
    resetPasswordForEmail: vi.fn(async (_: unknown): Promise<Answer> => ok({})),
    updateUser: vi.fn(async (_: unknown): Promise<Answer> => ok({})),
    signInWithOAuth: vi.fn(async (_: unknown): Promise<Answer> => ok({ url: "https://id.example/authorize" })),
    exchangeCodeForSession: vi.fn(async (_: unknown): Promise<Answer> => ok({})),
    onAuthStateChange: vi.fn((listener: (event: string, session: unknown) => void) => {
      listeners.add(listener);
      return { data: { subscription: { unsubscribe: () => listeners.delete(listener) } } };
    }),
    mfa: {
      getAuthenticatorAssuranceLevel: vi.fn(async () => ok(state.aal)),
      challenge: vi.fn(async (_: unknown): Promise<Answer> => ok({ id: "challenge-1" })),
      verify: vi.fn(async (_: unknown): Promise<Answer> => ok({})),
    },
  };
  return {
    // Tables are read through the loaders of ui/lib/data/, faked by ../testing/fakeLoaders.
    client: { auth },
    state,
    signIn(user = fakeUser()) {
      state.session = { user, access_token: `token-of-${user.id}` };
    },
    signOut() {
      state.session = null;
    },
    emit(event: string, session: unknown = state.session) {
      for (const l of listeners) l(event, session);
    },
    // Between tests: signed out, no listeners, calls forgotten, set answers dropped.
    reset() {
      state.session = null;
      state.aal = { currentLevel: "aal1", nextLevel: "aal1" };
      listeners.clear();
      vi.clearAllMocks();
      for (const f of [auth.signInWithPassword, auth.signUp, auth.verifyOtp, auth.resend, auth.resetPasswordForEmail, auth.updateUser, auth.exchangeCodeForSession, auth.mfa.verify]) {
        f.mockReset().mockImplementation(async () => ok({}));
      }
      auth.signInWithOAuth.mockReset().mockImplementation(async () => ok({ url: "https://id.example/authorize" }));
      auth.mfa.challenge.mockReset().mockImplementation(async () => ok({ id: "challenge-1" }));
    },
  };
}

export type FakeBackend = ReturnType<typeof fakeBackend>;
