// The upload road a saved copy of a shared track takes.
import type { TrackUploader } from "@/lib/saveSharedTrack";

export const uploadSharedCopy: TrackUploader = async () => {
  throw new Error("Couldn't save this track.");
};
