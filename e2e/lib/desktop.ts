// The program's window and process as the desktop sees them under Xvfb, where no window manager
// runs: its X window, its class, whether it is shown, and a close as a window manager asks for it
// (WM_DELETE_WINDOW; xdotool's own close destroys the window instead).
import { execFile, execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { binary, type RunningApp } from "./app";

const run = promisify(execFile);

const closerSource = `
#include <X11/Xlib.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d || argc < 2) return 1;
  Window w = strtoul(argv[1], NULL, 0);
  XEvent e = {0};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XCloseDisplay(d);
  return 0;
}`;

function closer(): string {
  const program = path.join(tmpdir(), "velmor-e2e-close-window");
  if (!existsSync(program)) {
    writeFileSync(`${program}.c`, closerSource);
    execFileSync("cc", ["-o", program, `${program}.c`, "-lX11"]);
  }
  return program;
}

// The program's own process (not WebKit's), found by its home.
export function programPid(app: RunningApp, program = binary): number | null {
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== program) continue;
      if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${app.home}`)) return Number(pid);
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}

export const alive = (pid: number) => {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
  } catch {
    return false;
  }
};

// The program's main window (GTK's group leader, also of the process, is never shown).
export async function programWindow(app: RunningApp, pid: number): Promise<string | null> {
  const found = await run("xdotool", ["search", "--pid", String(pid)], { env: app.env }).then(
    (r) => r.stdout.split("\n").filter(Boolean),
    () => [] as string[],
  );
  for (const id of found) {
    const props = await run("xprop", ["-id", id, "WM_WINDOW_ROLE"], { env: app.env }).then((r) => r.stdout, () => "");
    if (props.includes('WM_WINDOW_ROLE(STRING) = "main"')) return id;
  }
  return null;
}

export async function windowClass(app: RunningApp, id: string): Promise<string> {
  return (await run("xprop", ["-id", id, "WM_CLASS"], { env: app.env })).stdout.trim();
}

export async function windowShown(app: RunningApp, id: string): Promise<boolean> {
  const info = await run("xwininfo", ["-id", id], { env: app.env }).then((r) => r.stdout, () => "");
  return info.includes("Map State: IsViewable");
}

export async function askToClose(app: RunningApp, id: string): Promise<void> {
  await run(closer(), [id], { env: app.env });
}

export async function pressKeys(app: RunningApp, id: string, keys: string): Promise<void> {
  await run("xdotool", ["windowfocus", "--sync", id], { env: app.env }).catch(() => undefined);
  await run("xdotool", ["key", "--clearmodifiers", keys], { env: app.env });
}

export async function placeWindow(app: RunningApp, id: string, x: number, y: number, width: number, height: number) {
  await run("xdotool", ["windowsize", "--sync", id, String(width), String(height)], { env: app.env });
  await run("xdotool", ["windowmove", "--sync", id, String(x), String(y)], { env: app.env });
}

// The window's place and size as X has them.
export async function windowPlace(app: RunningApp, id: string): Promise<{ x: number; y: number; width: number; height: number }> {
  const info = (await run("xwininfo", ["-id", id], { env: app.env })).stdout;
  const number = (label: string) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
  return { x: number("Absolute upper-left X"), y: number("Absolute upper-left Y"), width: number("Width"), height: number("Height") };
}
