// The program's own dialogs, answered as a user would at the keyboard (xdotool under the test
// display): nothing inside the web view can reach them.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { eventually } from "./app";

const run = promisify(execFile);
const exactly = (title: string) => `^${title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;

// The X window of the visible dialog titled `title`, or "" when none is open.
export async function findDialog(title: string): Promise<string> {
  return run("xdotool", ["search", "--onlyvisible", "--name", exactly(title)]).then(
    (r) => r.stdout.trim().split("\n")[0] ?? "",
    () => "",
  );
}

// Waits for the dialog, then presses Escape ("cancel"), Return as it opened ("enter"), or moves from
// the focused Cancel to the accepting button and presses Return ("accept"); resolves once the dialog
// has closed.
export async function answerDialog(title: string, answer: "accept" | "cancel" | "enter", timeoutMs = 20_000): Promise<void> {
  const found = await eventually(() => findDialog(title), (id) => id !== "", timeoutMs);
  if (found === "") throw new Error(`no dialog "${title}"`);
  await run("xdotool", ["windowfocus", "--sync", found]);
  const keys = { cancel: ["Escape"], enter: ["Return"], accept: ["Tab", "Return"] }[answer];
  await run("xdotool", ["key", "--clearmodifiers", ...keys]);
  const gone = await eventually(() => findDialog(title), (id) => id === "", 5000);
  if (gone !== "") throw new Error(`the dialog "${title}" stayed open`);
}
