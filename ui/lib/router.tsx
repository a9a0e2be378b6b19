"use client";
// The pages' router and link: site-style links go to the fixed routes, everything else opens in
// the system's browser.
import Link from "next/link";
import {
  usePathname as useFrameworkPathname,
  useRouter as useFrameworkRouter,
  useSearchParams as useFrameworkSearchParams,
} from "next/navigation";
import { forwardRef, useMemo, type AnchorHTMLAttributes, type ComponentProps, type MouseEvent } from "react";
import { pageEvents } from "./events";
import { displayPath, resolveLink } from "./links";
import { invokeNative } from "./native";
import type { LinkTarget } from "./routes";

export { route, siteLink, type Href, type LinkTarget, type Route } from "./routes";

export const refreshEvent = pageEvents.refresh;

export async function openExternal(url: string): Promise<void> {
  try {
    await invokeNative("plugin:opener|open_url", { url });
  } catch {
    window.open(url, "_blank", "noopener");
  }
}

type FrameworkRouter = ReturnType<typeof useFrameworkRouter>;
type NavigateOptions = Parameters<FrameworkRouter["push"]>[1];

// Only existing routes (or links resolved at run time) can be followed.
export interface AppRouter extends Omit<FrameworkRouter, "push" | "replace" | "prefetch"> {
  push(href: LinkTarget, options?: NavigateOptions): void;
  replace(href: LinkTarget, options?: NavigateOptions): void;
  refresh(): void;
  prefetch(href: LinkTarget): void;
}

export function useRouter(): AppRouter {
  const router = useFrameworkRouter();
  return useMemo(() => {
    const go = (how: "push" | "replace") => (href: LinkTarget, options?: NavigateOptions) => {
      const link = resolveLink(href);
      if (link.external) void openExternal(link.url);
      else router[how](link.url, options);
    };
    return {
      ...router,
      push: go("push"),
      replace: go("replace"),
      refresh: () => {
        window.dispatchEvent(new Event(refreshEvent));
        router.refresh();
      },
      prefetch: (href: LinkTarget) => {
        const link = resolveLink(href);
        if (!link.external) router.prefetch(link.url);
      },
    };
  }, [router]);
}

export function usePathname(): string {
  const pathname = useFrameworkPathname();
  const id = useFrameworkSearchParams()?.get("id");
  return displayPath(pathname ?? "/", id);
}

export const useSearchParams = useFrameworkSearchParams;

const frameworkOnly = ["prefetch", "replace", "scroll", "shallow", "passHref", "legacyBehavior", "locale"] as const;

type AppLinkProps = Omit<ComponentProps<typeof Link>, "href"> & { href: LinkTarget };

export const AppLink = forwardRef<HTMLAnchorElement, AppLinkProps>(function AppLink({ href, ...rest }, ref) {
  const link = resolveLink(href);
  if (!link.external) return <Link ref={ref} href={link.url} {...rest} />;

  const anchor: Record<string, unknown> = { ...rest };
  for (const key of frameworkOnly) delete anchor[key];
  const { onClick, ...props } = anchor as AnchorHTMLAttributes<HTMLAnchorElement>;
  const click = (event: MouseEvent<HTMLAnchorElement>) => {
    onClick?.(event);
    if (event.defaultPrevented) return;
    event.preventDefault();
    void openExternal(link.url);
  };
  return <a ref={ref} href={link.url} {...props} onClick={click} />;
});
