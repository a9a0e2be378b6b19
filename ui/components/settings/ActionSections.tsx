"use client";
import { useState } from "react";
import { usePlayer } from "@/components/player/PlayerProvider";
import { getBackendClient } from "@/lib/backend";
import { stopFolderSync } from "@/lib/folder-sync/client";
import { invokeNative } from "@/lib/native";
import { AppLink, openExternal, siteLink, useRouter } from "@/lib/router";
import { clearActiveUser } from "@/lib/session";
import { supportEmail } from "@/lib/settings";
import { site } from "@/lib/site";
import { Card, quietLook } from "./Card";
import DesktopSwitches from "./DesktopSwitches";
import EqualizerEditor from "./EqualizerEditor";
import { bugReportMail, confirmsDeletion, crossfadeLabel, type Asker, type DeviceInfo } from "./rules";
import { ask, askText, askTyped, tell } from "@/components/ask";

const deletionAsker: Asker = {
  confirm: (message) => ask(message, { danger: true, confirmLabel: askText.delete }),
  prompt: (message) => askTyped(message, { danger: true, confirmLabel: askText.delete }),
};

export const actionText = {
  playback: "Playback",
  crossfade: "Crossfade",
  crossfadeSlider: "Crossfade seconds",
  off: "Off",
  most: "12s",
  equalizer: "Equalizer",
  help: "Help & Support",
  helpHint: "Guides on encryption, sharing, account recovery and offline playback.",
  report: "Report a bug",
  signOut: "Sign out",
  signOutHint: "Sign out of your account on this device.",
  signingOut: "Signing out…",
  deleteTitle: "Delete account",
  deleteHint: "Permanently delete your account and all associated data.",
  deleteButton: "Delete account",
  deleting: "Deleting…",
  deleteFailed: "Delete failed. Please try again.",
};

export function PlaybackSection() {
  const player = usePlayer();
  return (
    <Card title={actionText.playback}>
      <div className="flex justify-between text-sm">
        <span className="text-white">{actionText.crossfade}</span>
        <span className="text-white/60">{crossfadeLabel(player.crossfadeSecs)}</span>
      </div>
      <input
        type="range"
        aria-label={actionText.crossfadeSlider}
        min={0}
        max={12}
        step={1}
        value={player.crossfadeSecs}
        onChange={(e) => player.setCrossfade(Number(e.target.value))}
        className="mt-2 w-full"
      />
      <div className="flex justify-between text-[10px] text-white/55">
        <span>{actionText.off}</span>
        <span>{actionText.most}</span>
      </div>
      <p className="mb-2 mt-5 text-sm text-white">{actionText.equalizer}</p>
      <EqualizerEditor preset={player.eqPreset} customBands={player.customBands} onPreset={player.setEQ} onCustomBands={player.setCustomEQ} />
      <DesktopSwitches />
    </Card>
  );
}

export function BugReportButton() {
  const [busy, setBusy] = useState(false);
  const report = async () => {
    setBusy(true);
    try {
      const [version, device] = await Promise.all([
        invokeNative("plugin:app|version").catch(() => "unknown"),
        invokeNative("device_info").catch((): DeviceInfo | null => null),
      ]);
      await openExternal(bugReportMail(supportEmail, version || "unknown", device, navigator.userAgent));
    } finally {
      setBusy(false);
    }
  };
  return (
    <button type="button" className={quietLook} disabled={busy} onClick={() => void report()}>
      {actionText.report}
    </button>
  );
}

export function HelpSection() {
  return (
    <Card title={actionText.help}>
      <p className="mb-3 text-xs text-white/50">{actionText.helpHint}</p>
      <div className="flex gap-2">
        <AppLink href={siteLink("/help")} className={quietLook}>
          {actionText.help}
        </AppLink>
        <BugReportButton />
      </div>
    </Card>
  );
}

export function SignOutSection() {
  const router = useRouter();
  const [busy, setBusy] = useState(false);
  return (
    <Card title={actionText.signOut}>
      <p className="mb-3 text-xs text-white/50">{actionText.signOutHint}</p>
      <button
        type="button"
        className={quietLook}
        disabled={busy}
        onClick={async () => {
          setBusy(true);
          await getBackendClient().auth.signOut({ scope: "local" });
          router.push("/");
        }}
      >
        {busy ? actionText.signingOut : actionText.signOut}
      </button>
    </Card>
  );
}

export function DeleteAccountSection() {
  const router = useRouter();
  const player = usePlayer();
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    if (!(await confirmsDeletion(deletionAsker))) return;
    setBusy(true);
    try {
      await site.deleteAccount();
    } catch {
      setBusy(false);
      void tell(actionText.deleteFailed);
      return;
    }
    // The account is gone: nothing of it may keep running on this device.
    player.audioRef.current?.pause();
    player.loadQueue([]);
    await Promise.resolve(stopFolderSync()).catch(() => {});
    clearActiveUser();
    await getBackendClient().auth.signOut({ scope: "local" }).catch(() => {});
    router.push("/");
  };
  return (
    <Card title={actionText.deleteTitle} danger>
      <p className="mb-3 text-xs text-red-200/70">{actionText.deleteHint}</p>
      <button type="button" className="rounded-full bg-red-600 px-4 py-2 text-sm text-white hover:bg-red-500 disabled:opacity-50" disabled={busy} onClick={() => void remove()}>
        {busy ? actionText.deleting : actionText.deleteButton}
      </button>
    </Card>
  );
}

