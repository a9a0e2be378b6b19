// Request and answer shapes of the web site's "/api/" endpoints, as the pages send and read them.

export type Id = string;
export type Time = string;

// Account, profile and search ------------------------------------------------------------------

export interface ProfileSave {
  username: string;
  display_name?: string | null;
  bio?: string | null;
}

export interface OwnProfile {
  profile: { username: string | null; display_name: string | null; avatar_path: string | null; created_at: Time } | null;
  stats: { track_count: number; playlist_count: number; play_count: number };
}

export interface RankedTrack {
  id: Id;
  title: string;
  cover_url: string | null;
  play_count: number;
}

export interface RankedPlaylist {
  id: Id;
  name: string;
  cover_url: string | null;
  play_count: number;
}

export interface ProfileStats {
  top_tracks_week: RankedTrack[];
  top_tracks_month: RankedTrack[];
  top_tracks_year: RankedTrack[];
  top_playlists: RankedPlaylist[];
  hours_listened: number;
  featured_track_saves: number;
}

export const PRIVACY_COLUMNS = ["is_public", "show_top_tracks", "show_top_playlists", "show_hours"] as const;
export type PrivacyColumn = (typeof PRIVACY_COLUMNS)[number];

export interface SearchTrack {
  id: Id;
  title: string;
  artist: string | null;
  duration: number | null;
  format: string | null;
  cover_art_path: string | null;
  storage_path: string;
  encryption_version: number | null;
  web_storage_path: string | null;
}

export interface SearchAnswer {
  tracks: SearchTrack[];
  playlists: { id: Id; name: string }[];
  profiles: { id: Id; username: string; display_name: string | null; avatar_path: string | null }[];
}

export interface AnalyticsOverview {
  trackStats: { id: Id; title: string; cover_art_path: string | null; play_count: number; unique_listeners: number; comment_count: number }[];
  topShares: { label: string | null; token: string; view_count: number }[];
  playsByDay: { date: string; plays: number }[];
  totalPlays: number;
  uniqueListeners: number;
  totalComments: number;
}

// Tracks ----------------------------------------------------------------------------------------

export interface TrackEdit {
  title?: string;
  artist?: string | null;
  album?: string | null;
  year?: number | null;
  bpm?: number | null;
  cover_art_path?: string | null;
}

export interface TrackVersion {
  id: Id;
  version_number: number;
  is_active: boolean;
  file_size: number;
  format: string | null;
  duration: number | null;
  bitrate: number | null;
  created_at: Time;
}

export interface NewTrackVersion {
  storage_path: string;
  file_size: number;
  format: string | null;
  duration: number | null;
  bitrate: number | null;
  original_filename: string;
}

export interface FeedbackComment {
  id: Id;
  body: string;
  commenter_name: string | null;
  timestamp_secs: number | null;
  share_label: string | null;
  share_token: string | null;
  created_at: Time;
}

export type ExpiresIn = "24h" | "7d" | "30d";

export interface TrackLinkBody {
  allow_download: boolean;
  pin: string | null;
  /** Only when an expiry is chosen; "never" clears it. */
  expires_in?: ExpiresIn | "never";
}

export interface TrackLinkInfo {
  url: string;
  allow_download: boolean;
  pin: string | null;
  expires_at: Time | null;
  view_count: number;
}

export interface Person {
  user_id: Id;
  username: string | null;
  display_name: string | null;
  avatar_url: string | null;
}

export interface TrackPeople {
  share: TrackLinkInfo | null;
  people: (Person & { source?: string })[];
}

// Playlists -------------------------------------------------------------------------------------

export type PlaylistTracksAdd = { track_id: Id } | { track_ids: Id[] } | { track_id: Id; source_playlist_id: Id };

export interface PlaylistSharing {
  share: { url: string; allow_download: boolean; is_public: boolean; pin: string | null; view_count: number } | null;
  people: (Person & { role: string | null })[];
}

export interface PlaylistLinkBody {
  allow_download: boolean;
  is_public: boolean;
  pin: string | null;
}

export interface OwnerCard {
  username: string | null;
  display_name: string | null;
  avatar_path: string | null;
}

// Share links, access requests and invitations ----------------------------------------------------

interface LinkOptions {
  expires_in: ExpiresIn | null;
  access_code: string | null;
  label: string | null;
  whitelist: string[] | null;
  username_whitelist: string[] | null;
  allow_download: boolean;
  is_private: boolean;
}

export interface ShareLinkOptions extends LinkOptions {
  track_id: Id;
  allow_feedback: boolean;
}

export interface PlaylistShareLinkOptions extends LinkOptions {
  playlist_id: Id;
}

export type PlaylistShareCreate = PlaylistShareLinkOptions | ({ playlist_id: Id } & PlaylistLinkBody);

export interface CreatedShare {
  share_url: string;
  token: string;
  share_id: Id;
}

export interface TrackShareLink {
  id: Id;
  token: string;
  label: string | null;
  expires_at: Time | null;
  allow_download: boolean;
  access_code: string | null;
  view_count: number;
  download_count: number;
}

export interface Invite {
  id: Id;
  email: string;
  opened_at: Time | null;
}

export interface ShareSummary {
  id: Id;
  kind: "track" | "playlist";
  token: string;
  object_id: Id;
  title: string | null;
  label: string | null;
  cover: string | null;
  expires_at: Time | null;
  has_pin: boolean;
  view_count: number;
  play_count: number;
  download_count: number;
  created_at: Time;
  invites: { email: string; opened_at: Time | null }[];
}

export interface SharedTrackView {
  track: { title: string; artist: string | null; cover_art_path: string | null; storage_path?: string };
  is_private: boolean;
  has_pin: boolean;
}

export interface SharedPlaylistView {
  playlist: {
    id: Id;
    name: string;
    cover_art_path: string | null;
    track_count: number;
    owner: { username: string | null; display_name: string | null } | null;
  };
  tracks: { storage_path?: string }[];
  is_private: boolean;
  has_pin: boolean;
}

/** "share" for a track link, "playlist-share" for a playlist link: the first segment of the link's web address. */
export type ShareKind = "share" | "playlist-share";
export type AccessStatus = "pending" | "approved" | "denied";

// Notifications and device linking ----------------------------------------------------------------

export type NotificationType =
  | "track_shared"
  | "access_request"
  | "access_approved"
  | "playlist_shared"
  | "share_opened"
  | "share_downloaded";

export interface NotificationMetadata {
  track_share_id?: Id;
  object_type?: "playlist" | "track";
  share_token?: string;
  playlist_share_token?: string;
  access_request_id?: Id;
  playlist_id?: Id;
  track_id?: Id;
  encrypted?: boolean;
  requester_avatar_url?: string | null;
  [key: string]: unknown;
}

export interface NotificationRecord {
  id: Id;
  user_id: Id;
  type: NotificationType | string;
  title: string;
  body: string | null;
  metadata: NotificationMetadata;
  read: boolean;
  created_at: Time;
}

export interface DeviceLinkRequest {
  id: Id;
  public_key: string;
  device_name: string;
}

export type DeviceLinkPoll =
  | { status: "pending" }
  | { status: "approved"; user_id: Id; key_id?: Id; wrapped_account_key?: string; token_hash?: string };

// Public profiles --------------------------------------------------------------------------------

export interface PublicProfile {
  found: true;
  username: string;
  display_name: string | null;
  bio: string | null;
  avatar_url: string | null;
  // null for a private profile, which answers only its name
  created_at: Time | null;
  is_public: boolean;
  hours_listened: number | null;
  featured_track: {
    id: Id;
    title: string;
    artist: string | null;
    duration: number | null;
    cover_url: string | null;
    play_count: number;
    save_count: number;
  } | null;
  top_tracks: RankedTrack[] | null;
  top_playlists: RankedPlaylist[] | null;
  public_playlists: { id: Id; name: string; cover_url: string | null; track_count: number }[];
}

export interface PublicPlaylistTrack {
  id: Id;
  title: string;
  artist: string | null;
  cover_url: string | null;
  duration: number | null;
}
