// The account rules the sign-up, reset and user-name pages check before asking the backend.
export const userNameRule = /^[a-zA-Z0-9_]{3,20}$/;
const emailRule = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const isEmail = (text: string) => emailRule.test(text);

export type PasswordProblem = "short" | "lower" | "upper" | "digit";

// The first rule a password breaks, or null.
export function passwordProblem(password: string): PasswordProblem | null {
  if (password.length < 8) return "short";
  if (!/[a-z]/.test(password)) return "lower";
  if (!/[A-Z]/.test(password)) return "upper";
  if (!/[0-9]/.test(password)) return "digit";
  return null;
}

// What a user-name field keeps of what was typed.
export const filterUserName = (typed: string) => typed.replace(/[^A-Za-z0-9_]/g, "").slice(0, 20);

// The first verified second factor of each kind.
export interface Factor {
  id: string;
  factor_type: string;
  status: string;
}

export const needsSecondFactor = (factors: readonly Factor[] | undefined) =>
  (factors ?? []).some((f) => f.status === "verified" && (f.factor_type === "totp" || f.factor_type === "webauthn"));
