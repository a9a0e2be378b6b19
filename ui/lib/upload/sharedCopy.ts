// The upload road a saved copy of a shared track takes: the same pipeline as a dropped file.
import type { TrackUploader } from "@/lib/saveSharedTrack";
import { uploadTrack } from "./pipeline";

export const uploadSharedCopy: TrackUploader = (input) => uploadTrack(input);
