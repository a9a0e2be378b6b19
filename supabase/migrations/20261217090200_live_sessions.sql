-- A user's token opens rows and objects only while its session lives, and only once the session has
-- passed the user's verified second factor.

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

create policy objects_current_token on storage.objects as restrictive for all to authenticated
  using ((select app.token_current())) with check ((select app.token_current()));
