-- A track reaches only the people its owner chose. Grants, row and file reads follow the owner's
-- shares, approvals on the owner's links, and playlists that pass the track on; a playlist that someone
-- else filled with the track passes nothing on, and a key grant alone opens no file.

-- Who put the track here: a track passes on to the playlist's people only when its owner did.
alter table public.playlist_tracks add column added_by uuid references auth.users on delete set null;

-- Whether a playlist entry passes its track on to the playlist's people: only when the track is the
-- playlist owner's, or its own owner put it there (an editor adding a track of their own).
create function app.passes_on(playlist_owner uuid, added_by uuid, track_owner uuid) returns boolean
language sql immutable as $$
  select track_owner = playlist_owner or track_owner = added_by
$$;

-- Who a track's owner has let have it, one row per way: the owner's own shares (a pending one
-- too: the owner chose the person when adding them), requests the owner approved on the owner's
-- own live links, and the playlists that pass the track on (see app.passes_on) with their owner,
-- their members and those approved on their live link. A playlist that someone else filled with
-- the track passes nothing on, so no one widens a track's readers but its owner. Public pages are
-- not listed here: they are open to everyone (app.user_can_read_track).
create view app.track_consents as
  select s.track_id, t.user_id as owner_id, s.recipient_user_id as user_id
  from track_user_shares s join tracks t on t.id = s.track_id and t.user_id = s.owner_user_id
  where s.status in ('pending', 'accepted')
  union all
  select l.track_id, t.user_id, r.requester_user_id
  from shares l join tracks t on t.id = l.track_id and t.user_id = l.user_id
  join access_requests r on r.share_id = l.id
  where r.status = 'approved' and (l.expires_at is null or l.expires_at > now())
  union all
  select pt.track_id, t.user_id, p.user_id
  from playlist_tracks pt join tracks t on t.id = pt.track_id join playlists p on p.id = pt.playlist_id
  where app.passes_on(p.user_id, pt.added_by, t.user_id)
  union all
  select pt.track_id, t.user_id, c.user_id
  from playlist_tracks pt join tracks t on t.id = pt.track_id join playlists p on p.id = pt.playlist_id
  join playlist_collaborators c on c.playlist_id = p.id
  where app.passes_on(p.user_id, pt.added_by, t.user_id)
  union all
  select pt.track_id, t.user_id, r.requester_user_id
  from playlist_tracks pt join tracks t on t.id = pt.track_id join playlists p on p.id = pt.playlist_id
  join shares l on l.playlist_id = p.id and l.user_id = p.user_id
  join access_requests r on r.share_id = l.id
  where app.passes_on(p.user_id, pt.added_by, t.user_id) and r.status = 'approved' and (l.expires_at is null or l.expires_at > now());

create function app.user_can_read_track(t_id uuid, u_id uuid) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from tracks t where t.id = t_id and (t.user_id = u_id or t.is_public))
      or exists (select 1 from app.track_consents c where c.track_id = t_id and c.user_id = u_id)
      or exists (select 1 from playlist_tracks pt join tracks t on t.id = pt.track_id join playlists p on p.id = pt.playlist_id
                 join profiles o on o.id = p.user_id
                 where pt.track_id = t_id and p.is_public and o.is_public and app.passes_on(p.user_id, pt.added_by, t.user_id))
$$;

create or replace function app.can_read_track(t_id uuid) returns boolean
language sql stable security definer set search_path = public as $$
  select app.user_can_read_track(t_id, auth.uid())
$$;

-- An object of another user opens only through its owner's own row (the row's owner is the object's
-- first folder) and only while the owner lets the caller have that track. A key grant alone opens
-- nothing: once the share behind it is gone, so is the file.
create or replace function app.can_read_track_object(object_name text) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from tracks t
                 where (t.storage_path = object_name or t.web_storage_path = object_name)
                   and t.user_id::text = (storage.foldername(object_name))[1]
                   and app.can_read_track(t.id))
$$;

-- Drops the key grants of these tracks whose recipients the owner no longer lets have them.
create function app.drop_unbacked_grants(t_ids uuid[]) returns void
language sql volatile security definer set search_path = public as $$
  delete from track_key_grants g where g.track_id = any (t_ids) and not app.user_can_read_track(g.track_id, g.recipient_user_id)
$$;
revoke execute on function app.drop_unbacked_grants(uuid[]) from public;

-- The grants the caller's own sealed tracks still owe: one per person the caller lets have the track
-- (app.track_consents) who has a key, unless a grant for that file and key is already there.
create or replace function public.missing_track_key_grants()
returns table (track_id uuid, file_id uuid, recipient_user_id uuid, recipient_key_id uuid, recipient_public_key text)
language sql stable security definer set search_path = public as $$
  select t.id, t.file_id, k.user_id, k.key_id, k.public_key
  from tracks t
  -- Track by track: with the tables never analysed, a join of every consent against the tracks
  -- is planned as if there were one of each.
  cross join lateral (select distinct c.user_id from app.track_consents c where c.track_id = t.id) r
  join user_keys k on k.user_id = r.user_id
  where t.user_id = auth.uid()
    and t.file_id is not null and t.wrapped_file_key is not null
    and k.public_key is not null and k.user_id <> t.user_id
    and not exists (select 1 from track_key_grants g
                    where g.track_id = t.id and g.recipient_user_id = k.user_id
                      and g.recipient_key_id = k.key_id and g.file_id = t.file_id)
  order by t.id, k.user_id
$$;

create or replace function public.get_tracks_shared_with_me()
returns table (share_id uuid, shared_at timestamptz, owner_username text, owner_display_name text, track json)
language sql stable security definer set search_path = public as $$
  select s.id, s.created_at, p.username, p.display_name,
         json_build_object('id', t.id, 'title', t.title, 'artist', t.artist, 'album', t.album,
                           'storage_path', t.storage_path, 'format', t.format, 'duration', t.duration,
                           'cover_art_path', t.cover_art_path, 'encryption_version', t.encryption_version,
                           'web_storage_path', t.web_storage_path)
  from track_user_shares s
  join tracks t on t.id = s.track_id and t.user_id = s.owner_user_id
  left join profiles p on p.id = t.user_id
  where s.recipient_user_id = auth.uid() and s.status = 'accepted'
  order by s.created_at desc
$$;

create or replace function public.get_playlist_tracks(p_playlist_id uuid)
returns table (playlist_track_id uuid, sort_position integer, track_id uuid, track_user_id uuid, title text, artist text,
               album text, year integer, original_filename text, duration double precision, format text,
               bitrate double precision, file_size bigint, storage_path text, cover_art_path text)
language sql stable security definer set search_path = public as $$
  select pt.id, pt.position, t.id, t.user_id, t.title, t.artist, t.album, t.year, t.original_filename, t.duration,
         t.format, t.bitrate, t.file_size, t.storage_path, t.cover_art_path
  from playlist_tracks pt
  join tracks t on t.id = pt.track_id
  join playlists pl on pl.id = pt.playlist_id
  -- A member sees the tracks the playlist passes on, and others' only where they may have them anyway.
  where pt.playlist_id = p_playlist_id and app.can_read_playlist(p_playlist_id)
    and (t.user_id = auth.uid() or app.passes_on(pl.user_id, pt.added_by, t.user_id) or app.can_read_track(t.id))
  order by pt.position, pt.id
$$;

