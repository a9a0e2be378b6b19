// Search over the library kept on this computer, for when the backend cannot be reached: the own
// tracks and playlists whose words contain the query, as the site's search answers them. Other
// people's profiles live only on the backend.
import { lastKnown } from "../cache";
import type { SearchAnswer, SearchTrack } from "../site";
import type { LibraryTrack } from "./library";
import type { PlaylistsData } from "./playlists";

const most = 50;

const folded = (text: string | null | undefined) => (text ?? "").toLocaleLowerCase().normalize("NFKD").replace(/\p{M}/gu, "");

// Whether every word of the query is found in one of the texts.
export function matches(query: string, texts: readonly (string | null | undefined)[]): boolean {
  const words = folded(query).split(/\s+/).filter(Boolean);
  if (words.length === 0) return false;
  const haystack = texts.map(folded).join("\n");
  return words.every((w) => haystack.includes(w));
}

export function searchIn(query: string, tracks: readonly LibraryTrack[], playlists: PlaylistsData | null): SearchAnswer {
  const found: SearchTrack[] = [];
  for (const t of tracks) {
    if (found.length >= most) break;
    if (!matches(query, [t.title, t.artist, t.album])) continue;
    found.push({
      id: t.id,
      title: t.title,
      artist: t.artist,
      duration: t.duration,
      format: t.format,
      cover_art_path: t.cover_art_path,
      storage_path: t.storage_path,
      encryption_version: t.encryption_version,
      web_storage_path: t.web_storage_path,
    });
  }
  const lists = playlists ? [...playlists.own, ...playlists.shared] : [];
  return {
    tracks: found,
    playlists: lists.filter((p) => matches(query, [p.name])).slice(0, most).map((p) => ({ id: p.id, name: p.name })),
    profiles: [],
  };
}

export async function searchKept(query: string): Promise<SearchAnswer> {
  const [tracks, playlists] = await Promise.all([lastKnown<LibraryTrack[]>("tracks"), lastKnown<PlaylistsData & { userId?: string }>("playlists")]);
  return searchIn(query, tracks ?? [], playlists);
}
