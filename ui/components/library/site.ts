// The web-site calls of the library pages. Every answer is read as {ok, status, body}; a body that
// is not JSON is null, and a request that cannot be sent answers status 0.
export interface SiteAnswer<T = Record<string, unknown>> {
  ok: boolean;
  status: number;
  body: T | null;
}

const id = encodeURIComponent;

async function call<T = Record<string, unknown>>(method: string, path: string, body?: unknown): Promise<SiteAnswer<T>> {
  let response: Response;
  try {
    response = await fetch(path, {
      method,
      headers: body === undefined ? undefined : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch {
    return { ok: false, status: 0, body: null };
  }
  let parsed: T | null = null;
  try {
    parsed = (await response.json()) as T;
  } catch {
    parsed = null;
  }
  return { ok: response.ok, status: response.status, body: parsed };
}

export function errorOf(answer: SiteAnswer): string | null {
  const error = (answer.body as { error?: unknown } | null)?.error;
  return typeof error === "string" && error ? error : null;
}

export interface PlaylistChoice {
  id: string;
  name: string;
}

export const site = {
  deleteTrack: (trackId: string) => call("DELETE", `/api/tracks/${id(trackId)}`),
  patchTrack: (trackId: string, body: Record<string, unknown>) => call("PATCH", `/api/tracks/${id(trackId)}`, body),
  playlists: () => call<{ playlists?: PlaylistChoice[] }>("GET", "/api/playlists"),
  createPlaylist: (name: string) => call<{ playlist?: PlaylistChoice }>("POST", "/api/playlists", { name }),
  addToPlaylist: (playlistId: string, body: { track_id: string; source_playlist_id?: string }) =>
    call("POST", `/api/playlists/${id(playlistId)}/tracks`, body),
  search: (text: string) => call<SearchAnswer>("GET", `/api/search?q=${encodeURIComponent(text)}`),
  versions: (trackId: string) => call<{ versions?: TrackVersion[] }>("GET", `/api/tracks/${id(trackId)}/versions`),
  addVersion: (trackId: string, body: Record<string, unknown>) => call("POST", `/api/tracks/${id(trackId)}/versions`, body),
  activateVersion: (trackId: string, versionId: string) =>
    call("POST", `/api/tracks/${id(trackId)}/versions/${id(versionId)}/activate`),
  feedback: (trackId: string) => call<{ comments?: FeedbackComment[] }>("GET", `/api/tracks/${id(trackId)}/feedback`),
  deleteFeedback: (trackId: string, commentId: string) =>
    call("DELETE", `/api/tracks/${id(trackId)}/feedback`, { comment_id: commentId }),
  privacy: (column: string, value: boolean) => call("POST", "/api/profile/privacy", { column, value }),
};

// The file bytes of a track, or the failure text the site gave.
export async function downloadTrackFile(trackId: string): Promise<{ blob: Blob } | { error: string | null }> {
  let response: Response;
  try {
    response = await fetch(`/api/tracks/${id(trackId)}/download`);
  } catch {
    return { error: null };
  }
  if (response.ok) return { blob: await response.blob() };
  try {
    const body = (await response.json()) as { error?: unknown };
    return { error: typeof body.error === "string" ? body.error : null };
  } catch {
    return { error: null };
  }
}

export interface SearchAnswer {
  tracks?: SearchTrack[];
  playlists?: PlaylistChoice[];
  profiles?: SearchPerson[];
}

export interface SearchTrack {
  id: string;
  title: string | null;
  artist: string | null;
  storage_path: string;
  encryption_version: number | null;
  web_storage_path: string | null;
  format: string | null;
  duration: number | null;
  cover_art_path: string | null;
}

export interface SearchPerson {
  id?: string;
  username: string | null;
  display_name: string | null;
  avatar_path: string | null;
}

export interface TrackVersion {
  id: string;
  version_number: number;
  is_active: boolean;
  format: string | null;
  bitrate: number | null;
  duration: number | null;
  file_size: number | null;
  created_at: string;
}

export interface FeedbackComment {
  id: string;
  commenter_name: string | null;
  timestamp_secs: number | null;
  created_at: string;
  share_label: string | null;
  share_token: string | null;
  body: string;
}
