-- A data folder of the first released stand-in holds its whole schema as one file made it: the
-- emulation and the product's schema of 20261217090000_library.sql together, with the stand-in's own
-- forms of two things. This brings such a folder to where the base and that migration leave a new
-- database, so that the later migrations apply to it as to any other. Runs after the base.

-- Object names were split by a function of the stand-in's own; a project has storage.foldername().
create or replace function app.can_read_track_object(object_name text) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from tracks t
                 where (t.storage_path = object_name or t.web_storage_path = object_name)
                   and t.user_id::text = (storage.foldername(object_name))[1]
                   and (app.can_read_track(t.id)
                        or exists (select 1 from track_key_grants g where g.track_id = t.id and g.recipient_user_id = auth.uid())))
$$;

create or replace function app.own_object_paths(owner uuid, storage_path text, web_storage_path text) returns boolean
language sql immutable as $$
  select (storage.foldername(storage_path))[1] = owner::text
     and (web_storage_path is null or (storage.foldername(web_storage_path))[1] = owner::text)
$$;

drop policy objects_read on storage.objects;
drop policy objects_insert on storage.objects;
drop policy objects_update on storage.objects;
drop policy objects_delete on storage.objects;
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
drop function storage.first_folder(text);

-- Realtime followed triggers of its own; a project follows its publication.
drop trigger notifications_realtime on public.notifications;
drop trigger playlists_realtime on public.playlists;
drop trigger playlist_tracks_realtime on public.playlist_tracks;
alter publication supabase_realtime add table public.notifications, public.playlists, public.playlist_tracks;

-- The version stamp gives way to the migration history.
drop table app.meta;
insert into supabase_migrations.schema_migrations (version, name) values ('20261217090000', 'library');
