import { beforeEach, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { siteOrigin } from "@/lib/settings";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());

const { handleLinks } = await import("./DeepLinkHandler");

const router = { push: vi.fn(), replace: vi.fn() };
const invoke = vi.fn(async () => null);

beforeEach(() => {
  backend.reset();
  router.push.mockClear();
  router.replace.mockClear();
  invoke.mockClear();
  window.__VELMOR_INTERNALS__ = { invoke, listen: vi.fn(), unlisten: vi.fn() };
});

const run = (urls: string[]) => handleLinks(urls, router as never);

it("opens each link's page in turn and brings the window forward", async () => {
  await run(["velmor://share/a%20b", "nonsense", `${siteOrigin}/mixer_99/slug`]);
  expect(router.push.mock.calls).toEqual([["/share/a%20b"], ["/mixer_99"]]);
  expect(invoke.mock.calls.map((c) => (c as unknown[])[0])).toEqual([
    "plugin:window|unminimize", "plugin:window|show", "plugin:window|set_focus",
    "plugin:window|unminimize", "plugin:window|show", "plugin:window|set_focus",
  ]);
});

it.each([
  ["a refusal", "velmor://auth/callback?error=access_denied", "/sign-in?error=oauth_failed&error_description=access_denied", null],
  ["a code", "velmor://auth/callback?code=c1", "/home", null],
  ["a code the backend refuses", "velmor://auth/callback?code=c1", "/sign-in?error=oauth_failed", { message: "invalid grant" }],
])("the sign-in callback with %s", async (_, url, route, failure) => {
  backend.client.auth.exchangeCodeForSession.mockResolvedValue({ data: {}, error: failure });
  await run([url]);
  expect(router.replace).toHaveBeenCalledWith(route);
  expect(invoke).not.toHaveBeenCalled();
});
