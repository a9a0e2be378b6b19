// Whether this computer holds the user's account key; key set-up, restore and the public-key
// sync of the key row; and the device-link exchange with the phone.
import { getBackendClient } from "../backend";
import { loadPublicKeyRow, saveKeyRow, savePublicKey } from "../data/keys";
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

export async function hasLocalKey(userId: string): Promise<boolean> {
  return (await localKeyId(userId)) !== null;
}

export interface PreparedSetup {
  words: string[];
  fresh: boolean;
}

export async function prepareSetup(userId: string, reset: boolean): Promise<PreparedSetup> {
  return invokeNative("keys_prepare_setup", { userId, reset });
}

export async function setupKeys(userId: string): Promise<void> {
  const result = await invokeNative("keys_commit_setup", { userId });
  await saveKeyRow(getBackendClient(), userId, result);
  await invokeNative("keys_finish_setup", { userId });
}

export const noKeysText = "No encryption keys found for this account.";

export async function restoreKeys(userId: string, phrase: string): Promise<void> {
  const row = await readUserKeys(userId);
  if (!row) throw new Error(noKeysText);
  await invokeNative("keys_restore", {
    userId,
    phrase,
    keyId: row.key_id,
    recoverySalt: row.recovery_salt,
    recoveryWrappedAccountKey: row.recovery_wrapped_account_key,
  });
}

// The key row's public key follows the key this computer holds, but only for the same key id: a
// row of another key belongs to a newer set-up elsewhere and is left alone.
export async function syncPublicKey(userId: string): Promise<void> {
  const local = await invokeNative("keys_public_key", { userId }).catch(() => null);
  if (!local) return;
  const client = getBackendClient();
  const row = await loadPublicKeyRow(client, userId);
  if (!row || row.key_id !== local.key_id || row.public_key === local.public_key) return;
  await savePublicKey(client, userId, local.key_id, local.public_key).catch(() => {});
}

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

export const deviceName = "Linux PC";
export const keyStoreName = "the system keyring";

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
      body: JSON.stringify({ id: begin.request_id, public_key: begin.public_key, device_name: deviceName }),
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
    response = await fetch(`/api/device-link/${encodeURIComponent(ticket.requestId)}?token=${encodeURIComponent(ticket.pollToken)}`);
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
  const wrappedAccountKey = typeof body.wrapped_account_key === "string" ? body.wrapped_account_key : null;
  const keyId = typeof body.key_id === "string" ? body.key_id : null;

  // A QR sign-in first proves whose session it gives; only then is that user's key stored. A
  // session of anyone else is ended again, so the wrong account is never left signed in.
  let signedIn = false;
  if (tokenHash) {
    const { data, error } = await auth.verifyOtp({ token_hash: tokenHash, type: "magiclink" });
    if (error || !data.session) throw new Error(linkText.signInFailed);
    if (data.session.user.id !== userId) {
      await auth.signOut({ scope: "local" }).catch(() => {});
      await cancelDeviceLink();
      throw new Error(linkText.otherAccount);
    }
    signedIn = true;
  } else {
    const { data } = await auth.getSession();
    if (data.session?.user.id !== userId) throw new Error(linkText.otherAccount);
  }

  let keyLinked = false;
  if (wrappedAccountKey && keyId) {
    await invokeNative("keys_link_finish", { userId, requestId: ticket.requestId, keyId, wrappedAccountKey });
    keyLinked = true;
  } else {
    await cancelDeviceLink();
  }
  return { signedIn, keyLinked };
}

export async function cancelDeviceLink(): Promise<void> {
  await invokeNative("keys_link_cancel").catch(() => {});
}
