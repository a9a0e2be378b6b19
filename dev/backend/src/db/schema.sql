-- The stand-in's whole database. Requests run as "anon" or "authenticated" with the caller's token
-- claims in request.jwt.claims, so the policies below decide what each user sees.

create role anon nologin;
create role authenticated nologin;

create schema auth;
create schema storage;
create schema app;
create schema site;
create schema realtime;

grant usage on schema auth, storage, app to anon, authenticated;

create function auth.jwt() returns jsonb
language sql stable as $$
  select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb
$$;

create function auth.uid() returns uuid
language sql stable as $$
  select nullif(auth.jwt() ->> 'sub', '')::uuid
$$;

-- Authentication ---------------------------------------------------------------------------------

create table auth.users (
  id uuid primary key default gen_random_uuid(),
  email text not null unique,
  encrypted_password text,
  email_confirmed_at timestamptz,
  confirmation_sent_at timestamptz,
  recovery_sent_at timestamptz,
  last_sign_in_at timestamptz,
  raw_app_meta_data jsonb not null default '{}',
  raw_user_meta_data jsonb not null default '{}',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table auth.identities (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  provider text not null,
  provider_id text not null,
  identity_data jsonb not null default '{}',
  last_sign_in_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (provider, provider_id)
);

create table auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  aal text not null,
  amr jsonb not null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table auth.refresh_tokens (
  id bigserial primary key,
  token text not null unique,
  session_id uuid not null references auth.sessions on delete cascade,
  revoked boolean not null default false,
  created_at timestamptz not null default now()
);

-- One pending code per user and purpose; token_hash is what links carry and what codes hash to.
create table auth.one_time_tokens (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  token_type text not null check (token_type in ('confirmation', 'recovery', 'magiclink')),
  token_hash text not null,
  code_challenge text,
  code_challenge_method text,
  redirect_to text,
  created_at_ms bigint not null,
  -- Wrong codes typed for this address while this code was pending; a few of them void the code.
  failed_attempts integer not null default 0,
  unique (user_id, token_type)
);

create table auth.flow_state (
  id uuid primary key default gen_random_uuid(),
  auth_code text not null unique,
  code_challenge text not null,
  code_challenge_method text not null,
  user_id uuid not null references auth.users on delete cascade,
  authentication_method text not null,
  created_at_ms bigint not null
);

create table auth.mfa_factors (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  friendly_name text,
  factor_type text not null,
  status text not null,
  secret text not null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table auth.mfa_challenges (
  id uuid primary key default gen_random_uuid(),
  factor_id uuid not null references auth.mfa_factors on delete cascade,
  created_at_ms bigint not null,
  verified boolean not null default false,
  -- Wrong codes against this challenge; a few of them void it, and a new challenge is needed.
  failed_attempts integer not null default 0
);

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
  -- Who put the track here: a track passes on to the playlist's people only when its owner did.
  added_by uuid references auth.users on delete set null,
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

create function storage.first_folder(name text) returns text
language sql immutable as $$
  select case when position('/' in name) > 0 then split_part(name, '/', 1) end
$$;

-- Access helpers. Security definer so that policies can look across tables without recursing.

-- Whether a playlist entry passes its track on to the playlist's people: only when the track is the
-- playlist owner's, or its own owner put it there (an editor adding a track of their own).
create function app.passes_on(playlist_owner uuid, added_by uuid, track_owner uuid) returns boolean
language sql immutable as $$
  select track_owner = playlist_owner or track_owner = added_by
$$;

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

create function app.can_read_track(t_id uuid) returns boolean
language sql stable security definer set search_path = public as $$
  select app.user_can_read_track(t_id, auth.uid())
$$;

create function app.owns_track(t_id uuid) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from tracks t where t.id = t_id and t.user_id = auth.uid())
$$;

-- An object of another user opens only through its owner's own row (the row's owner is the object's
-- first folder) and only while the owner lets the caller have that track. A key grant alone opens
-- nothing: once the share behind it is gone, so is the file.
create function app.can_read_track_object(object_name text) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from tracks t
                 where (t.storage_path = object_name or t.web_storage_path = object_name)
                   and t.user_id::text = storage.first_folder(object_name)
                   and app.can_read_track(t.id))
$$;

-- Drops the key grants of these tracks whose recipients the owner no longer lets have them.
create function app.drop_unbacked_grants(t_ids uuid[]) returns void
language sql volatile security definer set search_path = public as $$
  delete from track_key_grants g where g.track_id = any (t_ids) and not app.user_can_read_track(g.track_id, g.recipient_user_id)
$$;
revoke execute on function app.drop_unbacked_grants(uuid[]) from public;

-- A track row may name objects only under its owner's own first folder.
create function app.own_object_paths(owner uuid, storage_path text, web_storage_path text) returns boolean
language sql immutable as $$
  select storage.first_folder(storage_path) = owner::text
     and (web_storage_path is null or storage.first_folder(web_storage_path) = owner::text)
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

-- A user's token counts only while its session lives, so a sign-out or a removed session ends it at
-- once; and a user with a verified second factor must have passed it in that session (aal2): before
-- that the token reaches only the auth endpoints that finish signing in. The session's level, not the
-- token's, decides: a token from before the step-up belongs to the same session, whose refresh token
-- would give an aal2 token anyway. Null when the token may be used, else why not.
create function app.token_problem(p_user uuid, p_session text) returns text
language plpgsql stable security definer set search_path = public as $$
declare
  level text;
begin
  if p_user is null or p_session is null
     or p_session !~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
    return 'session_ended';
  end if;
  select s.aal into level from auth.sessions s where s.id = p_session::uuid and s.user_id = p_user;
  if not found then
    return 'session_ended';
  end if;
  if level is distinct from 'aal2'
     and exists (select 1 from auth.mfa_factors f where f.user_id = p_user and f.status = 'verified') then
    return 'second_factor_needed';
  end if;
  return null;
end
$$;

create function app.token_current() returns boolean
language sql stable as $$
  select app.token_problem(auth.uid(), auth.jwt() ->> 'session_id') is null
$$;

-- PostgREST's pre-request hook (pgrst.db_pre_request in a hosted project; the stand-in's REST calls it
-- too): the same rule as a clear answer before anything runs, and for the remote procedures as well,
-- which read as their owner. An SQLSTATE "PTxyz" answers HTTP status xyz.
create function app.check_request() returns void
language plpgsql stable as $$
declare
  problem text;
begin
  if auth.jwt() ->> 'role' is distinct from 'authenticated' then
    return;
  end if;
  problem := app.token_problem(auth.uid(), auth.jwt() ->> 'session_id');
  if problem = 'session_ended' then
    raise sqlstate 'PT401' using message = 'Session from session_id claim in JWT does not exist', hint = 'Sign in again.';
  elsif problem = 'second_factor_needed' then
    raise sqlstate 'PT403' using message = 'AAL2 required: verify the second factor first', hint = 'Finish signing in with the second factor.';
  end if;
end
$$;

-- Restrictive, so it holds beside every other policy of every table that has row-level security,
-- including tables added above later. Wrapped in a select, it is worked out once per statement.
do $$
declare
  t record;
begin
  for t in select c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace
           where n.nspname = 'public' and c.relkind = 'r' and c.relrowsecurity loop
    execute format('create policy %I on public.%I as restrictive for all to authenticated
                      using ((select app.token_current())) with check ((select app.token_current()))',
                   t.relname || '_current_token', t.relname);
  end loop;
end
$$;

-- Remote procedures -----------------------------------------------------------------------------

-- The grants the caller's own sealed tracks still owe: one per person the caller lets have the track
-- (app.track_consents) who has a key, unless a grant for that file and key is already there.
create function public.missing_track_key_grants()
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

create function public.get_tracks_shared_with_me()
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
  join playlists pl on pl.id = pt.playlist_id
  -- A member sees the tracks the playlist passes on, and others' only where they may have them anyway.
  where pt.playlist_id = p_playlist_id and app.can_read_playlist(p_playlist_id)
    and (t.user_id = auth.uid() or app.passes_on(pl.user_id, pt.added_by, t.user_id) or app.can_read_track(t.id))
  order by pt.position, pt.id
$$;

-- Anonymous callers may read; the policies above are all for signed-in users, so they see no rows.
grant select on public.profiles, public.tracks, public.user_keys, public.track_key_grants, public.playlists,
  public.playlist_tracks, public.playlist_collaborators, public.notifications, public.track_user_shares,
  public.user_play_events, public.track_versions, public.shares, public.access_requests, public.share_invites,
  public.track_feedback, public.track_waveforms to anon;

revoke execute on all functions in schema public from public;
grant execute on function public.missing_track_key_grants(), public.get_tracks_shared_with_me(),
  public.get_accessible_tracks(uuid[]), public.get_playlist_tracks(uuid) to authenticated;

-- Storage ---------------------------------------------------------------------------------------

create table storage.buckets (
  id text primary key,
  public boolean not null
);
insert into storage.buckets (id, public) values ('tracks', false), ('covers', true), ('avatars', true), ('downloads', true);

create table storage.objects (
  id uuid primary key default gen_random_uuid(),
  bucket_id text not null references storage.buckets,
  name text not null,
  owner uuid,
  content_type text not null,
  size bigint not null,
  cache_control text,
  blob text not null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (bucket_id, name)
);


alter table storage.objects enable row level security;

-- "avatars" and "downloads" are written by the site and the test endpoints only.
create policy objects_read on storage.objects for select to authenticated
  using (bucket_id in ('covers', 'avatars', 'downloads')
         or (bucket_id = 'tracks' and (storage.first_folder(name) = auth.uid()::text or app.can_read_track_object(name))));
create policy objects_insert on storage.objects for insert to authenticated
  with check (bucket_id in ('tracks', 'covers') and storage.first_folder(name) = auth.uid()::text);
create policy objects_update on storage.objects for update to authenticated
  using (bucket_id in ('tracks', 'covers') and storage.first_folder(name) = auth.uid()::text)
  with check (bucket_id in ('tracks', 'covers') and storage.first_folder(name) = auth.uid()::text);
create policy objects_delete on storage.objects for delete to authenticated
  using (bucket_id in ('tracks', 'covers') and storage.first_folder(name) = auth.uid()::text);
create policy objects_current_token on storage.objects as restrictive for all to authenticated
  using ((select app.token_current())) with check ((select app.token_current()));
grant select, insert, update, delete on storage.objects to authenticated;
grant select on storage.buckets to anon, authenticated;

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

-- Row changes of the published tables, queued for the websocket server, which removes what it sent.
create table realtime.changes (
  id bigserial primary key,
  table_name text not null,
  type text not null,
  record jsonb,
  old_record jsonb,
  commit_timestamp timestamptz not null default now()
);

create function realtime.capture() returns trigger
language plpgsql security definer as $$
declare
  change_id bigint;
begin
  insert into realtime.changes (table_name, type, record, old_record)
  values (tg_table_name, tg_op,
          case when tg_op in ('INSERT', 'UPDATE') then to_jsonb(new) end,
          case when tg_op in ('UPDATE', 'DELETE') then to_jsonb(old) end)
  returning id into change_id;
  perform pg_notify('realtime_changes', change_id::text);
  return null;
end
$$;

create trigger notifications_realtime after insert or update or delete on public.notifications
  for each row execute function realtime.capture();
create trigger playlists_realtime after insert or update or delete on public.playlists
  for each row execute function realtime.capture();
create trigger playlist_tracks_realtime after insert or update or delete on public.playlist_tracks
  for each row execute function realtime.capture();

create table app.meta (key text primary key, value text not null);
