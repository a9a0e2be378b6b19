// The rules of the share forms: PINs, expiries and the lists of people typed into a text field.
import { dayText } from "@/lib/dates";
export const pinPattern = /^\d{4}$/;

export const pinText = "PIN must be 4 digits.";

// PIN inputs keep digits only, at most four.
export const pinInput = (value: string) => value.replace(/\D/g, "").slice(0, 4);

export function pinProblem(required: boolean, pin: string): string | null {
  return required && !pinPattern.test(pin) ? pinText : null;
}

const pieces = (value: string, separators: RegExp) =>
  value
    .split(separators)
    .map((p) => p.trim().toLowerCase())
    .filter((p) => p !== "");

export function emailList(value: string): string[] | null {
  const list = pieces(value, /[\n,]/);
  return list.length ? list : null;
}

export function usernameList(value: string): string[] | null {
  const list = pieces(value, /[\n,@\s]/).map((p) => p.replace(/^@/, ""));
  return list.length ? list : null;
}

// Invitations go only to pieces that look like addresses.
export const inviteList = (value: string) => pieces(value, /[\n,]/).filter((p) => p.includes("@"));

export const cleanUsername = (value: string) => value.trim().replace(/^@/, "");

export const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;


export const shortDate = (iso: string) => dayText(iso);
