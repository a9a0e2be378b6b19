"use client";
// The owner's panel of an object's one link (an encrypted track's, a playlist's): the link with
// copy, its views, reset and delete, and its settings; or, before there is one, the settings and
// the button that makes it. Beside it, sharing with a person by user name and the people with access.
import type { ReactNode } from "react";
import { Avatar, button, heading, input, note, quiet, section } from "./parts";
import { linkText } from "./text";
import type { LinkSettingsState } from "./useLinkSettings";

interface LinkPanelProps {
  title: string;
  // Under the title; the title shows without a link too when there is a note.
  note?: string;
  // The dialog's link state (useLinkSettings).
  state: LinkSettingsState & { link: { url: string; view_count: number } | null };
  // The link's settings, as each kind of object has them.
  settings: ReactNode;
  create: { label: string; busyLabel: string; action: string; onCreate: () => void };
}

export function LinkPanel({ title, note: about, state, settings, create }: LinkPanelProps) {
  const { link, changed, copied } = state;
  const disabled = state.running !== null;
  const titled = link !== null || about !== undefined;
  return (
    <div className={section}>
      {titled && <h3 className={heading}>{title}</h3>}
      {about && <p className={note}>{about}</p>}
      {link ? (
        <>
          <div className="mt-3 flex items-center gap-2">
            <input readOnly aria-label={title} value={link.url} className={`${input} font-mono text-xs`} />
            <button type="button" className={quiet} onClick={() => void state.copy()}>
              {copied ? linkText.copied : linkText.copy}
            </button>
          </div>
          <div className="mt-2 flex items-center gap-3 text-xs text-white/50">
            <span>{linkText.views(link.view_count)}</span>
            <button type="button" className={quiet} disabled={disabled} onClick={() => void state.reset()}>
              {linkText.resetLink}
            </button>
            <button type="button" className={quiet} disabled={disabled} onClick={() => void state.remove()}>
              {linkText.deleteLink}
            </button>
          </div>
          {settings}
          {changed && <p className="mt-2 text-xs text-amber-300">{linkText.unsaved}</p>}
        </>
      ) : (
        <>
          {settings}
          <button type="button" className={`${button} mt-3`} disabled={disabled} onClick={create.onCreate}>
            {state.running === create.action ? create.busyLabel : create.label}
          </button>
        </>
      )}
    </div>
  );
}

export function ShareWithUser({ about, username, onUsername, onShare, busy, disabled, children }: {
  about: string;
  username: string;
  onUsername: (name: string) => void;
  onShare: () => void;
  busy: boolean;
  disabled: boolean;
  // Lines under the field.
  children?: ReactNode;
}) {
  return (
    <div className={section}>
      <h3 className={heading}>{linkText.shareWithUser}</h3>
      <p className={note}>{about}</p>
      <form
        className="mt-3 flex gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          onShare();
        }}
      >
        <input
          aria-label={linkText.username}
          placeholder={linkText.username}
          value={username}
          onChange={(e) => onUsername(e.target.value)}
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          className={input}
        />
        <button type="submit" className={button} disabled={disabled || username.trim() === ""}>
          {busy ? linkText.sharing : linkText.share}
        </button>
      </form>
      {children}
    </div>
  );
}

export interface PersonRow {
  id: string;
  name: string;
  avatarUrl: string | null;
  // A second line under the name, or a badge beside it.
  detail?: string;
  badge?: string;
}

export function PeopleList({ people, disabled, onRemove }: { people: PersonRow[]; disabled: boolean; onRemove: (id: string) => void }) {
  return (
    <div className={section}>
      <h3 className={heading}>{linkText.people}</h3>
      {people.length === 0 ? (
        <p className="mt-2 text-sm text-white/50">{linkText.nobody}</p>
      ) : (
        <ul className="mt-2 space-y-2">
          {people.map((p) => (
            <li key={p.id} className="flex items-center gap-3">
              <Avatar url={p.avatarUrl} name={p.name} />
              <div className="min-w-0 flex-1">
                <p className="truncate text-sm">
                  {p.name}
                  {p.badge && <span className="ml-2 rounded bg-white/10 px-1.5 py-0.5 text-[10px]">{p.badge}</span>}
                </p>
                {p.detail && <p className="text-xs text-white/50">{p.detail}</p>}
              </div>
              <button type="button" className={quiet} disabled={disabled} onClick={() => onRemove(p.id)}>
                {linkText.remove}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
