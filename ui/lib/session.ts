// The signed-in user's session: who is active, what a route may show, and the background work
// a started session runs.
import type { SupabaseClient } from "@supabase/supabase-js";
import { isAuthPage } from "./authPages";
import { clearKept, keptUsername } from "./data/localCopy";
import { followOfflinePlaylists } from "./data/offlinePlaylists";
import { loadUsername } from "./data/profiles";
import { debugLog } from "./debug";
import { pageEvents, raise } from "./events";
import type { Href } from "./routes";
import { startFolderSync } from "./folder-sync/client";
import { startGrantSync } from "./keys/grantSync";
import { getKeyStatus, hasLocalKey, syncPublicKey, type KeyStatus } from "./keys/keyStatus";
import { plainUploadsChosen } from "./upload/plainConsent";

const mfaPath = "/sign-in/mfa";

export { isAuthPage };
const isOpenPage = (path: string) => isAuthPage(path) || ["/setup-username", "/encryption"].some((p) => path.startsWith(p));

let activeUser: string | null = null;
let copyCleared = false;

export function getActiveUser(): string | null {
  return activeUser;
}

export function clearActiveUser(): void {
  activeUser = null;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function startSession(userId: string): void {
  activeUser = userId;
  syncPublicKey(userId).catch(() => {});
  startGrantSync();
  startFolderSync(userId).catch((error) => debugLog(`folder sync ${errorText(error)}`));
  followOfflinePlaylists().catch(() => {});
}

// Before a decision, and while it runs, a route shows only for a started session.
export function shownAtOnce(path: string): boolean {
  return activeUser !== null && path !== "/" && !isAuthPage(path);
}

// "Not now" on the encryption page holds until the program ends: session storage lives as long
// as the window, through reloads, and a new start leads the user there again.
const putOffKey = "velmor-key-setup-later";

export function putOffKeySetup(userId: string): void {
  try {
    sessionStorage.setItem(putOffKey, userId);
  } catch {
    // The started session still holds it for this page load.
  }
}

function keySetupPutOff(userId: string): boolean {
  try {
    return sessionStorage.getItem(putOffKey) === userId;
  } catch {
    return false;
  }
}

// A page shown before the backend's checks ran carries them: where they send the user instead, if
// anywhere.
export type Decision = { show: true; behind?: Promise<Decision> } | { show: false; goTo: Href };

const show: Decision = { show: true };
const goTo = (to: Href): Decision => ({ show: false, goTo: to });

export interface GuardServices {
  client: SupabaseClient;
  keyStatus?: (userId: string) => Promise<KeyStatus>;
  plainChosen?: (userId: string) => boolean;
  start?: (userId: string) => void;
  known?: (userId: string) => Promise<boolean>;
}

// A user this computer knows: the local copy holds their name and this computer their key (or
// their choice of unencrypted uploads here). Such a user is let in at once at a start, and the
// backend's checks run behind the page.
export async function knownHere(userId: string, plainChosen: (userId: string) => boolean = plainUploadsChosen): Promise<boolean> {
  const [name, key] = await Promise.all([
    keptUsername(userId),
    plainChosen(userId) ? Promise.resolve(true) : hasLocalKey(userId).catch(() => false),
  ]);
  return name !== null && key;
}

export async function decide(path: string, services: GuardServices): Promise<Decision> {
  const { client, keyStatus = getKeyStatus, plainChosen = plainUploadsChosen, start = startSession } = services;
  const known = services.known ?? ((userId: string) => knownHere(userId, plainChosen));
  const { data } = await client.auth.getSession();
  const session = data.session;
  if (!session) {
    // Nobody is signed in: no copy of anyone's library stays on this computer.
    if (!copyCleared) {
      copyCleared = true;
      void clearKept().catch(() => {});
    }
    if (activeUser !== null) raise(pageEvents.signedOut);
    activeUser = null;
    return isAuthPage(path) ? show : goTo("/sign-in");
  }
  const userId = session.user.id;
  const leaveForHome = path === "/" || isAuthPage(path);
  if (userId === activeUser) return leaveForHome && path !== mfaPath ? goTo("/home") : show;

  const { data: level } = await client.auth.mfa.getAuthenticatorAssuranceLevel();
  if (level?.nextLevel === "aal2" && level.currentLevel !== "aal2") return path === mfaPath ? show : goTo(mfaPath);

  if (isOpenPage(path) && (!isAuthPage(path) || path === mfaPath)) return show;

  // The session starts only once the checks pass: its background work is for a user they let in.
  const checks = () => backendChecks(client, userId, leaveForHome, { keyStatus, plainChosen, start });
  if (!leaveForHome && (await known(userId))) return { show: true, behind: checks() };
  return checks();
}

async function backendChecks(
  client: SupabaseClient,
  userId: string,
  leaveForHome: boolean,
  { keyStatus, plainChosen, start }: Required<Pick<GuardServices, "keyStatus" | "plainChosen" | "start">>,
): Promise<Decision> {
  // A failed read counts as a name being there: only a known missing name sends the user to pick one.
  const username = await loadUsername(client, userId).catch(() => "");
  if (username === null) return goTo("/setup-username");

  const status = await keyStatus(userId);
  debugLog(`key status ${status}`);
  if (status === "needsRestore") return goTo("/encryption?mode=restore");
  // An account with no keys yet is led to set them up, after sign-up and at each start of the
  // program, until the user sets them up or chooses to upload unencrypted on this computer.
  if (status === "none" && !plainChosen(userId) && !keySetupPutOff(userId)) return goTo("/encryption");

  start(userId);
  return leaveForHome ? goTo("/home") : show;
}
