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
  percent: (n: number) => `${n}%`,
  progressOf: (title: string) => `Upload of ${title}`,
  done: "Uploaded",
  failed: "Failed",
  upload: (pending: number) => `Upload ${pending} ${plural(pending, "track")}`,
  running: (at: number, of: number) => `Uploading ${at} of ${of}…`,
  summary: (uploaded: number, failed: number, refused = 0) =>
    [failed > 0 ? `${uploaded} uploaded, ${failed} failed` : `${uploaded} ${plural(uploaded, "track")} uploaded`, refused > 0 ? `${refused} not audio` : ""]
      .filter(Boolean)
      .join(", "),
  checking: "Reading…",
  refused: "Not added",
  refusedWhy: (name: string, reason: string) => `“${name}” wasn't added. ${reason}`,
  library: "Go to library →",

  plainTitle: "Encryption isn't set up on this computer",
  plainAsk: "Tracks you upload here will be stored unencrypted, so they can be read on Velmor's servers. You'll be asked before anything is uploaded this way.",
  plainChosen:
    "Tracks you upload here are stored unencrypted, without asking first, as you chose for this computer. You can change that in Settings › Privacy.",
  setUpKeys: "Set up encryption",
  askTitle: "Upload without encryption?",
  askText: (count: number) =>
    count === 1
      ? "This track will be stored unencrypted: it can be read on Velmor's servers. Set up encryption first to keep it private."
      : `These ${count} tracks will be stored unencrypted: they can be read on Velmor's servers. Set up encryption first to keep them private.`,
  askRemember: "Don't ask again for this account on this computer",
  askUpload: "Upload unencrypted",
  askCancel: "Cancel",
};
