// Failures of the shell and of commands arrive as texts, Errors or other values; the pages show
// one Error's message.
export function toError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === "string") return new Error(reason);
  return new Error(String(reason));
}

// The text to show for a failure, or `fallback` when the failure carries none.
export function errorText(reason: unknown, fallback = "Something went wrong. Please try again."): string {
  return toError(reason).message || fallback;
}

// A failure whose message is already written for the user: shown as it stands, never replaced by
// a page's text for unexpected failures.
export class ShownError extends Error {}
