-- A new account shows others nothing until its owner turns each part on. Profiles already stored keep
-- what their owners had.
alter table public.profiles
  alter column is_public set default false,
  alter column show_top_tracks set default false,
  alter column show_top_playlists set default false,
  alter column show_hours set default false;
