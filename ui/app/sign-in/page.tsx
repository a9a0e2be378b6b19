"use client";
import { useEffect, useState } from "react";
import * as look from "@/components/auth/styles";
import DeviceLinkQr from "@/components/keys/DeviceLinkQr";
import { getBackendClient } from "@/lib/backend";
import { pageEvents } from "@/lib/events";
import { AppLink, useRouter } from "@/lib/router";
import SignInForm from "./SignInForm";
import { text } from "./text";

export default function SignInPage() {
  const router = useRouter();
  const [showForm, setShowForm] = useState(false);

  useEffect(() => {
    void getBackendClient()
      .auth.getSession()
      .then(({ data }) => data.session && router.replace("/home"));
  }, [router]);

  useEffect(() => {
    const showQr = () => setShowForm(false);
    window.addEventListener(pageEvents.showQrSignIn, showQr);
    return () => window.removeEventListener(pageEvents.showQrSignIn, showQr);
  }, []);

  if (showForm) return <SignInForm />;
  return (
    <main className="mx-auto flex w-full max-w-md flex-col items-center px-6 pb-16 pt-16 text-center">
      <h1 className={look.title}>{text.qrTitle}</h1>
      <p className={look.subtitle}>{text.qrLine}</p>
      <div className="mt-8 w-full">
        <DeviceLinkQr purpose="signIn" variant="hero" onLinked={() => router.replace("/home")} />
      </div>
      <button type="button" onClick={() => setShowForm(true)} className={`${look.quietButton} mt-8`}>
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
