// The pages' client of the web site's API: one function per endpoint.
import { path, SiteTransport, type SiteOptions } from "./request";
import type * as T from "./types";

type Ok = Promise<void>;

function form(field: string, file: Blob, fileName?: string): FormData {
  const data = new FormData();
  if (fileName === undefined) data.append(field, file);
  else data.append(field, file, fileName);
  return data;
}

function shareBase(kind: T.ShareKind, token: string): string {
  return kind === "share" ? path`/api/shares/${token}` : path`/api/playlist-shares/${token}`;
}

export function createSiteClient(options: SiteOptions = {}) {
  const t = new SiteTransport(options);
  return {
    // Account, profile and search
    lookupUsername: (username: string) => t.json<{ email: string }>("/api/username/lookup", { body: { username } }),
    usernameAvailable: (name: string) => t.json<{ available: boolean }>(`/api/username?u=${encodeURIComponent(name)}`),
    saveProfile: (profile: T.ProfileSave): Ok => t.done("/api/profile", { body: { ...profile } }),
    getProfile: () => t.json<T.OwnProfile>("/api/profile", { noStore: true }),
    getProfileStats: () => t.json<T.ProfileStats>("/api/profile/stats", { noStore: true }),
    uploadAvatar: (image: Blob) => t.json<{ avatar_path: string }>("/api/profile/avatar", { body: form("avatar", image, "avatar.jpg") }),
    deleteAvatar: (): Ok => t.done("/api/profile/avatar", { method: "DELETE" }),
    markPasswordChanged: () => t.json<{ password_changed_at: T.Time }>("/api/profile/password-changed-at", { method: "POST" }),
    setPrivacy: <C extends T.PrivacyColumn>(column: C, value: boolean) =>
      t.json<Record<C, boolean>>("/api/profile/privacy", { body: { column, value } }),
    deleteAccount: (): Ok => t.done("/api/settings/delete-account", { method: "DELETE" }),
    search: (query: string) => t.json<T.SearchAnswer>(`/api/search?q=${encodeURIComponent(query.trim())}`),
    analyticsOverview: () => t.json<T.AnalyticsOverview>("/api/analytics/overview"),

    // Tracks
    updateTrack: (id: T.Id, edit: T.TrackEdit): Ok => t.done(path`/api/tracks/${id}`, { method: "PATCH", body: { ...edit } }),
    deleteTrack: (id: T.Id): Ok => t.done(path`/api/tracks/${id}`, { method: "DELETE" }),
    listTrackVersions: (id: T.Id) => t.json<{ versions: T.TrackVersion[] }>(path`/api/tracks/${id}/versions`),
    addTrackVersion: (id: T.Id, version: T.NewTrackVersion): Ok => t.done(path`/api/tracks/${id}/versions`, { body: { ...version } }),
    activateTrackVersion: (id: T.Id, versionId: T.Id): Ok =>
      t.done(path`/api/tracks/${id}/versions/${versionId}/activate`, { method: "POST" }),
    listTrackFeedback: (id: T.Id) => t.json<{ comments: T.FeedbackComment[] }>(path`/api/tracks/${id}/feedback`),
    deleteTrackFeedback: (id: T.Id, commentId: T.Id): Ok =>
      t.done(path`/api/tracks/${id}/feedback`, { method: "DELETE", body: { comment_id: commentId } }),
    /** The file's bytes, with the name the site suggests (Content-Disposition) when it gives one. */
    downloadTrack: async (id: T.Id): Promise<{ data: Blob; fileName: string | null }> => {
      const response = await t.send(path`/api/tracks/${id}/download`);
      return { data: await response.blob(), fileName: dispositionName(response.headers.get("Content-Disposition")) };
    },
    getWaveform: (id: T.Id) => t.json<{ points: number[] }>(path`/api/tracks/${id}/waveform`),
    saveWaveform: (id: T.Id, points: number[]): Ok => t.done(path`/api/tracks/${id}/waveform`, { body: { points } }),
    getTrackLink: (id: T.Id) => t.json<T.TrackPeople>(path`/api/tracks/${id}/link`),
    createTrackLink: (id: T.Id, link: T.TrackLinkBody): Ok => t.done(path`/api/tracks/${id}/link`, { body: { ...link } }),
    updateTrackLink: (id: T.Id, link: T.TrackLinkBody): Ok => t.done(path`/api/tracks/${id}/link`, { method: "PATCH", body: { ...link } }),
    deleteTrackLink: (id: T.Id): Ok => t.done(path`/api/tracks/${id}/link`, { method: "DELETE" }),
    regenerateTrackLink: (id: T.Id): Ok => t.done(path`/api/tracks/${id}/link/regenerate`, { method: "POST" }),
    addTrackPerson: (id: T.Id, username: string): Ok => t.done(path`/api/tracks/${id}/people`, { body: { username } }),
    removeTrackPerson: (id: T.Id, userId: T.Id): Ok => t.done(path`/api/tracks/${id}/people/${userId}`, { method: "DELETE" }),

    // Playlists
    listPlaylists: () => t.json<{ playlists: { id: T.Id; name: string }[] }>("/api/playlists"),
    createPlaylist: (name: string) => t.json<{ playlist: { id: T.Id; name: string; created_at: T.Time } }>("/api/playlists", { body: { name: name.trim() } }),
    renamePlaylist: (id: T.Id, name: string): Ok => t.done(path`/api/playlists/${id}`, { method: "PATCH", body: { name } }),
    /** The owner deletes the playlist; a collaborator leaves it. */
    deletePlaylist: (id: T.Id): Ok => t.done(path`/api/playlists/${id}`, { method: "DELETE" }),
    /** A track already in the playlist fails with status 409, which the pages count as added. */
    addPlaylistTracks: (id: T.Id, add: T.PlaylistTracksAdd): Ok => t.done(path`/api/playlists/${id}/tracks`, { body: { ...add } }),
    movePlaylistTrack: (id: T.Id, trackId: T.Id, newIndex: number): Ok =>
      t.done(path`/api/playlists/${id}/tracks/${trackId}`, { method: "PATCH", body: { newIndex } }),
    removePlaylistTrack: (id: T.Id, trackId: T.Id): Ok => t.done(path`/api/playlists/${id}/tracks/${trackId}`, { method: "DELETE" }),
    savePlaylistTrackToLibrary: (id: T.Id, trackId: T.Id): Ok =>
      t.done(path`/api/playlists/${id}/tracks/${trackId}/save-to-library`, { method: "POST" }),
    uploadPlaylistCover: (id: T.Id, image: Blob) =>
      t.json<{ cover_art_path: string }>(path`/api/playlists/${id}/cover`, { body: form("cover", image) }),
    deletePlaylistCover: (id: T.Id): Ok => t.done(path`/api/playlists/${id}/cover`, { method: "DELETE" }),
    showPlaylistOnProfile: (id: T.Id, show: boolean) =>
      t.json<{ others_cleared: boolean }>(path`/api/playlists/${id}/show-on-profile`, { body: { show_on_profile: show } }),
    savePlaylist: (id: T.Id): Ok => t.done(path`/api/playlists/${id}/save`, { method: "POST" }),
    getPlaylistSharing: (id: T.Id) => t.json<T.PlaylistSharing>(path`/api/playlists/${id}/sharing`),
    updatePlaylistLink: (id: T.Id, link: T.PlaylistLinkBody): Ok =>
      t.done(path`/api/playlists/${id}/link`, { method: "PATCH", body: { ...link } }),
    deletePlaylistLink: (id: T.Id): Ok => t.done(path`/api/playlists/${id}/link`, { method: "DELETE" }),
    regeneratePlaylistLink: (id: T.Id): Ok => t.done(path`/api/playlists/${id}/link/regenerate`, { method: "POST" }),
    addPlaylistCollaborator: (id: T.Id, username: string): Ok =>
      t.done(path`/api/playlists/${id}/collaborators`, { body: { username: username.trim().replace(/^@/, "") } }),
    removePlaylistPerson: (id: T.Id, userId: T.Id): Ok => t.done(path`/api/playlists/${id}/people/${userId}`, { method: "DELETE" }),
    playlistOwners: (ids: T.Id[]) =>
      t.json<{ owners: Record<T.Id, T.OwnerCard> }>(`/api/playlist-owners?ids=${ids.map(encodeURIComponent).join(",")}`),

    // Share links, access requests and invitations
    createShare: (link: T.ShareLinkOptions) => t.json<T.CreatedShare>("/api/shares", { body: { ...link } }),
    /** Status 409 when the playlist already has a link. */
    createPlaylistShare: (link: T.PlaylistShareCreate) => t.json<T.CreatedShare>("/api/playlist-shares", { body: { ...link } }),
    listTrackShares: (trackId: T.Id) => t.json<{ shares: T.TrackShareLink[] }>(`/api/shares?track_id=${encodeURIComponent(trackId)}`),
    listMyShares: () => t.json<{ shares: T.ShareSummary[] }>("/api/shares/mine"),
    deleteShare: (token: string): Ok => t.done(path`/api/shares/${token}`, { method: "DELETE" }),
    getShare: (token: string) => t.json<T.SharedTrackView>(path`/api/shares/${token}`),
    getPlaylistShare: (token: string) => t.json<T.SharedPlaylistView>(path`/api/playlist-shares/${token}`),
    requestAccess: (kind: T.ShareKind, token: string, accessCode?: string) =>
      t.json<{ status: T.AccessStatus }>(`${shareBase(kind, token)}/request-access`, { body: accessCode ? { access_code: accessCode } : {} }),
    accessStatus: (kind: T.ShareKind, token: string) => t.json<{ status: T.AccessStatus }>(`${shareBase(kind, token)}/request-access`),
    /** Fails with status 403 (code "encrypted" for an encrypted track without its key yet) while access is still needed. */
    saveShare: (kind: T.ShareKind, token: string) => t.json<{ playlist_id?: T.Id; track_id?: T.Id }>(`${shareBase(kind, token)}/save`, { body: {} }),
    answerAccessRequest: (kind: T.ShareKind, token: string, answer: { request_id: T.Id; action: "approve" | "deny"; notification_id?: T.Id | null }): Ok =>
      t.done(`${shareBase(kind, token)}/approve-request`, { body: { ...answer } }),
    listInvites: (shareId: T.Id) => t.json<{ invites: T.Invite[] }>(`/api/invites?share_id=${encodeURIComponent(shareId)}`),
    sendInvites: (shareId: T.Id, emails: string[]) =>
      t.json<{ invites: T.Invite[]; emailSent: boolean }>("/api/invites", { body: { share_id: shareId, emails } }),
    answerTrackShare: (shareId: T.Id, action: "accept" | "decline", notificationId?: T.Id | null): Ok =>
      t.done(path`/api/track-shares/${shareId}`, { body: { action, notification_id: notificationId ?? null } }),

    // Notifications and device linking
    listNotifications: () => t.json<{ notifications: T.NotificationRecord[] }>("/api/notifications"),
    /** Marks those notifications read, or every one without ids. */
    markNotificationsRead: (ids?: T.Id[]): Ok => t.done("/api/notifications", ids ? { body: { ids } } : { method: "POST" }),
    registerDeviceLink: (link: T.DeviceLinkRequest) => t.json<{ poll_token: string; expires_at: T.Time }>("/api/device-link", { body: { ...link } }),
    /** Status 404 once the request expired. */
    pollDeviceLink: (id: T.Id, pollToken: string) =>
      t.json<T.DeviceLinkPoll>(`${path`/api/device-link/${id}`}?token=${encodeURIComponent(pollToken)}`),

    // Public profiles
    /** Status 404 when there is no such user. */
    getPublicProfile: (name: string) => t.json<T.PublicProfile>(path`/api/public-profile/${name}`),
    featuredStream: (name: string) => t.json<{ url: string }>(path`/api/public-profile/${name}/featured/stream`),
    /** Status 401 when signed out. */
    saveFeatured: (name: string) => t.json<{ already_saved: boolean }>(path`/api/public-profile/${name}/featured/save`, { method: "POST" }),
    publicPlaylistTracks: (id: T.Id) => t.json<{ tracks: T.PublicPlaylistTrack[] }>(path`/api/public-profile/playlist/${id}`),
    publicPlaylistStream: (id: T.Id, trackId: T.Id) =>
      t.json<{ url: string }>(path`/api/public-profile/playlist/${id}/stream`, { body: { track_id: trackId } }),
    /** Status 401 when signed out. */
    savePublicPlaylist: (id: T.Id): Ok => t.done(path`/api/public-profile/playlist/${id}/save`, { method: "POST" }),
  };
}

export type SiteClient = ReturnType<typeof createSiteClient>;

function dispositionName(header: string | null): string | null {
  if (!header) return null;
  const extended = /filename\*=UTF-8''([^;]+)/i.exec(header);
  if (extended) {
    try {
      return decodeURIComponent(extended[1]!);
    } catch {
      // fall through to the plain name
    }
  }
  return /filename="([^"]*)"/i.exec(header)?.[1] ?? null;
}
