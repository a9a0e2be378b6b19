// The analytics page's record: the site's 30-day summary of the user's tracks.
import { site, type AnalyticsOverview } from "@/lib/site";

export interface ShareLinkStats {
  id?: string;
  label: string | null;
  token: string;
  play_count?: number;
  view_count: number;
}

export type AnalyticsRecord = Omit<AnalyticsOverview, "topShares"> & { topShares: ShareLinkStats[] };

export async function loadAnalytics(): Promise<AnalyticsRecord> {
  return (await site.analyticsOverview()) as AnalyticsRecord;
}
