// The root document moves on before any script of the pages loads: to home for a user this
// computer holds a sign-in of, to the sign-in page for everyone else. The session guard decides
// the rest on the page it lands on. An inline script of the layout (allowed by its hash), so it
// reads storage itself and stands alone.
import { authStorageKey } from "./data/storedSession";

function moveOn(key: string, place: Pick<Location, "pathname" | "search" | "hash" | "replace">, storage: Pick<Storage, "getItem">) {
  if ((place.pathname !== "/" && place.pathname !== "/index.html") || place.search !== "" || place.hash !== "") return;
  let signedIn = false;
  try {
    const session = JSON.parse(storage.getItem(key) || "null");
    signedIn = !!session && typeof session.refresh_token === "string" && !!session.user && typeof session.user.id === "string";
  } catch {
    signedIn = false;
  }
  place.replace(signedIn ? "/home/" : "/sign-in/");
}

export const startRedirectScript = `(${moveOn.toString()})(${JSON.stringify(authStorageKey)}, location, localStorage);`;
