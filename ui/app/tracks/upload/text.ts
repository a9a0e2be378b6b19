const plural = (n: number, one: string) => (n === 1 ? one : `${one}s`);

export const text = {
  brand: "Velmor",
  back: "← My tracks",
  title: "Upload tracks",
  subtitle: "MP3, WAV, M4A, or FLAC · up to 500 MB each · drop multiple files at once",
  glyph: "♪",
  dropFirst: "Drop files here",
  dropMore: "Drop more files to add them",
  browse: "or click to browse · multiple files supported",
  chooserLabel: "Choose audio files",
  titlePlaceholder: "Title",
  artistPlaceholder: "Artist",
  remove: "Remove",
  uploading: "Uploading",
  done: "Uploaded",
  failed: "Failed",
  upload: (pending: number) => `Upload ${pending} ${plural(pending, "track")}`,
  running: (at: number, of: number) => `Uploading ${at} of ${of}…`,
  summary: (uploaded: number, failed: number) =>
    failed > 0 ? `${uploaded} uploaded, ${failed} failed` : `${uploaded} ${plural(uploaded, "track")} uploaded`,
  library: "Go to library →",
};
