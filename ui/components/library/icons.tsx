// Small line glyphs of the library pages; each is decorative (the button around it carries the label).
import type { ReactNode } from "react";

function Glyph({ children, className = "h-4 w-4", fill = "none" }: { children: ReactNode; className?: string; fill?: string }) {
  return (
    <svg viewBox="0 0 24 24" className={className} fill={fill} stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

type P = { className?: string };

export const PlayGlyph = ({ className }: P) => (
  <Glyph className={className} fill="currentColor">
    <path d="M8 5.5v13l10.5-6.5z" stroke="none" />
  </Glyph>
);
export const LockGlyph = ({ className = "h-3.5 w-3.5" }: P) => (
  <Glyph className={className}>
    <rect x="5" y="11" width="14" height="9" rx="2" />
    <path d="M8 11V8a4 4 0 0 1 8 0v3" />
  </Glyph>
);
export const GlobeGlyph = ({ className = "h-3.5 w-3.5" }: P) => (
  <Glyph className={className}>
    <circle cx="12" cy="12" r="9" />
    <path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18" />
  </Glyph>
);
export const ShareGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <path d="M12 15V4M8 8l4-4 4 4M5 13v6h14v-6" />
  </Glyph>
);
export const DownloadGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <path d="M12 4v11M8 11l4 4 4-4M5 19h14" />
  </Glyph>
);
export const TrashGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3" />
  </Glyph>
);
export const EditGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <path d="M4 20h4L19 9l-4-4L4 16z" />
  </Glyph>
);
export const PlayNextGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <path d="M4 6h11M4 12h11M4 18h7M17 15l4 3-4 3z" />
  </Glyph>
);
export const ListGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <path d="M8 6h12M8 12h12M8 18h12M4 6h.01M4 12h.01M4 18h.01" />
  </Glyph>
);
export const GridGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <rect x="4" y="4" width="7" height="7" rx="1" />
    <rect x="13" y="4" width="7" height="7" rx="1" />
    <rect x="4" y="13" width="7" height="7" rx="1" />
    <rect x="13" y="13" width="7" height="7" rx="1" />
  </Glyph>
);
export const ShuffleGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <path d="M4 7h3l10 10h3M4 17h3l3-3M14 10l3-3h3M18 5l2 2-2 2M18 15l2 2-2 2" />
  </Glyph>
);
export const CheckGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <path d="M5 12.5l4.5 4.5L19 7" />
  </Glyph>
);
export const ListMusicGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <path d="M3 6h11M3 11h11M3 16h6M17 18V7l4-1.5" />
    <circle cx="15" cy="18" r="2" />
  </Glyph>
);

export function Spinner({ className = "h-4 w-4" }: P) {
  return <span aria-hidden="true" className={`inline-block animate-spin rounded-full border-2 border-white/20 border-t-white ${className}`} />;
}

// The two-bar level mark of a track that plays.
export function LevelMark() {
  return (
    <span aria-hidden="true" className="flex h-4 items-end gap-[3px]">
      <span className="w-[3px] animate-pulse bg-white" style={{ height: "100%" }} />
      <span className="w-[3px] animate-pulse bg-white [animation-delay:300ms]" style={{ height: "60%" }} />
    </span>
  );
}
export const KeyGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <circle cx="8" cy="15" r="4" />
    <path d="M11 12l9-9M17 6l3 3M15 8l2 2" />
  </Glyph>
);
export const CheckGlyph2 = ({ className }: P) => (
  <Glyph className={className}>
    <circle cx="12" cy="12" r="9" />
    <path d="M8 12.5l2.5 2.5L16 9.5" />
  </Glyph>
);
export const HeadphonesGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <path d="M4 15v-3a8 8 0 0 1 16 0v3" />
    <rect x="3" y="14" width="4" height="6" rx="1.5" />
    <rect x="17" y="14" width="4" height="6" rx="1.5" />
  </Glyph>
);
export const DiscGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <circle cx="12" cy="12" r="9" />
    <circle cx="12" cy="12" r="2.5" />
  </Glyph>
);
export const EyeGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" />
    <circle cx="12" cy="12" r="3" />
  </Glyph>
);
export const BellGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <path d="M6 16V11a6 6 0 0 1 12 0v5l1.5 2h-15z" />
    <path d="M10 20a2 2 0 0 0 4 0" />
  </Glyph>
);
export const FolderGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
  </Glyph>
);
export const CloseGlyph = ({ className }: P) => (
  <Glyph className={className}>
    <path d="M6 6l12 12M18 6L6 18" />
  </Glyph>
);
