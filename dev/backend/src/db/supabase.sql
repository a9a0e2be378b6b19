-- What a Supabase project has before any of the product's migrations run, as far as the stand-in
-- emulates it: the API roles, the auth, storage and realtime schemas, Supabase's default privileges
-- and its migration history. The product's own schema is supabase/migrations/, applied on top.
--
-- Every start runs this file again, so it is written to be run again: what an older database lacks
-- is added in a form that leaves a newer one as it is (if not exists, or replace, columns added by
-- alter), and an older stand-in's data folder is brought along.

do $$
begin
  create role anon nologin noinherit;
exception when duplicate_object or unique_violation then null;
end $$;
do $$
begin
  create role authenticated nologin noinherit;
exception when duplicate_object or unique_violation then null;
end $$;
-- What the site acts as when it acts for the system, as with a project's service role key.
do $$
begin
  create role service_role nologin noinherit bypassrls;
exception when duplicate_object or unique_violation then null;
end $$;

create schema if not exists auth;
create schema if not exists storage;
create schema if not exists realtime;
create schema if not exists supabase_migrations;

grant usage on schema public, auth, storage to anon, authenticated, service_role;

-- A project grants the API roles everything on what a migration makes in public; a migration that
-- wants less must revoke it, so the stand-in does the same.
alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;

create or replace function auth.jwt() returns jsonb
language sql stable as $$
  select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb
$$;

create or replace function auth.uid() returns uuid
language sql stable as $$
  select nullif(auth.jwt() ->> 'sub', '')::uuid
$$;

create or replace function auth.role() returns text
language sql stable as $$
  select nullif(auth.jwt() ->> 'role', '')
$$;

-- Authentication ---------------------------------------------------------------------------------
create table if not exists auth.users (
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

create table if not exists auth.identities (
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

create table if not exists auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  aal text not null,
  amr jsonb not null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

-- A project's sessions record how they were signed in; rows made outside sign-in record nothing.
alter table auth.sessions alter column amr set default '[]';

create table if not exists auth.refresh_tokens (
  id bigserial primary key,
  token text not null unique,
  session_id uuid not null references auth.sessions on delete cascade,
  revoked boolean not null default false,
  created_at timestamptz not null default now()
);

-- One pending code per user and purpose; token_hash is what links carry and what codes hash to.
create table if not exists auth.one_time_tokens (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  token_type text not null check (token_type in ('confirmation', 'recovery', 'magiclink')),
  token_hash text not null,
  code_challenge text,
  code_challenge_method text,
  redirect_to text,
  created_at_ms bigint not null,
  unique (user_id, token_type)
);

create table if not exists auth.flow_state (
  id uuid primary key default gen_random_uuid(),
  auth_code text not null unique,
  code_challenge text not null,
  code_challenge_method text not null,
  user_id uuid not null references auth.users on delete cascade,
  authentication_method text not null,
  created_at_ms bigint not null
);

create table if not exists auth.mfa_factors (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  friendly_name text,
  factor_type text not null,
  status text not null,
  secret text not null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table if not exists auth.mfa_challenges (
  id uuid primary key default gen_random_uuid(),
  factor_id uuid not null references auth.mfa_factors on delete cascade,
  created_at_ms bigint not null,
  verified boolean not null default false
);


-- Wrong codes typed for an address while its code was pending, and wrong codes against a challenge;
-- a few of them void the code or the challenge.
alter table auth.one_time_tokens add column if not exists failed_attempts integer not null default 0;
alter table auth.mfa_challenges add column if not exists failed_attempts integer not null default 0;

-- Storage ---------------------------------------------------------------------------------------

create table if not exists storage.buckets (
  id text primary key,
  public boolean not null
);
alter table storage.buckets add column if not exists name text;
update storage.buckets set name = id where name is null;
-- As in a project: the API roles hold rights on it, and reach no row of it (the storage server reads it).
alter table storage.buckets enable row level security;

-- The bytes live in the data folder's objects/, under the random id in "blob".
create table if not exists storage.objects (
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
-- What a project's storage keeps of an object's size and type, read by code written for a project.
alter table storage.objects add column if not exists metadata jsonb;
create or replace function storage.keep_metadata() returns trigger
language plpgsql as $$
begin
  new.metadata := jsonb_build_object('size', new.size, 'mimetype', new.content_type);
  return new;
end
$$;
create or replace trigger objects_metadata before insert or update of size, content_type on storage.objects
  for each row execute function storage.keep_metadata();
update storage.objects set metadata = jsonb_build_object('size', size, 'mimetype', content_type) where metadata is null;
alter table storage.objects enable row level security;
grant all on storage.objects, storage.buckets to anon, authenticated, service_role;

-- The folders of an object's name, without the file name: (storage.foldername(name))[1] is its first.
create or replace function storage.foldername(name text) returns text[]
language sql immutable as $$
  select (string_to_array(name, '/'))[1 : array_length(string_to_array(name, '/'), 1) - 1]
$$;

-- Realtime --------------------------------------------------------------------------------------

-- A project's realtime sends the row changes of the tables in the publication supabase_realtime. The
-- stand-in keeps them in realtime.changes, by a trigger on each published table, for the websocket
-- server, which removes what it sent.
do $$
begin
  if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
    create publication supabase_realtime;
  end if;
end $$;

create table if not exists realtime.changes (
  id bigserial primary key,
  table_name text not null,
  type text not null,
  record jsonb,
  old_record jsonb,
  commit_timestamp timestamptz not null default now()
);
create or replace function realtime.capture() returns trigger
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

-- Puts the capture trigger on every published table and takes it from tables no longer published; run
-- after the migrations.
create or replace function realtime.follow_publication() returns void
language plpgsql as $$
declare
  t record;
begin
  for t in select format('%I.%I', p.schemaname, p.tablename) as rel from pg_publication_tables p
           where p.pubname = 'supabase_realtime'
             and not exists (select 1 from pg_trigger g where g.tgname = 'realtime_capture'
                             and g.tgrelid = format('%I.%I', p.schemaname, p.tablename)::regclass) loop
    execute format('create trigger realtime_capture after insert or update or delete on %s
                      for each row execute function realtime.capture()', t.rel);
  end loop;
  for t in select g.tgrelid::regclass::text as rel from pg_trigger g
           where g.tgname = 'realtime_capture'
             and not exists (select 1 from pg_publication_tables p where p.pubname = 'supabase_realtime'
                             and format('%I.%I', p.schemaname, p.tablename)::regclass = g.tgrelid) loop
    execute format('drop trigger realtime_capture on %s', t.rel);
  end loop;
end
$$;

-- Migration history ------------------------------------------------------------------------------

-- As the Supabase command line keeps it: one row per file of supabase/migrations/ applied, by the
-- timestamp its name starts with.
create table if not exists supabase_migrations.schema_migrations (
  version text primary key,
  statements text[],
  name text
);
