import { describe, expect, it } from "vitest";
import { greetingLine } from "./useHome";

describe("greeting", () => {
  it.each([
    [11, { display_name: "Mia", username: "mia" }, "Good morning, Mia"],
    [12, { display_name: null, username: "mia" }, "Good afternoon, mia"],
    [17, { display_name: "", username: "" }, "Good afternoon, there"],
    [18, null, "Good evening, there"],
    [0, null, "Good morning, there"],
  ])("at %s o'clock %j is greeted %j", (hour, profile, line) => expect(greetingLine(hour, profile)).toBe(line));
});
