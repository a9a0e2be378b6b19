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

export const refreshEvent = pageEvents.refresh;

export async function openExternal(url: string): Promise<void> {
  try {
    const { invoke } = await import("./shell/core");
    await invoke("plugin:opener|open_url", { url });
  } catch {
    window.open(url, "_blank", "noopener");
  }
}

type FrameworkRouter = ReturnType<typeof useFrameworkRouter>;
type NavigateOptions = Parameters<FrameworkRouter["push"]>[1];

export interface AppRouter extends FrameworkRouter {
  push(href: string, options?: NavigateOptions): void;
  replace(href: string, options?: NavigateOptions): void;
  refresh(): void;
  prefetch(href: string): void;
}

export function useRouter(): AppRouter {
  const router = useFrameworkRouter();
  return useMemo(() => {
    const go = (how: "push" | "replace") => (href: string, options?: NavigateOptions) => {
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
      prefetch: (href: string) => {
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

type AppLinkProps = ComponentProps<typeof Link>;

export const AppLink = forwardRef<HTMLAnchorElement, AppLinkProps>(function AppLink({ href, ...rest }, ref) {
  if (typeof href !== "string") return <Link ref={ref} href={href} {...rest} />;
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
