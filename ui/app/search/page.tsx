"use client";
import CoverPlaceholder from "@/components/CoverPlaceholder";
import { durationText } from "@/components/library/format";
import { coverUrl, publicObjectUrl } from "@/lib/trackFacts";
import { ListMusicGlyph, PlayGlyph, Spinner } from "@/components/library/icons";
import { AppLink } from "@/lib/router";
import { route } from "@/lib/routes";
import { text } from "./text";
import { hasResults, personName, useSearch } from "./useSearch";

export default function SearchPage() {
  const page = useSearch();
  const answer = page.answer;
  return (
    <main className="mx-auto max-w-3xl px-6 pt-8">
      <div className="relative">
        <input
          type="search"
          data-search-field
          autoFocus
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          value={page.query}
          onChange={(e) => page.setQuery(e.target.value)}
          placeholder={text.placeholder}
          aria-label={text.placeholder}
          className="w-full rounded-2xl border border-white/10 bg-white/5 px-5 py-3.5 pr-12 text-lg text-white outline-none placeholder:text-white/30 focus:border-white/30"
        />
        {page.searching && (
          <span role="status" aria-label={text.searching} className="absolute right-4 top-1/2 -translate-y-1/2">
            <Spinner />
          </span>
        )}
      </div>

      {page.query === "" && (
        <div className="mt-20 flex flex-col items-center text-center text-white/55">
          <span className="text-4xl" aria-hidden="true">
            {text.hintMark}
          </span>
          <p className="mt-3 text-sm">{text.hint}</p>
        </div>
      )}

      {answer && !page.searching && !hasResults(answer) && <p className="mt-16 text-center text-sm text-white/50">{text.noResults(page.query)}</p>}

      {answer && hasResults(answer) && (
        <div className="mt-8 space-y-8">
          {answer.tracks?.length > 0 && (
            <section>
              <h2 className="mb-2 text-sm font-medium text-white/60">{text.tracks}</h2>
              <ul>
                {answer.tracks.map((t) => {
                  const url = coverUrl(t.cover_art_path);
                  return (
                    <li key={t.id}>
                      <button type="button" onClick={() => page.play(t)} className="group flex w-full items-center gap-3 rounded-lg px-2 py-2 text-left hover:bg-white/5">
                        <span className="relative h-10 w-10 shrink-0 overflow-hidden rounded">
                          {url ? <img src={url} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder />}
                          <span className="absolute inset-0 flex items-center justify-center bg-black/40 text-white opacity-0 group-hover:opacity-100">
                            <PlayGlyph className="h-4 w-4" />
                          </span>
                        </span>
                        <span className="min-w-0 flex-1">
                          <span className="block truncate text-sm text-white">{t.title || text.untitled}</span>
                          <span className="block truncate text-xs text-white/50">{t.artist || text.unknownArtist}</span>
                        </span>
                        {durationText(t.duration) && <span className="text-xs text-white/55">{durationText(t.duration)}</span>}
                      </button>
                    </li>
                  );
                })}
              </ul>
            </section>
          )}
          {answer.playlists?.length > 0 && (
            <section>
              <h2 className="mb-2 text-sm font-medium text-white/60">{text.playlists}</h2>
              <ul>
                {answer.playlists.map((p) => (
                  <li key={p.id}>
                    <AppLink href={route("/playlist", { id: p.id })} className="flex items-center gap-3 rounded-lg px-2 py-2 hover:bg-white/5">
                      <span className="flex h-10 w-10 items-center justify-center rounded bg-white/5 text-white/50">
                        <ListMusicGlyph className="h-5 w-5" />
                      </span>
                      <span className="truncate text-sm text-white">{p.name}</span>
                    </AppLink>
                  </li>
                ))}
              </ul>
            </section>
          )}
          {answer.profiles?.length > 0 && (
            <section>
              <h2 className="mb-2 text-sm font-medium text-white/60">{text.people}</h2>
              <ul>
                {answer.profiles.map((p, i) => {
                  const name = personName(p);
                  const avatar = publicObjectUrl("avatars", p.avatar_path);
                  const face = (
                    <>
                      {avatar ? (
                        <img src={avatar} alt="" className="h-10 w-10 rounded-full object-cover" />
                      ) : (
                        <span className="flex h-10 w-10 items-center justify-center rounded-full bg-white/10 text-sm font-medium text-white">{name.charAt(0).toUpperCase()}</span>
                      )}
                      <span className="min-w-0">
                        <span className="block truncate text-sm text-white">{name}</span>
                        {p.username && <span className="block truncate text-xs text-white/50">@{p.username}</span>}
                      </span>
                    </>
                  );
                  return (
                    <li key={p.id ?? `${p.username}-${i}`}>
                      {p.username ? (
                        <AppLink href={route("/user", { id: p.username })} className="flex items-center gap-3 rounded-lg px-2 py-2 hover:bg-white/5">
                          {face}
                        </AppLink>
                      ) : (
                        <div className="flex items-center gap-3 px-2 py-2">{face}</div>
                      )}
                    </li>
                  );
                })}
              </ul>
            </section>
          )}
        </div>
      )}
    </main>
  );
}
