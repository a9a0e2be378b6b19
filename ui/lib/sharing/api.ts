// Turning a failed site request into the text a sharing view shows.
import { isSiteError } from "../site";

export const messageOf = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));

// The site's own text when it gave one; else the view's fallback, or its text for a request that
// could not be sent.
export function failureText(reason: unknown, fallback: string, offline = fallback): string {
  if (!isSiteError(reason)) return fallback;
  if (reason.status === 0) return offline;
  return reason.serverMessage ?? fallback;
}
