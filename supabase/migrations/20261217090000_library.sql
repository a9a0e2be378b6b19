-- The library: tables, their row-level security keyed on the caller's token (auth.uid()), the remote
-- procedures, the storage buckets and their object rules, and what realtime publishes. Requests run
-- as "anon" or "authenticated" with the token's claims, so Postgres itself decides what each user sees.

create schema app;
create schema site;
grant usage on schema app to anon, authenticated;

-- Library -----------------------------------------------------------------------------------------

create table public.profiles (
  id uuid primary key references auth.users on delete cascade,
  username text,
  display_name text,
  bio text,
  avatar_path text,
  username_changed_at timestamptz,
  password_changed_at timestamptz,
  featured_track_id uuid,
  is_public boolean not null default true,
  show_top_tracks boolean not null default true,
  show_top_playlists boolean not null default true,
  show_hours boolean not null default true,
  created_at timestamptz not null default now()
);
create unique index profiles_username_key on public.profiles (lower(username));

create table public.tracks (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  title text not null,
  artist text,
  album text,
  year integer,
  duration double precision,
  bitrate double precision,
  bpm double precision,
  format text,
  file_size bigint not null,
  storage_path text not null,
  cover_art_path text,
  original_filename text not null,
  content_hash text,
  encryption_version integer,
  key_id uuid,
  file_id uuid,
  wrapped_file_key text,
  chunk_size integer,
  plaintext_size bigint,
  encrypted_size bigint,
  web_storage_path text,
  web_enabled_at timestamptz,
  is_public boolean not null default false,
  view_count integer not null default 0,
  download_count integer not null default 0,
  source_track_id uuid references public.tracks on delete set null,
  created_at timestamptz not null default now(),
  -- What the site's search matches: title, artist and album in lower case, worked out once per change.
  search_text text generated always as (lower(title || ' ' || coalesce(artist, '') || ' ' || coalesce(album, ''))) stored
);
create index tracks_user_id on public.tracks (user_id, created_at desc);
create index tracks_storage_path on public.tracks (storage_path);
create index tracks_web_storage_path on public.tracks (web_storage_path) where web_storage_path is not null;

alter table public.profiles
  add constraint profiles_featured_track_id_fkey foreign key (featured_track_id) references public.tracks on delete set null;

create table public.user_keys (
  user_id uuid primary key references auth.users on delete cascade,
  key_id uuid not null,
  key_version integer not null default 1,
  public_key text,
  recovery_salt text,
  recovery_wrapped_account_key text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table public.track_key_grants (
  id uuid primary key default gen_random_uuid(),
  track_id uuid not null references public.tracks on delete cascade,
  file_id uuid not null,
  recipient_user_id uuid not null references auth.users on delete cascade,
  recipient_key_id uuid not null,
  wrapped_key text not null,
  granter_user_id uuid not null references auth.users on delete cascade,
  created_at timestamptz not null default now(),
  unique (track_id, recipient_user_id)
);

create table public.playlists (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  name text not null,
  description text,
  created_at timestamptz not null default now(),
  cover_art_path text,
  is_public boolean not null default false,
  show_on_profile boolean not null default false
);

create table public.playlist_tracks (
  id uuid primary key default gen_random_uuid(),
  playlist_id uuid not null references public.playlists on delete cascade,
  track_id uuid not null references public.tracks on delete cascade,
  position integer not null,
  created_at timestamptz not null default now()
);

create table public.playlist_collaborators (
  id uuid primary key default gen_random_uuid(),
  playlist_id uuid not null references public.playlists on delete cascade,
  user_id uuid not null references auth.users on delete cascade,
  role text,
  created_at timestamptz not null default now(),
  unique (playlist_id, user_id)
);

create table public.notifications (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  type text not null check (type in ('track_shared', 'access_request', 'access_approved', 'playlist_shared', 'share_opened', 'share_downloaded')),
  title text not null,
  body text,
  metadata jsonb not null default '{}',
  read boolean not null default false,
  created_at timestamptz not null default now()
);

create table public.track_user_shares (
  id uuid primary key default gen_random_uuid(),
  track_id uuid not null references public.tracks on delete cascade,
  owner_user_id uuid not null references auth.users on delete cascade,
  recipient_user_id uuid not null references auth.users on delete cascade,
  status text not null default 'pending' check (status in ('pending', 'accepted', 'declined')),
  created_at timestamptz not null default now(),
  unique (track_id, recipient_user_id)
);

create table public.user_play_events (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  track_id uuid not null references public.tracks on delete cascade,
  created_at timestamptz not null default now(),
  -- The track's owner, kept by a trigger so that an owner's plays are read from one index.
  track_owner_id uuid
);

create index user_play_events_track on public.user_play_events (track_id, created_at);
create index user_play_events_user on public.user_play_events (user_id, created_at);
create index user_play_events_owner on public.user_play_events (track_owner_id, created_at) include (track_id, user_id);

create function app.play_event_owner() returns trigger
language plpgsql security definer set search_path = public as $$
begin
  new.track_owner_id := (select t.user_id from tracks t where t.id = new.track_id);
  return new;
end
$$;
create trigger user_play_events_owner before insert or update of track_id on public.user_play_events
  for each row execute function app.play_event_owner();

-- Earlier and later files of a track; the track row holds the active one.
create table public.track_versions (
  id uuid primary key default gen_random_uuid(),
  track_id uuid not null references public.tracks on delete cascade,
  version_number integer not null,
  is_active boolean not null default false,
  storage_path text not null,
  file_size bigint not null,
  format text,
  duration double precision,
  bitrate double precision,
  original_filename text not null,
  encryption_version integer,
  key_id uuid,
  file_id uuid,
  wrapped_file_key text,
  chunk_size integer,
  plaintext_size bigint,
  encrypted_size bigint,
  created_at timestamptz not null default now(),
  unique (track_id, version_number)
);

-- Share links of tracks and playlists. A track has at most one "track link" (the encrypted track's
-- link that visitors ask access through) besides its ordinary links; a playlist has at most one link.
create table public.shares (
  id uuid primary key default gen_random_uuid(),
  token text not null unique,
  user_id uuid not null references auth.users on delete cascade,
  kind text not null check (kind in ('track', 'playlist')),
  track_id uuid references public.tracks on delete cascade,
  playlist_id uuid references public.playlists on delete cascade,
  is_track_link boolean not null default false,
  label text,
  expires_at timestamptz,
  access_code text check (access_code ~ '^[0-9]{4}$'),
  whitelist text[],
  username_whitelist text[],
  allow_download boolean not null default true,
  allow_feedback boolean not null default false,
  is_private boolean not null default false,
  view_count integer not null default 0,
  play_count integer not null default 0,
  download_count integer not null default 0,
  created_at timestamptz not null default now(),
  check ((kind = 'track') = (track_id is not null) and (kind = 'playlist') = (playlist_id is not null))
);
create index shares_user on public.shares (user_id, created_at desc);
create index shares_track on public.shares (track_id);
create unique index shares_one_track_link on public.shares (track_id) where is_track_link;
create unique index shares_one_playlist_link on public.shares (playlist_id) where kind = 'playlist';

create table public.access_requests (
  id uuid primary key default gen_random_uuid(),
  share_id uuid not null references public.shares on delete cascade,
  requester_user_id uuid not null references auth.users on delete cascade,
  status text not null default 'pending' check (status in ('pending', 'approved', 'denied')),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (share_id, requester_user_id)
);

create table public.share_invites (
  id uuid primary key default gen_random_uuid(),
  share_id uuid not null references public.shares on delete cascade,
  email text not null,
  opened_at timestamptz,
  created_at timestamptz not null default now(),
  unique (share_id, email)
);

-- Comments that visitors of a link leave on a track.
create table public.track_feedback (
  id uuid primary key default gen_random_uuid(),
  track_id uuid not null references public.tracks on delete cascade,
  share_id uuid references public.shares on delete set null,
  body text not null,
  commenter_name text,
  timestamp_secs double precision,
  created_at timestamptz not null default now()
);
create index track_feedback_track on public.track_feedback (track_id, created_at);

create table public.track_waveforms (
  track_id uuid primary key references public.tracks on delete cascade,
  points integer[] not null,
  updated_at timestamptz not null default now()
);

create index notifications_user on public.notifications (user_id, created_at desc);
create index playlists_user on public.playlists (user_id);
create index playlist_tracks_playlist on public.playlist_tracks (playlist_id, position);
create index playlist_tracks_track on public.playlist_tracks (track_id);
create index playlist_collaborators_user on public.playlist_collaborators (user_id);
create index track_user_shares_recipient on public.track_user_shares (recipient_user_id);
create index tracks_source on public.tracks (source_track_id) where source_track_id is not null;

-- Access helpers. Security definer so that policies can look across tables without recursing.

create function app.can_read_playlist(p_id uuid) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from playlists p where p.id = p_id and p.user_id = auth.uid())
      or exists (select 1 from playlist_collaborators c where c.playlist_id = p_id and c.user_id = auth.uid())
$$;

create function app.can_edit_playlist(p_id uuid) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from playlists p where p.id = p_id and p.user_id = auth.uid())
      or exists (select 1 from playlist_collaborators c
                 where c.playlist_id = p_id and c.user_id = auth.uid() and coalesce(c.role, 'editor') = 'editor')
$$;

create function app.can_read_track(t_id uuid) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from tracks t where t.id = t_id and (t.user_id = auth.uid() or t.is_public))
      or exists (select 1 from track_user_shares s
                 where s.track_id = t_id and s.recipient_user_id = auth.uid() and s.status <> 'declined')
      or exists (select 1 from playlist_tracks pt where pt.track_id = t_id and app.can_read_playlist(pt.playlist_id))
$$;

create function app.owns_track(t_id uuid) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from tracks t where t.id = t_id and t.user_id = auth.uid())
$$;

-- An object of another user opens only through its owner's own row (the row's owner is the object's
-- first folder) and only while a share, a grant or a playlist gives the caller that track.
create function app.can_read_track_object(object_name text) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from tracks t
                 where (t.storage_path = object_name or t.web_storage_path = object_name)
                   and t.user_id::text = (storage.foldername(object_name))[1]
                   and (app.can_read_track(t.id)
                        or exists (select 1 from track_key_grants g where g.track_id = t.id and g.recipient_user_id = auth.uid())))
$$;

-- A track row may name objects only under its owner's own first folder.
create function app.own_object_paths(owner uuid, storage_path text, web_storage_path text) returns boolean
language sql immutable as $$
  select (storage.foldername(storage_path))[1] = owner::text
     and (web_storage_path is null or (storage.foldername(web_storage_path))[1] = owner::text)
$$;

-- Times as the site's answers write them (ISO 8601 in UTC with milliseconds), for answers built in SQL.
create function app.iso(t timestamptz) returns text
language sql immutable as $$
  select to_char(t at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
$$;

create function app.can_feature_track(t_id uuid) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from tracks t where t.id = t_id and t.user_id = auth.uid()
                 and ((t.encryption_version is null and t.storage_path not like '%.velm') or t.web_storage_path is not null))
$$;

-- A counter per track owner that moves whenever a figure of their analytics may change, so that the
-- site can keep a computed overview until then.
create table app.owner_activity (owner_id uuid primary key, version bigint not null default 1, plays_reset bigint not null default 0);

-- Every play of an owner's tracks in the order it was stored, so that the site can add new plays to
-- the sums it keeps instead of summing them all again.
create table app.play_log (
  seq bigint generated always as identity primary key,
  owner_id uuid not null,
  event_id uuid not null references public.user_play_events on delete cascade
);
create index play_log_owner on app.play_log (owner_id, seq);

create function app.bump_activity() returns trigger
language plpgsql security definer set search_path = public as $$
begin
  if tg_table_name = 'user_play_events' and tg_op = 'INSERT' then
    insert into app.play_log (owner_id, event_id) select track_owner_id, id from changed where track_owner_id is not null;
    insert into app.owner_activity (owner_id) select distinct track_owner_id from changed where track_owner_id is not null
      on conflict (owner_id) do update set version = app.owner_activity.version + 1;
  elsif tg_table_name = 'user_play_events' then
    insert into app.owner_activity (owner_id) select distinct track_owner_id from changed where track_owner_id is not null
      on conflict (owner_id) do update set version = app.owner_activity.version + 1, plays_reset = app.owner_activity.plays_reset + 1;
  elsif tg_table_name = 'track_feedback' then
    insert into app.owner_activity (owner_id) select distinct t.user_id from changed c join tracks t on t.id = c.track_id
      on conflict (owner_id) do update set version = app.owner_activity.version + 1;
  else
    insert into app.owner_activity (owner_id) select distinct user_id from changed
      on conflict (owner_id) do update set version = app.owner_activity.version + 1;
  end if;
  return null;
end
$$;

create trigger user_play_events_activity after insert on public.user_play_events
  referencing new table as changed for each statement execute function app.bump_activity();
create trigger user_play_events_activity_delete after delete on public.user_play_events
  referencing old table as changed for each statement execute function app.bump_activity();
create trigger user_play_events_activity_update_old after update on public.user_play_events
  referencing old table as changed for each statement execute function app.bump_activity();
create trigger user_play_events_activity_update_new after update on public.user_play_events
  referencing new table as changed for each statement execute function app.bump_activity();
create trigger track_feedback_activity_insert after insert on public.track_feedback
  referencing new table as changed for each statement execute function app.bump_activity();
create trigger track_feedback_activity_delete after delete on public.track_feedback
  referencing old table as changed for each statement execute function app.bump_activity();
create trigger shares_activity_insert after insert on public.shares
  referencing new table as changed for each statement execute function app.bump_activity();
create trigger shares_activity_update after update on public.shares
  referencing new table as changed for each statement execute function app.bump_activity();
create trigger shares_activity_delete after delete on public.shares
  referencing old table as changed for each statement execute function app.bump_activity();
create trigger tracks_activity_update after update on public.tracks
  referencing new table as changed for each statement execute function app.bump_activity();
create trigger tracks_activity_delete after delete on public.tracks
  referencing old table as changed for each statement execute function app.bump_activity();

-- Policies --------------------------------------------------------------------------------------

-- A project gives the API roles every right on the tables of public; they keep only those granted below.
revoke all on all tables in schema public from anon, authenticated;

alter table public.profiles enable row level security;
alter table public.tracks enable row level security;
alter table public.user_keys enable row level security;
alter table public.track_key_grants enable row level security;
alter table public.playlists enable row level security;
alter table public.playlist_tracks enable row level security;
alter table public.playlist_collaborators enable row level security;
alter table public.notifications enable row level security;
alter table public.track_user_shares enable row level security;
alter table public.user_play_events enable row level security;

create policy profiles_own_select on public.profiles for select to authenticated using (id = auth.uid());
create policy profiles_own_update on public.profiles for update to authenticated
  using (id = auth.uid())
  with check (id = auth.uid() and (featured_track_id is null or app.can_feature_track(featured_track_id)));
grant select on public.profiles to authenticated;
grant update (featured_track_id) on public.profiles to authenticated;

create policy tracks_own on public.tracks for all to authenticated
  using (user_id = auth.uid())
  with check (user_id = auth.uid() and app.own_object_paths(user_id, storage_path, web_storage_path)
              and (source_track_id is null or app.can_read_track(source_track_id)));
grant select, delete on public.tracks to authenticated;
grant insert (id, user_id, title, artist, album, year, duration, bitrate, bpm, format, file_size, storage_path,
              cover_art_path, original_filename, content_hash, encryption_version, key_id, file_id, wrapped_file_key,
              chunk_size, plaintext_size, encrypted_size, web_storage_path, web_enabled_at, source_track_id)
  on public.tracks to authenticated;
grant update (title, artist, album, year, duration, bitrate, bpm, format, file_size, storage_path, cover_art_path,
              original_filename, content_hash, encryption_version, key_id, file_id, wrapped_file_key, chunk_size,
              plaintext_size, encrypted_size, web_storage_path, web_enabled_at, source_track_id)
  on public.tracks to authenticated;

create policy user_keys_own on public.user_keys for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
grant select, delete on public.user_keys to authenticated;
grant insert (user_id, key_id, key_version, public_key, recovery_salt, recovery_wrapped_account_key)
  on public.user_keys to authenticated;
grant update (user_id, key_id, key_version, public_key, recovery_salt, recovery_wrapped_account_key)
  on public.user_keys to authenticated;

-- Only a track's owner can unwrap its file key, so only the owner writes its grants.
create policy grants_read on public.track_key_grants for select to authenticated
  using (recipient_user_id = auth.uid() or granter_user_id = auth.uid() or app.owns_track(track_id));
create policy grants_insert on public.track_key_grants for insert to authenticated
  with check (granter_user_id = auth.uid() and app.owns_track(track_id));
create policy grants_update on public.track_key_grants for update to authenticated
  using (app.owns_track(track_id)) with check (granter_user_id = auth.uid() and app.owns_track(track_id));
create policy grants_delete on public.track_key_grants for delete to authenticated using (app.owns_track(track_id));
grant select, delete on public.track_key_grants to authenticated;
grant insert (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id)
  on public.track_key_grants to authenticated;
grant update (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id)
  on public.track_key_grants to authenticated;

create policy playlists_read on public.playlists for select to authenticated using (app.can_read_playlist(id));
create policy playlists_edit on public.playlists for update to authenticated
  using (app.can_edit_playlist(id)) with check (app.can_edit_playlist(id));
grant select on public.playlists to authenticated;
grant update (description) on public.playlists to authenticated;

create policy playlist_tracks_read on public.playlist_tracks for select to authenticated
  using (app.can_read_playlist(playlist_id));
grant select on public.playlist_tracks to authenticated;

create policy playlist_collaborators_read on public.playlist_collaborators for select to authenticated
  using (app.can_read_playlist(playlist_id));
grant select on public.playlist_collaborators to authenticated;

create policy notifications_own on public.notifications for select to authenticated using (user_id = auth.uid());
grant select on public.notifications to authenticated;

create policy shares_read on public.track_user_shares for select to authenticated
  using (owner_user_id = auth.uid() or recipient_user_id = auth.uid());
create policy shares_delete on public.track_user_shares for delete to authenticated
  using (owner_user_id = auth.uid() or recipient_user_id = auth.uid());
grant select, delete on public.track_user_shares to authenticated;

create policy play_events_own_read on public.user_play_events for select to authenticated using (user_id = auth.uid());
create policy play_events_own_insert on public.user_play_events for insert to authenticated
  with check (user_id = auth.uid() and app.can_read_track(track_id));
grant select on public.user_play_events to authenticated;
grant insert (user_id, track_id) on public.user_play_events to authenticated;

-- The site writes these tables; the pages may only read what is theirs.
alter table public.track_versions enable row level security;
alter table public.shares enable row level security;
alter table public.access_requests enable row level security;
alter table public.share_invites enable row level security;
alter table public.track_feedback enable row level security;
alter table public.track_waveforms enable row level security;

create policy track_versions_owner on public.track_versions for select to authenticated using (app.owns_track(track_id));
create policy shares_owner on public.shares for select to authenticated using (user_id = auth.uid());
create policy access_requests_read on public.access_requests for select to authenticated
  using (requester_user_id = auth.uid()
         or exists (select 1 from public.shares s where s.id = share_id and s.user_id = auth.uid()));
create policy share_invites_owner on public.share_invites for select to authenticated
  using (exists (select 1 from public.shares s where s.id = share_id and s.user_id = auth.uid()));
create policy track_feedback_owner on public.track_feedback for select to authenticated using (app.owns_track(track_id));
create policy track_waveforms_read on public.track_waveforms for select to authenticated using (app.can_read_track(track_id));
grant select on public.track_versions, public.shares, public.access_requests, public.share_invites,
  public.track_feedback, public.track_waveforms to authenticated;

-- Remote procedures -----------------------------------------------------------------------------

create function public.missing_track_key_grants()
returns table (track_id uuid, file_id uuid, recipient_user_id uuid, recipient_key_id uuid, recipient_public_key text)
language sql stable security definer set search_path = public as $$
  with recipients as (
    select s.track_id, s.recipient_user_id as user_id from track_user_shares s where s.status <> 'declined'
    union
    select pt.track_id, pc.user_id from playlist_tracks pt join playlist_collaborators pc on pc.playlist_id = pt.playlist_id
    union
    select pt.track_id, p.user_id from playlist_tracks pt join playlists p on p.id = pt.playlist_id
  )
  select t.id, t.file_id, k.user_id, k.key_id, k.public_key
  from tracks t
  join recipients r on r.track_id = t.id
  join user_keys k on k.user_id = r.user_id
  where t.user_id = auth.uid()
    and t.file_id is not null and t.wrapped_file_key is not null
    and k.public_key is not null and k.user_id <> t.user_id
    and not exists (select 1 from track_key_grants g
                    where g.track_id = t.id and g.recipient_user_id = k.user_id
                      and g.recipient_key_id = k.key_id and g.file_id = t.file_id)
  order by t.id, k.user_id
$$;

create function public.get_tracks_shared_with_me()
returns table (share_id uuid, shared_at timestamptz, owner_username text, owner_display_name text, track json)
language sql stable security definer set search_path = public as $$
  select s.id, s.created_at, p.username, p.display_name,
         json_build_object('id', t.id, 'title', t.title, 'artist', t.artist, 'album', t.album,
                           'storage_path', t.storage_path, 'format', t.format, 'duration', t.duration,
                           'cover_art_path', t.cover_art_path, 'encryption_version', t.encryption_version,
                           'web_storage_path', t.web_storage_path)
  from track_user_shares s
  join tracks t on t.id = s.track_id
  left join profiles p on p.id = t.user_id
  where s.recipient_user_id = auth.uid() and s.status = 'accepted'
  order by s.created_at desc
$$;

create function public.get_accessible_tracks(p_track_ids uuid[])
returns table (id uuid, user_id uuid, title text, artist text, format text, storage_path text, original_filename text,
               encryption_version integer, key_id uuid, file_id uuid, wrapped_file_key text, chunk_size integer,
               plaintext_size bigint, web_storage_path text)
language sql stable security definer set search_path = public as $$
  select t.id, t.user_id, t.title, t.artist, t.format, t.storage_path, t.original_filename, t.encryption_version,
         t.key_id, t.file_id, t.wrapped_file_key, t.chunk_size, t.plaintext_size, t.web_storage_path
  from tracks t
  where t.id = any (p_track_ids) and app.can_read_track(t.id)
$$;

create function public.get_playlist_tracks(p_playlist_id uuid)
returns table (playlist_track_id uuid, sort_position integer, track_id uuid, track_user_id uuid, title text, artist text,
               album text, year integer, original_filename text, duration double precision, format text,
               bitrate double precision, file_size bigint, storage_path text, cover_art_path text)
language sql stable security definer set search_path = public as $$
  select pt.id, pt.position, t.id, t.user_id, t.title, t.artist, t.album, t.year, t.original_filename, t.duration,
         t.format, t.bitrate, t.file_size, t.storage_path, t.cover_art_path
  from playlist_tracks pt
  join tracks t on t.id = pt.track_id
  where pt.playlist_id = p_playlist_id and app.can_read_playlist(p_playlist_id)
  order by pt.position, pt.id
$$;

-- A project gives the API roles every right on the functions of public; they may call only these.
revoke execute on all functions in schema public from public, anon, authenticated;

-- Anonymous callers may read; the policies above are all for signed-in users, so they see no rows.
grant select on public.profiles, public.tracks, public.user_keys, public.track_key_grants, public.playlists,
  public.playlist_tracks, public.playlist_collaborators, public.notifications, public.track_user_shares,
  public.user_play_events, public.track_versions, public.shares, public.access_requests, public.share_invites,
  public.track_feedback, public.track_waveforms to anon;

grant execute on function public.missing_track_key_grants(), public.get_tracks_shared_with_me(),
  public.get_accessible_tracks(uuid[]), public.get_playlist_tracks(uuid) to authenticated;

-- Storage ---------------------------------------------------------------------------------------

-- Objects of "tracks" belong to the user named by their first folder.
insert into storage.buckets (id, name, public)
values ('tracks', 'tracks', false), ('covers', 'covers', true), ('avatars', 'avatars', true), ('downloads', 'downloads', true)
on conflict (id) do update set public = excluded.public;

-- "avatars" and "downloads" are written by the site and the test endpoints only.
create policy objects_read on storage.objects for select to authenticated
  using (bucket_id in ('covers', 'avatars', 'downloads')
         or (bucket_id = 'tracks' and ((storage.foldername(name))[1] = auth.uid()::text or app.can_read_track_object(name))));
create policy objects_insert on storage.objects for insert to authenticated
  with check (bucket_id in ('tracks', 'covers') and (storage.foldername(name))[1] = auth.uid()::text);
create policy objects_update on storage.objects for update to authenticated
  using (bucket_id in ('tracks', 'covers') and (storage.foldername(name))[1] = auth.uid()::text)
  with check (bucket_id in ('tracks', 'covers') and (storage.foldername(name))[1] = auth.uid()::text);
create policy objects_delete on storage.objects for delete to authenticated
  using (bucket_id in ('tracks', 'covers') and (storage.foldername(name))[1] = auth.uid()::text);

-- Site ------------------------------------------------------------------------------------------

create table site.device_links (
  id uuid primary key,
  public_key text not null,
  device_name text not null,
  poll_token text not null,
  requested_by uuid references auth.users on delete cascade,
  expires_at_ms bigint not null,
  approved_by uuid references auth.users on delete cascade,
  key_id uuid,
  wrapped_account_key text,
  token_hash text
);

-- Profiles exist from the moment the account does; the user name is chosen later.
create function app.create_profile() returns trigger
language plpgsql security definer set search_path = public as $$
begin
  insert into profiles (id) values (new.id);
  return new;
end
$$;
create trigger users_create_profile after insert on auth.users for each row execute function app.create_profile();

-- Realtime --------------------------------------------------------------------------------------

alter publication supabase_realtime add table public.notifications, public.playlists, public.playlist_tracks;
