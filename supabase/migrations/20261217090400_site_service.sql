-- The web site acts for the system (mails, notifications, the rows only it writes) as the project's
-- service role, which passes row-level security; it checks every rule itself. What it needs of the
-- accounts it reads through these functions, since the service role has no rights on auth.

grant all on all tables in schema public to service_role;
grant execute on all functions in schema public to service_role;
grant usage on schema app, site to service_role;
grant select on app.owner_activity, app.play_log to service_role;
grant all on site.device_links to service_role;
grant execute on function app.drop_unbacked_grants(uuid[]) to service_role;

-- The account behind a verified token, while its session lives: null when the session has ended,
-- else its address and whether the user's second factor is still to pass in that session.
create function app.site_account(p_user uuid, p_session text)
returns table (id uuid, email text, second_factor_needed boolean)
language sql stable security definer set search_path = public as $$
  select u.id, u.email::text, app.token_problem(p_user, p_session) = 'second_factor_needed'
  from auth.users u
  where u.id = p_user and app.token_problem(p_user, p_session) is distinct from 'session_ended'
$$;

-- The account of a user name (a leading "@" and case are the caller's to strip).
create function app.account_by_username(p_name text)
returns table (id uuid, username text, email text)
language sql stable security definer set search_path = public as $$
  select p.id, p.username, u.email::text from profiles p join auth.users u on u.id = p.id where lower(p.username) = lower(p_name)
$$;

-- Removes an account and, through their foreign keys, every row of it; its objects are the caller's to remove.
create function app.delete_account(p_user uuid) returns void
language sql volatile security definer set search_path = public as $$
  delete from auth.users where id = p_user
$$;

revoke execute on function app.site_account(uuid, text), app.account_by_username(text), app.delete_account(uuid) from public;
grant execute on function app.site_account(uuid, text), app.account_by_username(text), app.delete_account(uuid) to service_role;
