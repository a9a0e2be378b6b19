"use client";
// The device-link code: the phone scans it, approves, and sends the account key (and, for a QR
// sign-in, a one-time sign-in token).
import QRCode from "qrcode";
import { useCallback, useEffect, useRef, useState } from "react";
import {
  cancelDeviceLink,
  pollDeviceLink,
  startDeviceLink,
  type DeviceLinkResult,
  type DeviceLinkTicket,
} from "@/lib/keys/keyStatus";

export const pollEveryMs = 2_000;

const text = {
  imageAlt: "Code to scan with your iPhone",
  newCode: "Show new code",
  expired: "This code expired.",
  creating: "Creating code…",
  expiresIn: (seconds: number) => `Expires in ${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`,
  failedToCreate: (message: string) => `Couldn't create a code. ${message}`,
  heroLine: "Open Velmor on your iPhone → Settings → Encryption → ",
  linkDesktop: "Link desktop app",
  stepOpen: "Open Velmor on your iPhone",
  stepGo: "Go to Settings → Encryption → ",
  stepScanSignIn: "Scan this code to sign in",
  stepScan: "Scan this code",
};

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function remainingSeconds(expiresAt: number, now: number): number {
  return Math.max(0, Math.ceil((expiresAt - now) / 1000));
}

function useDeviceLink(onLinked: (result: DeviceLinkResult) => void) {
  const [ticket, setTicket] = useState<DeviceLinkTicket | null>(null);
  const [image, setImage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [making, setMaking] = useState(false);
  const polling = useRef(false);
  const done = useRef(false);
  const linked = useRef(onLinked);
  linked.current = onLinked;

  const makeCode = useCallback(async () => {
    setError(null);
    setTicket(null);
    setImage(null);
    setMaking(true);
    done.current = false;
    try {
      const next = await startDeviceLink();
      const png = await QRCode.toDataURL(next.qr, {
        errorCorrectionLevel: "M",
        margin: 1,
        width: 480,
        color: { dark: "#000000", light: "#ffffff" },
      });
      setTicket(next);
      setImage(png);
      setNow(Date.now());
    } catch (reason) {
      setError(text.failedToCreate(messageOf(reason)));
    } finally {
      setMaking(false);
    }
  }, []);

  useEffect(() => {
    void makeCode();
    return () => void cancelDeviceLink();
  }, [makeCode]);

  const expired = ticket !== null && now >= ticket.expiresAt;

  useEffect(() => {
    if (!ticket || expired || error) return;
    const timer = setInterval(() => {
      setNow(Date.now());
      if (polling.current || done.current) return;
      polling.current = true;
      pollDeviceLink(ticket)
        .then((result) => {
          if (!result) return;
          done.current = true;
          clearInterval(timer);
          linked.current(result);
        })
        .catch((reason) => {
          clearInterval(timer);
          setError(messageOf(reason));
        })
        .finally(() => {
          polling.current = false;
        });
    }, pollEveryMs);
    return () => clearInterval(timer);
  }, [ticket, expired, error]);

  return { ticket, image, error, now, expired, making, makeCode };
}

interface Props {
  purpose: "unlock" | "signIn";
  onLinked: (result: DeviceLinkResult) => void;
  variant?: "card" | "hero";
}

export default function DeviceLinkQr({ purpose, onLinked, variant = "card" }: Props) {
  const link = useDeviceLink(onLinked);
  const hero = variant === "hero";
  const showImage = link.image !== null && !link.expired && !link.error;
  const status = link.error ?? (link.expired ? text.expired : link.ticket ? text.expiresIn(remainingSeconds(link.ticket.expiresAt, link.now)) : text.creating);

  return (
    <div className="flex flex-col items-center">
      <div className={`relative overflow-hidden rounded-2xl ${showImage ? "bg-white" : "bg-white/[0.06]"} ${hero ? "h-64 w-64" : "h-48 w-48"}`}>
        {showImage ? (
          <img src={link.image!} alt={text.imageAlt} className="h-full w-full" />
        ) : (
          <div className={`h-full w-full ${link.making ? "animate-pulse bg-white/10" : ""}`} />
        )}
        {(link.expired || link.error) && (
          <button
            type="button"
            onClick={() => void link.makeCode()}
            className="absolute inset-0 flex items-center justify-center bg-black/70 text-sm font-medium text-white"
          >
            {text.newCode}
          </button>
        )}
      </div>
      <p className={`mt-3 text-xs ${link.error ? "text-red-300" : "text-white/50"}`}>{status}</p>
      {hero ? (
        <p className="mt-4 text-sm text-white/60">
          {text.heroLine}
          <strong className="font-medium text-white">{text.linkDesktop}</strong>
        </p>
      ) : (
        <ol className="mt-4 list-decimal space-y-1 pl-5 text-left text-sm text-white/60">
          <li>{text.stepOpen}</li>
          <li>
            {text.stepGo}
            <strong className="font-medium text-white">{text.linkDesktop}</strong>
          </li>
          <li>{purpose === "signIn" ? text.stepScanSignIn : text.stepScan}</li>
        </ol>
      )}
    </div>
  );
}
