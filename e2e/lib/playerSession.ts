// A listener's program with tracks to play, for the tests that drive the player: encrypted and
// plain tracks on the stand-in, an offline copy, and the page signed in at the listener's home,
// with the player's state and calls reached through the page (lib/player.ts).
import { randomUUID } from "node:crypto";
import { expect } from "vitest";
import { eventually, stageUpload, type RunningApp } from "./app";
import { findPlayer } from "./player";
import { signedInUser, signedUrl, type SignedInUser, type Standin } from "./standin";
import { withAccountKey } from "./pages";

export interface Track {
  id: string;
  title: string;
  storage_path: string;
  encryption_version: number | null;
  row: Record<string, unknown>;
  format?: string;
}

export interface Listener extends SignedInUser {
  password: string;
  keyId: string;
  publicKey: string;
}

const mimeOf: Record<string, string> = { wav: "audio/wav", flac: "audio/flac", mp3: "audio/mpeg", m4a: "audio/mp4", ogg: "audio/ogg" };

export function playerSession(app: RunningApp, backend: Standin) {
  async function insertRow(row: Record<string, unknown>) {
    const columns = Object.keys(row);
    await backend.sql(
      `insert into public.tracks (${columns.join(", ")}) values (${columns.map((_, i) => `$${i + 1}`).join(", ")})`,
      Object.values(row),
    );
  }

  const session = {
    // A user with an account key, so that tracks can be encrypted to them.
    async makeUser(name: string): Promise<Listener> {
      const email = `${name}-${Date.now()}@example.org`;
      const password = "correct horse battery";
      const user = await signedInUser(backend, email, password);
      await backend.sql(`update public.profiles set username = $2 where id = $1`, [user.id, `${name}_${Date.now() % 100000}`]);
      return { ...user, password, ...(await withAccountKey(app, backend, user)) };
    },

    async encryptedTrack(user: SignedInUser, title: string, audio: Buffer, duration = 8): Promise<Track> {
      const id = randomUUID();
      const token = await stageUpload(app, audio);
      const finished = (
        await app.invoke("upload_finish", {
          args: { token, userId: user.id, trackId: id, supabaseUrl: backend.backendOrigin, anonKey: backend.anonKey, accessToken: user.accessToken },
        })
      ).ok as Record<string, unknown>;
      const row = { id, user_id: user.id, title, format: "wav", duration, file_size: audio.length, original_filename: `${title}.wav`, ...finished };
      await insertRow(row);
      return { id, title, storage_path: finished.storage_path as string, encryption_version: 1, row };
    },

    async plainTrack(user: SignedInUser, title: string, audio: Buffer, duration = 8, format = "wav"): Promise<Track> {
      const id = randomUUID();
      const storage_path = `${user.id}/${id}.${format}`;
      await fetch(`${backend.backendOrigin}/__test/storage/tracks/${storage_path}`, {
        method: "PUT",
        headers: { "content-type": mimeOf[format] ?? "application/octet-stream" },
        body: new Uint8Array(audio),
      });
      const row = { id, user_id: user.id, title, format, duration, file_size: audio.length, storage_path, original_filename: `${title}.${format}` };
      await insertRow(row);
      return { id, title, storage_path, encryption_version: null, row, format };
    },

    // The offline copy of an encrypted track, as the pages would make it.
    async downloadOffline(user: SignedInUser, track: Track) {
      const downloaded = await app.invoke("download_track", {
        args: {
          userId: user.id,
          trackId: track.id,
          url: await signedUrl(backend, user, "tracks", track.storage_path),
          file: `${track.id}.velm`,
          track: track.row,
          grant: null,
        },
      });
      expect(downloaded.err).toBeUndefined();
    },

    // Signed in as the user at their home, where the page's client finds the session it keeps.
    async openHome(user: Listener) {
      const token = await fetch(`${backend.backendOrigin}/auth/v1/token?grant_type=password`, {
        method: "POST",
        headers: { "content-type": "application/json", apikey: backend.anonKey },
        body: JSON.stringify({ email: user.email, password: user.password }),
      });
      const signedIn = await token.json();
      await app.session.execute(`localStorage.setItem("velmor-desktop-auth", arguments[0]); location.href = "/user/";`, JSON.stringify(signedIn));
      await eventually(
        () => app.session.execute<boolean>(`${findPlayer} return location.pathname.startsWith("/user") && findPlayer() !== null;`),
        (ready) => ready,
        20_000,
      );
    },

    callPlayer(method: string, ...args: unknown[]) {
      return app.session.execute<void>(`${findPlayer} findPlayer()[arguments[0]](...arguments[1]);`, method, args);
    },

    insertRow,
  };
  return session;
}

// A queue entry of a track, as the library pages hand it to the player.
export const entry = (t: Track, duration = 8) => ({
  id: t.id,
  title: t.title,
  artist: "Test Tones",
  storage_path: t.storage_path,
  format: t.format ?? "wav",
  duration,
  cover_art_url: null,
  encryption_version: t.encryption_version,
  web_storage_path: null,
});
