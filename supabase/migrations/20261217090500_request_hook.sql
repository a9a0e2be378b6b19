-- A project's REST API runs app.check_request() before every request, so that an ended session or a
-- missing second factor gets its clear answer there too, not only an empty result from the policies.
-- Set for this database only, where the API reads it. A database without the API's own role (one that
-- only holds the schema) has nothing to set.
do $$
begin
  if exists (select 1 from pg_roles where rolname = 'authenticator') then
    execute format('alter role authenticator in database %I set pgrst.db_pre_request = %L', current_database(), 'app.check_request');
    notify pgrst, 'reload config';
  end if;
end
$$;
