// Records of the profile pages: another user's public profile as the site publishes it.
import { isSiteError, site, type PublicProfile } from "@/lib/site";

export type PublicProfileRecord = PublicProfile | { found: false } | { error: true };

export async function loadPublicProfile(name: string): Promise<PublicProfileRecord> {
  try {
    return await site.getPublicProfile(name);
  } catch (reason) {
    return isSiteError(reason, 404) ? { found: false } : { error: true };
  }
}
