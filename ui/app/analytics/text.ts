import { countText } from "@/components/library/format";
export const text = {
  title: "Analytics",
  period: "Last 30 days",
  loadWhat: "analytics",
  totalPlays: "Total plays",
  listeners: "Unique listeners",
  feedback: "Feedback received",
  tracks: "Tracks played",
  overTime: "Plays over time",
  noPlays: "No plays recorded yet. Share some tracks!",
  noTracks: "None of your tracks was played or commented on in the last 30 days.",
  untitled: "Untitled",
  topShares: "Top share links",
  untitledLink: "Untitled link",
  plays: "plays",
  views: "views",
  listenerCount: (n: number) => `${n} listener${n === 1 ? "" : "s"}`,
  feedbackCount: (n: number) => `${n} feedback`,
  playCount: (n: number) => `${countText(n)} play${n === 1 ? "" : "s"}`,
};

export const shortDay = (date: string) => new Date(date).toLocaleDateString(undefined, { month: "short", day: "numeric" });
export const shortToken = (token: string) => `${token.slice(0, 12)}…`;
// A bar's length as a share of the longest, in percent.
export const barPercent = (plays: number, most: number) => (plays / Math.max(1, most)) * 100;
