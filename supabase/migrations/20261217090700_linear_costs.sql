-- Costs that grow with a library only as fast as the library.
--
-- Row rules that compare a column with the caller read the caller's id once per statement: written
-- as auth.uid(), the claims were parsed again for every row, and the id could not reach an index, so
-- the newest 100 of 100,000 tracks cost as much as all of them. Written as a sub-select, it is worked
-- out once, and the index on (user_id, created_at) finds the rows in their order.

drop policy tracks_own on public.tracks;
create policy tracks_own on public.tracks for all to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()) and app.own_object_paths(user_id, storage_path, web_storage_path)
              and (source_track_id is null or app.can_read_track(source_track_id)));

drop policy grants_read on public.track_key_grants;
create policy grants_read on public.track_key_grants for select to authenticated
  using (recipient_user_id = (select auth.uid()) or granter_user_id = (select auth.uid()) or app.owns_track(track_id));
drop policy grants_insert on public.track_key_grants;
create policy grants_insert on public.track_key_grants for insert to authenticated
  with check (granter_user_id = (select auth.uid()) and app.owns_track(track_id));
drop policy grants_update on public.track_key_grants;
create policy grants_update on public.track_key_grants for update to authenticated
  using (app.owns_track(track_id)) with check (granter_user_id = (select auth.uid()) and app.owns_track(track_id));

drop policy notifications_own on public.notifications;
create policy notifications_own on public.notifications for select to authenticated using (user_id = (select auth.uid()));

drop policy shares_read on public.track_user_shares;
create policy shares_read on public.track_user_shares for select to authenticated
  using (owner_user_id = (select auth.uid()) or recipient_user_id = (select auth.uid()));
drop policy shares_delete on public.track_user_shares;
create policy shares_delete on public.track_user_shares for delete to authenticated
  using (owner_user_id = (select auth.uid()) or recipient_user_id = (select auth.uid()));

drop policy play_events_own_read on public.user_play_events;
create policy play_events_own_read on public.user_play_events for select to authenticated using (user_id = (select auth.uid()));
drop policy play_events_own_insert on public.user_play_events;
create policy play_events_own_insert on public.user_play_events for insert to authenticated
  with check (user_id = (select auth.uid()) and app.can_read_track(track_id));

drop policy shares_owner on public.shares;
create policy shares_owner on public.shares for select to authenticated using (user_id = (select auth.uid()));
drop policy access_requests_read on public.access_requests;
create policy access_requests_read on public.access_requests for select to authenticated
  using (requester_user_id = (select auth.uid())
         or exists (select 1 from public.shares s where s.id = share_id and s.user_id = (select auth.uid())));
drop policy share_invites_owner on public.share_invites;
create policy share_invites_owner on public.share_invites for select to authenticated
  using (exists (select 1 from public.shares s where s.id = share_id and s.user_id = (select auth.uid())));

-- A playlist of one's own is told by its row; the look-up of a collaborator, a call that reads the
-- claims again, is left for the others (conditions of a row rule are tried in the order written).
-- Told by its row, a new playlist can also be read back in the statement that makes it, which
-- can_read_playlist, looking the row up, does not see.
drop policy playlists_read on public.playlists;
create policy playlists_read on public.playlists for select to authenticated
  using (user_id = (select auth.uid()) or app.can_read_playlist(id));

-- The grants still owed, found by one look-up in an index per grant owed, and planned afresh at
-- every call. As joins, they were planned from sizes never measured, and the grants already written
-- were read whole once per grant owed, which grew with the square of the count. A lateral sub-select
-- with a limit is not turned into a join, so each runs on its key. And a plan must not outlive the
-- sizes it was made for: PostgreSQL 18 (the stand-in's PGlite) keeps the plan of an SQL function for
-- the whole session, which in PGlite lasts as long as the stand-in, with no autovacuum to analyse the
-- tables and so replace it; EXECUTE plans each call as a plain statement is planned.
create or replace function public.missing_track_key_grants()
returns table (track_id uuid, file_id uuid, recipient_user_id uuid, recipient_key_id uuid, recipient_public_key text)
language plpgsql stable security definer set search_path = public as $$
begin
  return query execute $q$
    select t.id, t.file_id, k.user_id, k.key_id, k.public_key
    from tracks t
    cross join lateral (select distinct c.user_id from app.track_consents c where c.track_id = t.id) r
    cross join lateral (select k.user_id, k.key_id, k.public_key from user_keys k where k.user_id = r.user_id limit 1) k
    left join lateral (select true as done from track_key_grants g
                       where g.track_id = t.id and g.recipient_user_id = k.user_id
                         and g.recipient_key_id = k.key_id and g.file_id = t.file_id
                       limit 1) g on true
    where t.user_id = (select auth.uid())
      and t.file_id is not null and t.wrapped_file_key is not null
      and k.public_key is not null and k.user_id <> t.user_id
      and g.done is null
    order by t.id, k.user_id
  $q$;
end
$$;
