"use client";
// The track menu's switch for the plain web copy of an encrypted track.
import { pageEvents } from "@/lib/events";
import { disableWebPlayback, enableWebPlayback } from "@/lib/keys/grantSync";
import { useRouter } from "@/lib/router";
import { messageOf } from "@/lib/sharing/api";
import { ask } from "@/lib/sharing/confirm";
import { isEncrypted } from "@/lib/trackFacts";
import type { ShareableTrack } from "./shareHost";
import { webPlaybackText as text } from "./text";

const notice = (message: string) => window.dispatchEvent(new CustomEvent(pageEvents.notice, { detail: message }));

export default function WebPlaybackMenuItem({ track, onClose }: { track: ShareableTrack; onClose: () => void }) {
  const router = useRouter();
  if (!isEncrypted(track)) return null;
  const on = Boolean(track.web_storage_path);

  const press = async () => {
    onClose();
    if (!(await ask(on ? text.disableQuestion(track.title) : text.enableQuestion(track.title)))) return;
    notice(on ? text.turningOff : text.preparing);
    try {
      if (on) await disableWebPlayback(track.id);
      else await enableWebPlayback(track.id);
      notice(on ? text.offNotice : text.onNotice);
      router.refresh();
    } catch (reason) {
      notice(text.failed(messageOf(reason)));
    }
  };

  return (
    <button
      type="button"
      role="menuitem"
      tabIndex={-1}
      onMouseDown={() => void press()}
      onClick={(e) => e.detail === 0 && void press()}
      className="block w-full px-3 py-1.5 text-left text-sm text-white/90 outline-none hover:bg-white/10 focus:bg-white/15"
    >
      {on ? text.turnOff : text.enable}
    </button>
  );
}
