"use client";
import { useEffect, useState } from "react";
import { getBackendClient } from "@/lib/backend";
import { pageEvents } from "@/lib/events";
import { useRouter } from "@/lib/router";
import QrSignIn from "./QrSignIn";
import SignInForm from "./SignInForm";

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
  return <QrSignIn onUseForm={() => setShowForm(true)} />;
}
