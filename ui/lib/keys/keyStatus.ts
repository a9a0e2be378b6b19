// Whether this computer holds the user's account key, and the device-link exchange with the
// phone. Key set-up, restore and the public-key sync come with the encryption page.
import { getBackendClient } from "../backend";
import { loadRecoveryKeys, type RecoveryKeys } from "../data/userKeys";
import { invokeNative } from "../native";

export type KeyStatus = "ready" | "needsRestore" | "none" | "unknown";

export type UserKeysRow = RecoveryKeys;

export async function readUserKeys(userId: string): Promise<UserKeysRow | null> {
  return loadRecoveryKeys(getBackendClient(), userId);
}

async function localKeyId(userId: string): Promise<string | null> {
  return invokeNative("keys_local_id", { userId }).catch(() => null);
}

export async function getKeyStatus(userId: string): Promise<KeyStatus> {
  const local = await localKeyId(userId);
  let row: UserKeysRow | null;
  try {
    row = await readUserKeys(userId);
  } catch {
    return local ? "ready" : "unknown";
  }
  if (!row) return "none";
  return local === row.key_id ? "ready" : "needsRestore";
}

// Not built yet: the key row's public key is left as it is.
export async function syncPublicKey(_userId: string): Promise<void> {}

export const linkText = {
  offline: "Check your connection.",
  refused: "Something went wrong.",
  expired: "This code expired.",
  otherAccount: "This code is for a different account.",
  signInFailed: "Couldn't sign in. Try again.",
};

const linkLifetimeMs = 300_000;

export interface DeviceLinkTicket {
  requestId: string;
  qr: string;
  pollToken: string;
  expiresAt: number;
}

export interface DeviceLinkResult {
  signedIn: boolean;
  keyLinked: boolean;
}

export function deviceName(userAgent = navigator.userAgent): string {
  return /windows/i.test(userAgent) ? "Windows PC" : "Mac";
}

async function readJson(response: Response): Promise<Record<string, unknown>> {
  try {
    const body = await response.json();
    return body && typeof body === "object" ? body : {};
  } catch {
    return {};
  }
}

export async function startDeviceLink(now = Date.now): Promise<DeviceLinkTicket> {
  const begin = await invokeNative("keys_link_begin");
  let response: Response;
  try {
    response = await fetch("/api/device-link", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ id: begin.request_id, public_key: begin.public_key, device_name: deviceName() }),
    });
  } catch {
    throw new Error(linkText.offline);
  }
  const body = await readJson(response);
  if (!response.ok) throw new Error(typeof body.error === "string" ? body.error : linkText.refused);
  const siteExpiry = Date.parse(String(body.expires_at));
  const latest = now() + linkLifetimeMs;
  return {
    requestId: begin.request_id,
    qr: begin.qr,
    pollToken: String(body.poll_token),
    expiresAt: Number.isNaN(siteExpiry) ? latest : Math.min(siteExpiry, latest),
  };
}

export async function pollDeviceLink(ticket: DeviceLinkTicket): Promise<DeviceLinkResult | null> {
  let response: Response;
  try {
    response = await fetch(`/api/device-link/${ticket.requestId}?token=${encodeURIComponent(ticket.pollToken)}`);
  } catch {
    return null;
  }
  if (response.status === 404) throw new Error(linkText.expired);
  if (!response.ok) return null;
  let body: Record<string, unknown>;
  try {
    body = await response.json();
  } catch {
    return null;
  }
  if (!body || body.status !== "approved") return null;

  const auth = getBackendClient().auth;
  const userId = String(body.user_id);
  const tokenHash = typeof body.token_hash === "string" ? body.token_hash : null;
  if (!tokenHash) {
    const { data } = await auth.getSession();
    if (data.session?.user.id !== userId) throw new Error(linkText.otherAccount);
  }

  let keyLinked = false;
  if (typeof body.wrapped_account_key === "string" && typeof body.key_id === "string") {
    await invokeNative("keys_link_finish", {
      userId,
      requestId: ticket.requestId,
      keyId: body.key_id,
      wrappedAccountKey: body.wrapped_account_key,
    });
    keyLinked = true;
  } else {
    await invokeNative("keys_link_cancel").catch(() => {});
  }

  let signedIn = false;
  if (tokenHash) {
    const { data, error } = await auth.verifyOtp({ token_hash: tokenHash, type: "magiclink" });
    if (error || !data.session) throw new Error(linkText.signInFailed);
    if (data.session.user.id !== userId) throw new Error(linkText.otherAccount);
    signedIn = true;
  }
  return { signedIn, keyLinked };
}

export async function cancelDeviceLink(): Promise<void> {
  await invokeNative("keys_link_cancel").catch(() => {});
}
