import { randomUUID } from 'node:crypto'
import type { Context } from '../context.js'
import type { Tx } from '../db/database.js'
import type { Reply } from '../http.js'
import type { ObjectFile } from './objects.js'
import { isEncrypted, playablePath, siteError } from './common.js'

export interface TrackRow {
  id: string
  user_id: string
  title: string
  artist: string | null
  album: string | null
  year: number | null
  duration: number | null
  bitrate: number | null
  bpm: number | null
  format: string | null
  file_size: string
  storage_path: string
  cover_art_path: string | null
  original_filename: string
  encryption_version: number | null
  key_id: string | null
  file_id: string | null
  wrapped_file_key: string | null
  chunk_size: number | null
  plaintext_size: string | null
  encrypted_size: string | null
  web_storage_path: string | null
  is_public: boolean
  view_count: number
  download_count: number
  source_track_id: string | null
  created_at: Date
}

/** Any track by id: for the system's own reads (links, public pages, copies). */
export async function trackById(tx: Tx, id: string): Promise<TrackRow | undefined> {
  return (await tx.query<TrackRow>(`select * from public.tracks where id = $1`, [id])).rows[0]
}

/** A track the caller may read (their own, or one shared with them), by the backend's own rule; else undefined. */
export async function readableTrack(tx: Tx, id: string): Promise<TrackRow | undefined> {
  return (await tx.query<TrackRow>(`select * from app.readable_track($1)`, [id])).rows[0]
}

export async function trackObject(ctx: Context, tx: Tx, path: string): Promise<ObjectFile> {
  const object = await ctx.objects.read(tx, 'tracks', path)
  if (!object) throw siteError(404, 'The track’s file is gone.')
  return object
}

/** A track's file as a download, named after its title. */
export function fileAnswer(track: TrackRow, object: ObjectFile): Reply {
  const ext = (track.format ?? track.storage_path.split('.').pop() ?? 'mp3').toLowerCase().replace('mpeg', 'mp3')
  const fileName = `${track.title || 'track'}.${ext}`
  const ascii = fileName.replace(/[^\x20-\x7e]/g, '_').replace(/["\\]/g, '_')
  return {
    status: 200,
    headers: {
      'Content-Type': object.contentType,
      ...(object.size === undefined ? {} : { 'Content-Length': String(object.size) }),
      'Content-Disposition': `attachment; filename="${ascii}"; filename*=UTF-8''${encodeURIComponent(fileName)}`,
    },
    body: object.body,
  }
}

/** The caller's own track, else 404: another user's track answers as if it did not exist. */
export async function ownTrack(tx: Tx, id: string, lock = false): Promise<TrackRow> {
  const t = (await tx.query<TrackRow>(`select * from public.tracks where id = $1 and user_id = auth.uid() ${lock ? 'for update' : ''}`, [id])).rows[0]
  if (!t) throw siteError(404, 'Track not found.')
  return t
}

const extension = (path: string) => {
  const last = path.split('/').pop() ?? ''
  const dot = last.lastIndexOf('.')
  const ext = dot >= 0 ? last.slice(dot + 1).toLowerCase() : ''
  return /^[a-z0-9]{1,8}$/.test(ext) ? ext : 'mp3'
}

/**
 * Puts a copy of another user's track into the caller's library: its playable file is copied into the
 * caller's own folder, so the copy never depends on the original's objects. An encrypted track
 * without a web copy cannot be copied: the site never holds its key.
 */
export async function saveTrackCopy(ctx: Context, tx: Tx, userId: string, track: TrackRow): Promise<{ id: string; already_saved: boolean }> {
  if (track.user_id === userId) return { id: track.id, already_saved: true }
  const earlier = (await tx.query<{ id: string }>(`select id from public.tracks where user_id = $1 and source_track_id = $2 limit 1`, [userId, track.id])).rows[0]
  if (earlier) return { id: earlier.id, already_saved: true }
  const source = playablePath(track)
  if (!source) throw siteError(403, 'This track is end-to-end encrypted. It opens under Shared with you once the owner’s app shares its key.', 'encrypted')
  const id = randomUUID()
  const path = `${userId}/${id}.${extension(source)}`
  const size = await ctx.objects.copy(tx, 'tracks', source, path)
  if (size === null) throw siteError(404, 'The track’s file is gone.')
  const format = isEncrypted(track) ? null : track.format
  await tx.query(
    `insert into public.tracks (id, user_id, title, artist, album, year, duration, bitrate, bpm, format, file_size, storage_path,
                                cover_art_path, original_filename, source_track_id)
     values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)`,
    [id, userId, track.title, track.artist, track.album, track.year, track.duration, track.bitrate, track.bpm, format, size, path,
     track.cover_art_path, track.original_filename, track.id],
  )
  return { id, already_saved: false }
}

/**
 * Which tracks of playlist `pl` (aliases of playlists, playlist_tracks and tracks) the playlist passes
 * on to people outside it (link visitors, public pages, saved copies): the owner's own, and those
 * their owner put in it (an editor adding a track of their own). A track that someone else only
 * shared with the owner or an editor is theirs to hear, not to hand on.
 */
export function publishedTrack(pl: string, pt: string, t: string): string {
  return `coalesce(app.passes_on(${pl}.user_id, ${pt}.added_by, ${t}.user_id), false)`
}

/** Drops the key grants of these tracks that nothing of their owners' backs any more, once a way in was taken away. */
export async function dropUnbackedGrants(tx: Tx, trackIds: string[]): Promise<void> {
  if (trackIds.length) await tx.query(`select app.drop_unbacked_grants($1::uuid[])`, [trackIds])
}

export async function playlistTrackIds(tx: Tx, playlistId: string): Promise<string[]> {
  return (await tx.query<{ track_id: string }>(`select track_id from public.playlist_tracks where playlist_id = $1`, [playlistId])).rows.map((r) => r.track_id)
}

/** A playlist of the caller's own with the same name, cover and the tracks it passes on; the tracks stay their owners'. */
export async function copyPlaylist(tx: Tx, userId: string, playlistId: string): Promise<string> {
  const copy = (
    await tx.query<{ id: string }>(
      `insert into public.playlists (user_id, name, description, cover_art_path)
       select $1, name, description, cover_art_path from public.playlists where id = $2 returning id`,
      [userId, playlistId],
    )
  ).rows[0]
  if (!copy) throw siteError(404, 'Playlist not found.')
  await tx.query(
    // The copy passes nothing on by itself: its owner hears these tracks only while the owners of the
    // original let them (app.track_consents), so the entries are the saver's, not the tracks' owners'.
    `insert into public.playlist_tracks (playlist_id, track_id, position, added_by)
     select $1, pt.track_id, (row_number() over (order by pt.position, pt.id)) - 1, $3
     from public.playlist_tracks pt join public.playlists pl on pl.id = pt.playlist_id join public.tracks t on t.id = pt.track_id
     where pt.playlist_id = $2 and ${publishedTrack('pl', 'pt', 't')}`,
    [copy.id, playlistId, userId],
  )
  return copy.id
}
