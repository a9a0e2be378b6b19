// Build-time settings. The defaults are the local stand-in's, as the native build passes them.
import standin from "../../dev/backend/settings.json";

export const backendUrl = process.env.NEXT_PUBLIC_BACKEND_URL || `http://127.0.0.1:${standin.backendPort}`;
export const backendAnonKey = process.env.NEXT_PUBLIC_BACKEND_ANON_KEY || standin.anonKey;
export const siteOrigin = (process.env.NEXT_PUBLIC_SITE_ORIGIN || `http://127.0.0.1:${standin.sitePort}`).replace(/\/+$/, "");
export const passkeyRpId = process.env.NEXT_PUBLIC_PASSKEY_RP_ID || "127.0.0.1";
export const supportEmail = process.env.NEXT_PUBLIC_SUPPORT_EMAIL || defaultSupportEmail(siteOrigin);

// Without a configured address: support@ the site's domain. A site on a bare address is the local
// stand-in, whose mail stays on this computer.
export function defaultSupportEmail(origin: string): string {
  const host = new URL(origin).hostname;
  return /^[0-9.]+$/.test(host) || host.startsWith("[") ? "support@localhost" : `support@${host}`;
}

// The site answers under its bare domain and under its www sub-host.
export function siteHostNames(origin = siteOrigin): string[] {
  const host = new URL(origin).hostname;
  const bare = host.startsWith("www.") ? host.slice(4) : host;
  return [bare, `www.${bare}`];
}
