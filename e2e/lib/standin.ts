// The local stand-in of the backend, started in this process, and a signed-in user on it.
import { startStandin } from "../../dev/backend/src/standin";

export type Standin = Awaited<ReturnType<typeof startStandin>>;

export async function startBackend(): Promise<Standin> {
  return startStandin({ backendPort: 0, sitePort: 0, testEndpoints: true });
}

export interface SignedInUser {
  id: string;
  email: string;
  accessToken: string;
}

export async function signedInUser(backend: Standin, email: string, password = "correct horse battery"): Promise<SignedInUser> {
  const created = await fetch(`${backend.backendOrigin}/__test/users`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email, password, confirmed: true }),
  });
  if (!created.ok) throw new Error(`creating ${email}: ${created.status} ${await created.text()}`);
  const token = await fetch(`${backend.backendOrigin}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers: { "content-type": "application/json", apikey: backend.anonKey },
    body: JSON.stringify({ email, password }),
  });
  const session = (await token.json()) as { access_token: string; user: { id: string } };
  if (!token.ok) throw new Error(`signing in ${email}: ${token.status}`);
  return { id: session.user.id, email, accessToken: session.access_token };
}

export async function signedUrl(backend: Standin, user: SignedInUser, bucket: string, objectPath: string) {
  const r = await fetch(`${backend.backendOrigin}/storage/v1/object/sign/${bucket}/${objectPath}`, {
    method: "POST",
    headers: { "content-type": "application/json", apikey: backend.anonKey, authorization: `Bearer ${user.accessToken}` },
    body: JSON.stringify({ expiresIn: 600 }),
  });
  const body = (await r.json()) as { signedURL: string };
  if (!r.ok) throw new Error(`signing ${objectPath}: ${r.status}`);
  return `${backend.backendOrigin}/storage/v1${body.signedURL}`;
}
