"use client";
import { useEffect, useRef, useState, type FormEvent } from "react";
import CoverPlaceholder from "@/components/CoverPlaceholder";
import { Dialog } from "@/components/library/Dialog";
import { coverUrl } from "@/lib/trackFacts";
import { getBackendClient } from "@/lib/backend";
import { loadDescription, saveDescription } from "@/lib/data/playlists";
import { site } from "@/lib/site";
import { pickRefusal, savePlaylist, type SavedPlaylist } from "./rules";
import { editorText as text } from "./text";
import FilePicker from "@/components/FilePicker";

export type { SavedPlaylist };

export interface EditedPlaylist {
  id: string;
  name: string;
  cover_art_path: string | null;
}

interface Props {
  playlist?: EditedPlaylist;
  onClose: () => void;
  onSaved: (saved: SavedPlaylist) => void;
}

const field = "w-full rounded-lg border border-white/10 bg-white/5 px-3 py-2 text-sm text-white placeholder:text-white/30 focus:border-white/30 focus:outline-none";

export default function PlaylistEditorDialog({ playlist, onClose, onSaved }: Props) {
  const [name, setName] = useState(playlist?.name ?? "");
  const [description, setDescription] = useState("");
  // An edit's stored description is written back only once it is known or the user typed one.
  const [descriptionKnown, setDescriptionKnown] = useState(!playlist);
  const [file, setFile] = useState<File | null>(null);
  const [preview, setPreview] = useState<string | null>(coverUrl(playlist?.cover_art_path));
  const [removeCover, setRemoveCover] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // What a save that failed half-way already stored: later saves build on it, closing reports it.
  const [partial, setPartial] = useState<SavedPlaylist | null>(null);
  const objectUrl = useRef<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const touched = useRef(false);

  useEffect(() => {
    if (!playlist) return;
    let live = true;
    void loadDescription(getBackendClient(), playlist.id).then((stored) => {
      if (!live) return;
      if (!touched.current && stored) setDescription(stored);
      setDescriptionKnown(true);
    });
    return () => {
      live = false;
    };
  }, [playlist]);

  useEffect(() => () => {
    if (objectUrl.current) URL.revokeObjectURL(objectUrl.current);
  }, []);

  const close = () => {
    if (partial) onSaved(partial);
    onClose();
  };

  const pick = (chosen: File | undefined) => {
    if (!chosen) return;
    const refusal = pickRefusal(chosen);
    if (refusal) {
      setError(refusal);
      return;
    }
    setError(null);
    setFile(chosen);
    setRemoveCover(false);
    if (objectUrl.current) URL.revokeObjectURL(objectUrl.current);
    objectUrl.current = URL.createObjectURL(chosen);
    setPreview(objectUrl.current);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!name.trim() || saving) return;
    setSaving(true);
    setError(null);
    try {
      const base = partial
        ? { id: partial.id, name: partial.name, cover_art_path: partial.cover_art_path }
        : (playlist ?? null);
      const result = await savePlaylist(
        {
          playlist: base,
          ...(partial?.created_at ? { createdAt: partial.created_at } : {}),
          name,
          description,
          descriptionKnown: descriptionKnown || touched.current,
          file,
          removeCover,
        },
        { ...site, saveDescription: (id, value) => saveDescription(getBackendClient(), id, value) },
      );
      if (result.error) {
        setPartial(result.saved);
        setError(result.error);
        return;
      }
      onSaved(result.saved);
      onClose();
    } catch (err) {
      setError((err instanceof Error && err.message) || text.failed);
    } finally {
      setSaving(false);
    }
  };

  const editing = Boolean(playlist ?? partial);
  const shown = removeCover ? null : preview;
  return (
    <Dialog label={playlist ? text.editTitle : text.newTitle} onClose={close} className="w-full max-w-md">
      <form onSubmit={(e) => void submit(e)}>
        <h2 className="mb-4 text-lg font-semibold text-white">{playlist ? text.editTitle : text.newTitle}</h2>
        <div className="flex gap-4">
          <div className="flex shrink-0 flex-col items-center gap-2">
            <button
              type="button"
              aria-label={text.chooseCover}
              onClick={() => picker.current?.click()}
              className="group relative h-32 w-32 overflow-hidden rounded-xl"
            >
              {shown ? <img src={shown} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder playlist />}
              <span className="absolute inset-0 flex items-center justify-center bg-black/50 text-xs text-white opacity-0 group-hover:opacity-100">
                {shown ? text.change : text.addCover}
              </span>
            </button>
            <FilePicker ref={picker} accept="image/*" testId="cover-file" onFile={pick} />
            {shown && (
              <button
                type="button"
                onClick={() => {
                  setRemoveCover(true);
                  setFile(null);
                }}
                className="text-xs text-white/60 underline hover:text-white"
              >
                {text.removeCover}
              </button>
            )}
          </div>
          <div className="flex min-w-0 flex-1 flex-col gap-3">
            <label className="text-xs text-white/60">
              {text.name}
              <input autoFocus value={name} maxLength={100} placeholder={text.namePlaceholder} onChange={(e) => setName(e.target.value)} className={`${field} mt-1`} />
            </label>
            <label className="text-xs text-white/60">
              {text.description}
              <textarea
                value={description}
                rows={3}
                maxLength={300}
                placeholder={text.descriptionPlaceholder}
                onChange={(e) => {
                  touched.current = true;
                  setDescription(e.target.value);
                }}
                className={`${field} mt-1 resize-none`}
              />
            </label>
          </div>
        </div>
        {error && <p role="alert" className="mt-3 text-sm text-red-400">{error}</p>}
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" onClick={close} className="rounded-full px-4 py-1.5 text-sm text-white/70 hover:text-white">
            {text.cancel}
          </button>
          <button type="submit" disabled={saving || !name.trim()} className="rounded-full bg-white px-4 py-1.5 text-sm font-medium text-black disabled:opacity-50">
            {saving ? text.saving : editing ? text.save : text.create}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
