import { describe, expect, it } from "vitest";
import { bugReportMail, confirmsDeletion, crossfadeLabel, dayMs, daysLeft, gainAt, gainLabel, groupSecret, passwordRefusal } from "./rules";

const now = Date.parse("2026-03-01T12:00:00Z");
const ago = (ms: number) => new Date(now - ms).toISOString();

describe("settings rules", () => {
  it.each([
    ["never changed", null, 0],
    ["changed just now", ago(0), 30],
    ["29 days and 1 hour ago", ago(29 * dayMs + 3_600_000), 1],
    ["exactly 30 days ago", ago(30 * dayMs), 0],
    ["long ago", ago(400 * dayMs), 0],
  ])("days left when %s", (_, changedAt, days) => {
    expect(daysLeft(changedAt, now)).toBe(days);
  });

  it.each([
    ["JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP", "JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP"],
    ["ABCDEF", "ABCD EF"],
    ["", ""],
  ])("groups %s", (secret, grouped) => expect(groupSecret(secret)).toBe(grouped));

  it.each([
    ["seven characters", "1234567", "1234567", "short"],
    ["short before mismatch", "1234567", "other", "short"],
    ["a mismatch", "12345678", "12345679", "mismatch"],
    ["a good pair", "12345678", "12345678", null],
  ])("password check: %s", (_, next, again, refusal) => expect(passwordRefusal(next, again)).toBe(refusal));

  it.each([
    [0, "Off"],
    [5, "5s"],
    [12, "12s"],
  ])("crossfade %i reads %s", (secs, label) => expect(crossfadeLabel(secs)).toBe(label));

  it.each([
    ["35 px below the top", 35, 6],
    ["the very top", 0, 12],
    ["above the top", -20, 12],
    ["the very bottom", 140, -12],
    ["1 px above the middle", 69, 0],
    ["1 px below the middle", 71, 0],
    ["a quarter from the bottom", 105, -6],
  ])("a 140 px slider at %s gives %s dB", (_, y, gain) => expect(gainAt(100 + y, 100, 140)).toBe(gain));

  it.each([
    [3, "+3"],
    [0, "0"],
    [-4.5, "-4.5"],
  ])("gain %s reads %s", (gain, label) => expect(gainLabel(gain)).toBe(label));

  it.each([
    ["full answers", { os: "Linux", os_version: "6.1", model: "ThinkPad", arch: "x86_64" }, "OS: Linux 6.1", "Device: ThinkPad (x86_64)"],
    ["no os version", { os: "macOS", os_version: null, model: null, arch: "arm64" }, "OS: macOS", "Device: unknown (arm64)"],
    ["no device answer", null, "OS: Agent/1.0", "Device: unknown (unknown)"],
  ])("bug report with %s", (_, device, osLine, deviceLine) => {
    const mail = bugReportMail("help@example.org", "1.2.3", device, "Agent/1.0");
    const url = new URL(mail);
    expect(url.protocol).toBe("mailto:");
    expect(url.pathname).toBe("help@example.org");
    const subject = decodeURIComponent(/subject=([^&]*)/.exec(mail)![1]!);
    const body = decodeURIComponent(/body=(.*)$/.exec(mail)![1]!);
    expect(subject).toBe("Bug report — Velmor desktop 1.2.3");
    expect(body.split("\n")).toEqual(["What happened?", "", "", "What did you expect?", "", "", "—", "App: Velmor desktop 1.2.3", osLine, deviceLine]);
  });

  it.each([
    ["all three answered", [true, true], "delete", true],
    ["a capital letter", [true, true], "Delete", false],
    ["a space around", [true, true], " delete", false],
    ["a cancelled prompt", [true, true], null, false],
    ["the second refused", [true, false], "delete", false],
    ["the first refused", [false, true], "delete", false],
  ])("deletion with %s", async (_, confirms, typed, goes) => {
    const answers = [...confirms];
    expect(await confirmsDeletion({ confirm: async () => answers.shift()!, prompt: async () => typed })).toBe(goes);
  });
});
