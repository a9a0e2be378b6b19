"use client";
import { useRouter } from "@/lib/router";

const text = {
  failed: (what: string) => `Couldn't load ${what}.`,
  hint: "Check your connection and try again.",
  retry: "Try again",
};

export default function LoadError({ what }: { what: string }) {
  const router = useRouter();
  return (
    <div className="flex flex-col items-center py-20 text-center">
      <p className="text-sm text-white/80">{text.failed(what)}</p>
      <p className="mt-1 text-xs text-white/55">{text.hint}</p>
      <button
        type="button"
        onClick={() => router.refresh()}
        className="mt-4 rounded-full border border-white/20 px-4 py-1.5 text-xs text-white/80 hover:bg-white/10"
      >
        {text.retry}
      </button>
    </div>
  );
}
