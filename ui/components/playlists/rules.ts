// The dialogs' rules: the cover picker's limits, the editor's save sequence and the selection order.
import { isSiteError, type SiteClient } from "@/lib/site";
import { addText, editorText as text } from "./text";

export const maxCoverBytes = 8_388_608;

// The editor tests the type before the size; null when the file may be chosen.
export function pickRefusal(file: { size: number; type: string }): string | null {
  if (!file.type.startsWith("image/")) return text.notImage;
  if (file.size > maxCoverBytes) return text.tooLarge;
  return null;
}

export interface SavedPlaylist {
  id: string;
  name: string;
  created_at?: string;
  cover_art_path: string | null;
  description: string | null;
}

export interface SaveInput {
  // The playlist edited, or the one an earlier, partly failed save of a new playlist created.
  playlist: { id: string; name: string; cover_art_path: string | null } | null;
  // created_at of a playlist an earlier save created, so that it is reported as new.
  createdAt?: string;
  name: string;
  description: string;
  // False while an edit's stored description is unread and the field untouched: it is then left alone.
  descriptionKnown: boolean;
  file: Blob | null;
  removeCover: boolean;
}

export type SaveDeps = Pick<SiteClient, "renamePlaylist" | "createPlaylist" | "uploadPlaylistCover" | "deletePlaylistCover"> & {
  saveDescription(id: string, description: string | null): Promise<void>;
};

export interface SaveResult {
  saved: SavedPlaylist;
  // A step after the rename or creation failed: the playlist exists, the dialog shows this.
  error: string | null;
}

function serverText(err: unknown, fallback: string): string {
  return isSiteError(err) && err.serverMessage ? err.serverMessage : fallback;
}

// Rejects with the text to show when the rename or creation fails; later failures come back in the result.
export async function savePlaylist(input: SaveInput, deps: SaveDeps): Promise<SaveResult> {
  const name = input.name.trim();
  let id: string;
  let createdAt = input.createdAt;
  if (input.playlist) {
    id = input.playlist.id;
    if (name !== input.playlist.name) {
      try {
        await deps.renamePlaylist(id, name);
      } catch (err) {
        throw new Error(serverText(err, text.renameFailed));
      }
    }
  } else {
    let answer: Awaited<ReturnType<SaveDeps["createPlaylist"]>>;
    try {
      answer = await deps.createPlaylist(name);
    } catch (err) {
      throw new Error(serverText(err, text.createFailed));
    }
    if (!answer.playlist?.id) throw new Error(text.createFailed);
    id = answer.playlist.id;
    createdAt = answer.playlist.created_at;
  }
  const errors: string[] = [];
  let cover = input.playlist?.cover_art_path ?? null;
  if (input.file) {
    try {
      const answer = await deps.uploadPlaylistCover(id, input.file);
      if (answer.cover_art_path) cover = answer.cover_art_path;
    } catch (err) {
      errors.push(serverText(err, text.coverFailed));
    }
  } else if (input.removeCover && cover) {
    try {
      await deps.deletePlaylistCover(id);
      cover = null;
    } catch {
      // The old cover stays, as the card shows.
    }
  }
  const description = input.description.trim() || null;
  const editing = input.playlist !== null;
  if ((description !== null || editing) && input.descriptionKnown) {
    try {
      await deps.saveDescription(id, description);
    } catch {
      errors.push(text.descriptionFailed);
    }
  }
  const saved: SavedPlaylist = { id, name, cover_art_path: cover, description };
  if (createdAt !== undefined) saved.created_at = createdAt;
  return { saved, error: errors.length ? errors.join(" ") : null };
}

// Selecting again after deselecting moves a track to the end of the order.
export function toggleSelection(selected: readonly string[], id: string): string[] {
  return selected.includes(id) ? selected.filter((s) => s !== id) : [...selected, id];
}

export function addFailureText(err: unknown): string {
  if (isSiteError(err, 0)) return addText.offline;
  return serverText(err, addText.failed);
}
