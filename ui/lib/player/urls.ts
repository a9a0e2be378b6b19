// The addresses tracks play from, kept per track: the program's stream or a plain track's signed
// address (for as long as it stays valid), the opening of each under way so that two asks share
// one, why the latest opening failed, and a plain address's stream of the program.
import { decodedBase } from "./pcm";
import type { QueueTrack } from "./types";

export const urlLifetimeMs = 3_000_000;

export interface UrlServices {
  // The address a track plays from: the program's stream, or a plain track's signed address.
  // A failure says why in its error's message (shown once the track is the one to play).
  openForPlayback(trackId: string): Promise<string | null>;
  // A plain track's signed address opened as a stream of the program; null when it cannot be.
  openStream(track: QueueTrack, url: string): Promise<string | null>;
}

export interface Opened {
  url: string | null;
  base: string | null;
}

export class UrlCache {
  private urls = new Map<string, { url: string; at: number }>();
  private inflight = new Map<string, Promise<string | null>>();
  private errors = new Map<string, string>();
  private streams = new Map<string, Promise<string | null>>();

  constructor(
    private readonly services: UrlServices,
    private readonly now: () => number,
  ) {}

  // A valid address at hand, without waiting.
  cached(id: string): string | null {
    const hit = this.urls.get(id);
    if (!hit) return null;
    if (this.now() - hit.at >= urlLifetimeMs) {
      this.urls.delete(id);
      return null;
    }
    return hit.url;
  }

  prefetch(ids: string[]) {
    for (const id of ids) {
      if (this.cached(id) !== null || this.inflight.has(id)) continue;
      this.errors.delete(id);
      const request = this.services
        .openForPlayback(id)
        .catch((error: unknown) => {
          const reason = error instanceof Error ? error.message : "";
          if (reason) this.errors.set(id, reason);
          return null;
        })
        .then((url) => {
          if (url && this.inflight.get(id) === request) this.urls.set(id, { url, at: this.now() });
          return url;
        })
        .finally(() => {
          if (this.inflight.get(id) === request) this.inflight.delete(id);
        });
      this.inflight.set(id, request);
    }
  }

  async urlFor(id: string): Promise<string | null> {
    const cached = this.cached(id);
    if (cached) return cached;
    this.prefetch([id]);
    const url = await this.inflight.get(id);
    return url ?? this.cached(id);
  }

  // The decoded route for the address a track plays from: a plain track's signed address is
  // opened as a stream of the program first (once per address).
  async baseFor(entry: QueueTrack, url: string): Promise<string | null> {
    const base = decodedBase(url);
    if (base) return base;
    let stream = this.streams.get(url);
    if (!stream) {
      stream = this.services.openStream(entry, url).catch(() => null);
      this.streams.set(url, stream);
    }
    const opened = await stream;
    if (!opened) this.streams.delete(url);
    return opened ? decodedBase(opened) : null;
  }

  // The address and the decoded route together.
  async open(entry: QueueTrack): Promise<Opened> {
    const url = this.cached(entry.id) ?? (await this.urlFor(entry.id));
    const base = url ? await this.baseFor(entry, url) : null;
    return { url, base };
  }

  // Why the latest opening of a track failed, where it said.
  reason(id: string): string | undefined {
    return this.errors.get(id);
  }

  // An address whose blocks stopped coming (its signed source may have run out) is opened anew.
  forget(id: string, url: string) {
    this.urls.delete(id);
    this.streams.delete(url);
  }

  clear() {
    this.urls.clear();
    this.inflight.clear();
    this.streams.clear();
  }
}
