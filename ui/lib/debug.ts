// Page diagnostics for the native log command, which discards them; failures are ignored.
import { invokeNative } from "./native";

export function debugLog(message: string): void {
  invokeNative("debug_log", { message }).catch(() => {});
}

const fixed = (n: number) => n.toFixed(2);

function describe(value: unknown): string {
  if (value instanceof Error) return value.stack ?? String(value);
  return String(value);
}

// Plays the native side's self-test stream, when it offers one, and logs what the media element saw.
export async function runStreamSelfTest(log = debugLog): Promise<void> {
  let url: unknown;
  try {
    url = await invokeNative("debug_selftest_stream");
  } catch (error) {
    log(`selftest error ${describe(error)}`);
    return;
  }
  if (typeof url !== "string" || url === "") return;
  const audio = new Audio();
  audio.muted = true;
  audio.src = url;
  audio.addEventListener("error", () => log(`selftest FAIL media error ${audio.error?.code} ${audio.error?.message}`));
  audio.addEventListener("loadedmetadata", () => log(`selftest duration ${fixed(audio.duration)}s`));
  try {
    await audio.play();
  } catch (error) {
    log(`selftest FAIL play() ${describe(error)}`);
    return;
  }
  setTimeout(() => {
    log(`selftest ${audio.currentTime > 0.5 ? "OK" : "FAIL"} played ${fixed(audio.currentTime)}s`);
    audio.currentTime = 2.5;
    setTimeout(() => log(`selftest seek → ${fixed(audio.currentTime)}s, ended=${audio.ended}`), 1200);
  }, 1500);
}

// Page errors, unhandled rejections and console errors go to the log; returns the undo.
export function captureErrors(log = debugLog): () => void {
  const onError = (e: ErrorEvent) => log(`error ${e.message} @ ${e.filename}:${e.lineno}`);
  const onRejection = (e: PromiseRejectionEvent) => {
    const reason = e.reason as { stack?: string } | undefined;
    log(`unhandled ${reason?.stack ?? String(e.reason)}`);
  };
  const original = console.error;
  console.error = (...args: unknown[]) => {
    log(`console.error ${args.map(describe).join(" ")}`);
    original.apply(console, args);
  };
  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);
  return () => {
    console.error = original;
    window.removeEventListener("error", onError);
    window.removeEventListener("unhandledrejection", onRejection);
  };
}
