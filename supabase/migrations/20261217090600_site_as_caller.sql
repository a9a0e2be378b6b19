-- The web site acts under its caller's own claims, so that row-level security decides what a user
-- may do through the site: their profile, tracks and versions, playlists they own or edit and the
-- people in them, their links and invitations, the people they share a track with, their answers to
-- shares and requests, their notifications. What the site does for a link's visitors, for public
-- pages and for other people (notifications, mails, copies of objects) it still does as the service
-- role.
--
-- It does so as "site_caller": a member of "authenticated", so every policy and right of a signed-in
-- user applies to it as to a REST request, with the caller's claims; it alone also holds the rights
-- to write what the pages leave to the site (below). The REST API keeps the pages to the writes they
-- make themselves. The role the site connects as must be able to act as it (granted here to the role
-- that applies the migrations).

do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'site_caller') then
    create role site_caller nologin inherit;
  end if;
end
$$;
grant authenticated to site_caller;
grant site_caller to current_user;

-- Helpers ---------------------------------------------------------------------------------------

create function app.owns_playlist(p_id uuid) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from playlists p where p.id = p_id and p.user_id = auth.uid())
$$;

-- A track the caller may read, whole: the site reads others' tracks only through this.
create function app.readable_track(t_id uuid) returns setof public.tracks
language sql stable security definer set search_path = public as $$
  select t.* from tracks t where t.id = t_id and app.can_read_track(t.id)
$$;

-- Whether a person asked for this track on one of the caller's own links and the caller approved it.
create function app.approved_on_own_link(t_id uuid, u_id uuid) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from shares l join access_requests r on r.share_id = l.id
                 where l.track_id = t_id and l.user_id = auth.uid() and r.requester_user_id = u_id and r.status = 'approved')
$$;

-- What is wrong with a user name, in words for the person choosing it; null when nothing is. The
-- names the web site's own pages use can never be user names.
create function app.username_problem(p_name text) returns text
language sql immutable as $$
  select case
    when p_name is null or p_name !~ '^[a-zA-Z0-9_]{3,20}$' then 'Usernames are 3 to 20 letters, numbers or underscores.'
    when lower(p_name) = any (array[
      '.well-known', 'analytics', 'api', 'auth', 'dashboard', 'download', 'help', 'home', 'p', 'playlist-share', 'playlists',
      'privacy', 'search', 'settings', 'setup-username', 'share', 'shares', 'sign-in', 'sign-up', 'terms', 'tracks', 'unsubscribe',
      'user', 'track', 'playlist', 'open', 'encryption', 'upload', 'profile']) then 'That username isn’t available.'
  end
$$;

-- Profiles --------------------------------------------------------------------------------------

grant update (username, display_name, bio, avatar_path, password_changed_at, is_public, show_top_tracks, show_top_playlists, show_hours)
  on public.profiles to site_caller;

-- A user's own change of their user name keeps to the rules, and a name once chosen changes at most
-- once in 30 days; the time of the change is the database's. An SQLSTATE "PTxyz" answers HTTP xyz.
create function app.profile_rules() returns trigger
language plpgsql as $$
declare
  problem text;
begin
  if auth.role() is distinct from 'authenticated' or new.username is not distinct from old.username then
    return new;
  end if;
  problem := app.username_problem(new.username);
  if problem is not null then
    raise sqlstate 'PT400' using message = problem;
  end if;
  if old.username is not null then
    if old.username_changed_at > now() - interval '30 days' then
      raise sqlstate 'PT429' using message = 'You can change your username once every 30 days.';
    end if;
    new.username_changed_at := now();
  end if;
  return new;
end
$$;
create trigger profiles_rules before update of username on public.profiles for each row execute function app.profile_rules();

-- Pictures of one's own are in one's own folder.
create policy profiles_own_avatar on public.profiles as restrictive for update to site_caller
  using (true) with check (avatar_path is null or (storage.foldername(avatar_path))[1] = id::text);

-- Notifications ---------------------------------------------------------------------------------

create policy notifications_own_update on public.notifications for update to site_caller
  using (user_id = (select auth.uid())) with check (user_id = (select auth.uid()));
grant update (read) on public.notifications to site_caller;

-- Tracks: versions, comments and waveforms of one's own -------------------------------------------

create policy track_versions_owner_insert on public.track_versions for insert to site_caller
  with check (app.owns_track(track_id) and (storage.foldername(storage_path))[1] = (select auth.uid())::text);
create policy track_versions_owner_update on public.track_versions for update to site_caller
  using (app.owns_track(track_id)) with check (app.owns_track(track_id));
grant insert (track_id, version_number, is_active, storage_path, file_size, format, duration, bitrate, original_filename,
              encryption_version, key_id, file_id, wrapped_file_key, chunk_size, plaintext_size, encrypted_size, created_at)
  on public.track_versions to site_caller;
grant update (is_active) on public.track_versions to site_caller;

create policy track_feedback_owner_delete on public.track_feedback for delete to site_caller using (app.owns_track(track_id));
grant delete on public.track_feedback to site_caller;

create policy track_waveforms_owner_insert on public.track_waveforms for insert to site_caller with check (app.owns_track(track_id));
create policy track_waveforms_owner_update on public.track_waveforms for update to site_caller
  using (app.owns_track(track_id)) with check (app.owns_track(track_id));
grant insert (track_id, points, updated_at), update (points, updated_at) on public.track_waveforms to site_caller;

-- Playlists -------------------------------------------------------------------------------------

create policy playlists_own_insert on public.playlists for insert to site_caller with check (user_id = (select auth.uid()));
create policy playlists_own_delete on public.playlists for delete to site_caller using (user_id = (select auth.uid()));
grant insert (user_id, name, description, cover_art_path) on public.playlists to site_caller;
grant update (name, cover_art_path, is_public, show_on_profile) on public.playlists to site_caller;
grant delete on public.playlists to site_caller;

-- Editors may change what they may change (playlists_edit); the name, cover and who sees the
-- playlist are its owner's alone.
create function app.playlist_rules() returns trigger
language plpgsql as $$
begin
  if auth.role() = 'authenticated' and old.user_id is distinct from auth.uid()
     and (new.name, new.cover_art_path, new.is_public, new.show_on_profile)
         is distinct from (old.name, old.cover_art_path, old.is_public, old.show_on_profile) then
    raise sqlstate '42501' using message = 'Only the playlist’s owner can change that.';
  end if;
  return new;
end
$$;
create trigger playlists_rules before update on public.playlists for each row execute function app.playlist_rules();

-- Entries: the owner and editors add, move and remove, and only tracks they may read go in, in their
-- own name (who added a track decides whether the playlist passes it on).
create policy playlist_tracks_edit_insert on public.playlist_tracks for insert to site_caller
  with check (app.can_edit_playlist(playlist_id) and added_by = (select auth.uid()) and app.can_read_track(track_id));
create policy playlist_tracks_edit_update on public.playlist_tracks for update to site_caller
  using (app.can_edit_playlist(playlist_id)) with check (app.can_edit_playlist(playlist_id));
create policy playlist_tracks_edit_delete on public.playlist_tracks for delete to site_caller
  using (app.can_edit_playlist(playlist_id));
grant insert (playlist_id, track_id, position, added_by), update (position), delete on public.playlist_tracks to site_caller;

-- People: the owner adds and removes them, and anyone may leave.
create policy playlist_collaborators_owner_insert on public.playlist_collaborators for insert to site_caller
  with check (app.owns_playlist(playlist_id) and user_id <> (select auth.uid()));
create policy playlist_collaborators_delete on public.playlist_collaborators for delete to site_caller
  using (app.owns_playlist(playlist_id) or user_id = (select auth.uid()));
grant insert (playlist_id, user_id, role), delete on public.playlist_collaborators to site_caller;

-- Links and invitations of one's own ------------------------------------------------------------

create policy shares_own_insert on public.shares for insert to site_caller
  with check (user_id = (select auth.uid())
              and case kind when 'track' then app.owns_track(track_id) when 'playlist' then app.owns_playlist(playlist_id) else false end);
create policy shares_own_update on public.shares for update to site_caller
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid())
              and case kind when 'track' then app.owns_track(track_id) when 'playlist' then app.owns_playlist(playlist_id) else false end);
create policy shares_own_delete on public.shares for delete to site_caller using (user_id = (select auth.uid()));
-- The counts of visits are the site's to keep.
grant insert (token, user_id, kind, track_id, playlist_id, is_track_link, label, expires_at, access_code, whitelist,
              username_whitelist, allow_download, allow_feedback, is_private)
  on public.shares to site_caller;
grant update (token, label, expires_at, access_code, whitelist, username_whitelist, allow_download, allow_feedback, is_private)
  on public.shares to site_caller;
grant delete on public.shares to site_caller;

create policy share_invites_owner_insert on public.share_invites for insert to site_caller
  with check (exists (select 1 from public.shares s where s.id = share_id and s.user_id = (select auth.uid())));
grant insert (share_id, email, created_at) on public.share_invites to site_caller;

-- The link's owner answers requests and takes approvals back; asking is done through the link.
create policy access_requests_owner_update on public.access_requests for update to site_caller
  using (exists (select 1 from public.shares s where s.id = share_id and s.user_id = (select auth.uid())))
  with check (exists (select 1 from public.shares s where s.id = share_id and s.user_id = (select auth.uid())));
create policy access_requests_owner_delete on public.access_requests for delete to site_caller
  using (exists (select 1 from public.shares s where s.id = share_id and s.user_id = (select auth.uid())));
grant update (status, updated_at), delete on public.access_requests to site_caller;

-- Sharing a track with a person: the owner invites (pending) and the person accepts or declines. An
-- owner's share is accepted from the start only for someone whose request on the owner's own link of
-- the track the owner approved.
create policy track_user_shares_owner_insert on public.track_user_shares for insert to site_caller
  with check (owner_user_id = (select auth.uid()) and app.owns_track(track_id) and recipient_user_id <> (select auth.uid())
              and (status = 'pending' or (status = 'accepted' and app.approved_on_own_link(track_id, recipient_user_id))));
create policy track_user_shares_owner_update on public.track_user_shares for update to site_caller
  using (owner_user_id = (select auth.uid()))
  with check (owner_user_id = (select auth.uid())
              and (status = 'pending' or (status = 'accepted' and app.approved_on_own_link(track_id, recipient_user_id))));
create policy track_user_shares_recipient_update on public.track_user_shares for update to site_caller
  using (recipient_user_id = (select auth.uid())) with check (recipient_user_id = (select auth.uid()) and status in ('accepted', 'declined'));
grant insert (track_id, owner_user_id, recipient_user_id, status, created_at), update (status, created_at)
  on public.track_user_shares to site_caller;

revoke execute on function app.owns_playlist(uuid), app.readable_track(uuid), app.approved_on_own_link(uuid, uuid) from public;
grant execute on function app.owns_playlist(uuid), app.readable_track(uuid), app.approved_on_own_link(uuid, uuid),
  app.username_problem(text) to site_caller, service_role;
