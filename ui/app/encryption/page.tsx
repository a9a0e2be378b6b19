"use client";
import { Suspense } from "react";
import { useSearchParams } from "@/lib/router";
import RestoreFlow from "./RestoreFlow";
import SetupFlow from "./SetupFlow";
import { useEncryption } from "./useEncryption";

function Encryption() {
  const page = useEncryption();
  const restore = useSearchParams()?.get("mode") === "restore";
  if (!page.userId) return null;
  return (
    <main className="mx-auto w-full max-w-lg px-6 pb-16 pt-16">
      {restore && !page.reset ? (
        <RestoreFlow userId={page.userId} onStartOver={() => page.setReset(true)} onDone={page.complete} />
      ) : (
        <SetupFlow
          key={String(page.reset)}
          userId={page.userId}
          reset={page.reset}
          onCancelReset={() => page.setReset(false)}
          onDone={page.complete}
          onLater={page.later}
        />
      )}
    </main>
  );
}

export default function EncryptionPage() {
  return (
    <Suspense fallback={null}>
      <Encryption />
    </Suspense>
  );
}
