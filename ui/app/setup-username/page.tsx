"use client";
import ErrorBox from "@/components/auth/ErrorBox";
import * as look from "@/components/auth/styles";
import { text } from "./text";
import { useSetupUsername, type NameStatus } from "./useSetupUsername";

function Hint({ status, name }: { status: NameStatus; name: string }) {
  if (status === "invalid") return <p className="mt-2 text-xs text-red-400">{text.invalid}</p>;
  if (status === "taken") return <p className="mt-2 text-xs text-red-400">{text.taken}</p>;
  if (status === "available") return <p className="mt-2 text-xs text-green-400">{text.available(name)}</p>;
  return null;
}

function StatusIcon({ status }: { status: NameStatus }) {
  if (status === "checking") return <span data-testid="checking" className="h-4 w-4 animate-spin rounded-full border-2 border-white/20 border-t-white/70" />;
  if (status === "available") return <span className="text-green-400" aria-hidden="true">✓</span>;
  if (status === "taken") return <span className="text-red-400" aria-hidden="true">✕</span>;
  return null;
}

export default function SetupUsernamePage() {
  const page = useSetupUsername();
  return (
    <main className="mx-auto w-full max-w-sm px-6 pb-16 pt-20">
      <p className="text-base font-semibold tracking-tight text-white">{text.brand}</p>
      <h1 className={`${look.title} mt-8`}>{text.title}</h1>
      <p className={look.subtitle}>{text.subtitle}</p>
      <form
        noValidate
        className={`${look.card} mt-8`}
        onSubmit={(e) => {
          e.preventDefault();
          void page.save();
        }}
      >
        <div className="relative flex items-center">
          <span className="pointer-events-none absolute left-3 text-sm text-white/55">@</span>
          <input
            aria-label={text.fieldLabel}
            autoFocus
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="none"
            spellCheck={false}
            placeholder={text.placeholder}
            value={page.name}
            onChange={(e) => page.setName(e.target.value)}
            className={`${look.field} ${look.fieldBorder(page.status === "invalid" || page.status === "taken")} pl-7 pr-9`}
          />
          <span className="absolute right-3 flex items-center">
            <StatusIcon status={page.status} />
          </span>
        </div>
        <Hint status={page.status} name={page.name} />
        <div className="mt-4">
          <ErrorBox message={page.error} />
        </div>
        <button type="submit" disabled={page.status !== "available" || page.saving} className={look.primaryButton}>
          {page.saving ? text.saving : text.save}
        </button>
        <p className="mt-4 text-center text-xs text-white/55">{text.later}</p>
      </form>
    </main>
  );
}
