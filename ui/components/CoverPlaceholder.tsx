import { defaultCoverBackground } from "@/lib/theme";

export { defaultCoverBackground };

// Drawn where a track or playlist has no cover image; its colour follows the theme.
export default function CoverPlaceholder({ className = "", playlist = false }: { className?: string; playlist?: boolean }) {
  return (
    <div
      aria-hidden="true"
      className={`flex h-full w-full items-center justify-center rounded-[inherit] ${className}`.trim()}
      style={{ background: `var(--default-cover-bg, ${defaultCoverBackground})`, containerType: "size" }}
    >
      {playlist ? (
        <svg
          viewBox="0 0 24 24"
          className="h-[40%] w-[40%]"
          fill="none"
          stroke="white"
          strokeOpacity={0.4}
          strokeWidth={1.4}
          strokeLinecap="round"
          strokeLinejoin="round"
        >
          <line x1="3" y1="6" x2="14" y2="6" />
          <line x1="3" y1="11" x2="14" y2="11" />
          <line x1="3" y1="16" x2="9" y2="16" />
          <path d="M17 18V7l4-1.5" />
          <circle cx="15" cy="18" r="2" fill="white" fillOpacity={0.4} />
        </svg>
      ) : (
        <span className="leading-none text-white/55" style={{ fontSize: "30cqmin" }}>
          ♪
        </span>
      )}
    </div>
  );
}
