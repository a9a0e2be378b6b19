import type { ReactNode } from "react";
import { AppLink } from "@/lib/router";

const text = { brand: "Velmor", navigation: "Site navigation" };

// The account pages' header: the brand and, on the right, where else to go.
export default function AuthHeader({ children }: { children?: ReactNode }) {
  return (
    <header aria-label={text.navigation} className="sticky top-0 z-30 flex h-14 items-center justify-between px-6">
      <AppLink href="/" className="text-base font-semibold tracking-tight text-white">
        {text.brand}
      </AppLink>
      <div className="flex items-center gap-2 text-sm text-white/60">{children}</div>
    </header>
  );
}
