import type { ReactNode } from "react";

// Loading skeletons start with a placeholder of the header, which the layout's real header replaces.
export default function HideStickyHeader({ children }: { children: ReactNode }) {
  return <div className="[&>div.sticky:first-child]:hidden">{children}</div>;
}
