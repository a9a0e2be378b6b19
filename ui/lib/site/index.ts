// The web site's API for the pages: `site` sends through the window's fetch (the API bridge adds the
// site origin and the bearer token); `createSiteClient` serves tests and other callers.
import { createSiteClient } from "./client";

export { createSiteClient, type SiteClient } from "./client";
export { SiteError, isSiteError, UNREACHABLE, FAILED, type SiteOptions } from "./request";
export * from "./types";

export const site = createSiteClient();
