// The framework's navigation hooks, as page tests see them.
import { vi } from "vitest";

export const navigation = {
  pathname: "/",
  search: new URLSearchParams(),
  router: { push: vi.fn(), replace: vi.fn(), refresh: vi.fn(), prefetch: vi.fn(), back: vi.fn(), forward: vi.fn() },
  at(pathname: string, search = "") {
    navigation.pathname = pathname;
    navigation.search = new URLSearchParams(search);
  },
  reset() {
    navigation.at("/");
    for (const f of Object.values(navigation.router)) f.mockReset();
  },
};

export const nextNavigationMock = () => ({
  useRouter: () => navigation.router,
  usePathname: () => navigation.pathname,
  useSearchParams: () => navigation.search,
});
