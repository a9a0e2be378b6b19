import { describe, expect, it } from "vitest";
import { dayText, momentText, monthText } from "./dates";

// Local times, as the pages show them: noon on 17 December 2026.
const now = new Date(2026, 11, 17, 12, 0, 0).getTime();
const at = (...parts: [number, number, number, number?, number?]) => new Date(parts[0], parts[1], parts[2], parts[3] ?? 12, parts[4] ?? 0).getTime();

describe("one way of writing dates", () => {
  it.each([
    ["earlier today", at(2026, 11, 17, 0, 5), "Today"],
    ["late yesterday", at(2026, 11, 16, 23, 59), "Yesterday"],
    ["two days ago", at(2026, 11, 15), "Dec 15"],
    ["tomorrow", at(2026, 11, 18, 8), "Tomorrow"],
    ["later this year", at(2026, 0, 2), "Jan 2"],
    ["last year", at(2025, 11, 17), "Dec 17, 2025"],
    ["next year", at(2027, 2, 3), "Mar 3, 2027"],
  ])("a day %s reads %j", (_, when, shown) => {
    expect(dayText(when, now)).toBe(shown);
    expect(dayText(new Date(when).toISOString(), now)).toBe(shown);
  });

  it.each([
    ["seconds ago", now - 20_000, "Just now"],
    ["a clock a little ahead", now + 30_000, "Just now"],
    ["a minute ago", now - 60_000, "1 min ago"],
    ["59 minutes ago", now - 59 * 60_000, "59 min ago"],
    ["an hour ago", now - 3_600_000, "1 h ago"],
    ["23 hours ago", now - 23 * 3_600_000, "23 h ago"],
    ["a day ago", now - 25 * 3_600_000, "Yesterday"],
    ["a week ago", now - 7 * 86_400_000, "Dec 10"],
  ])("a moment %s reads %j", (_, when, shown) => expect(momentText(new Date(when).toISOString(), now)).toBe(shown));

  // The ages of comments, notifications, shared links and invitations.
  it.each([
    [30_000, "Just now"],
    [59_000, "Just now"],
    [5 * 60_000, "5 min ago"],
    [59 * 60_000, "59 min ago"],
    [2 * 3_600_000 + 1, "2 h ago"],
    [3 * 3_600_000, "3 h ago"],
    [2 * 86_400_000, "Feb 27"],
    [3 * 86_400_000, "Feb 26"],
  ])("an age of %d ms reads %j", (age, shown) => {
    const now = Date.parse("2026-03-01T12:00:00Z");
    expect(momentText(new Date(now - age).toISOString(), now)).toBe(shown);
  });

  it.each([[null], [undefined], [""], ["not a date"]])("nothing for %j", (value) => {
    expect(dayText(value, now)).toBe("");
    expect(momentText(value, now)).toBe("");
  });

  it("names the month and year", () => expect(monthText(at(2025, 2, 3))).toBe("March 2025"));
});
