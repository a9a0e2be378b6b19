"use client";
// The sign-in page's first view: the phone scans the code and signs this computer in, bringing the
// account key along.
import * as look from "@/components/auth/styles";
import DeviceLinkQr from "@/components/keys/DeviceLinkQr";
import { AppLink, useRouter } from "@/lib/router";
import { text } from "./text";

export default function QrSignIn({ onUseForm }: { onUseForm: () => void }) {
  const router = useRouter();
  return (
    <main className="mx-auto flex w-full max-w-md flex-col items-center px-6 pb-16 pt-16 text-center">
      <h1 className={look.title}>{text.qrTitle}</h1>
      <p className={look.subtitle}>{text.qrLine}</p>
      <div className="mt-8 w-full">
        <DeviceLinkQr purpose="signIn" variant="hero" onLinked={() => router.replace("/home")} />
      </div>
      <button type="button" onClick={onUseForm} className={`${look.quietButton} mt-8`}>
        {text.useForm}
      </button>
      <p className="mt-4 text-sm text-white/50">
        {text.newHere}{" "}
        <AppLink href="/sign-up" className="font-medium text-white hover:underline">
          {text.createAnAccount}
        </AppLink>
      </p>
    </main>
  );
}
