export const text = {
  placeholder: "Tracks, playlists, people…",
  hintMark: "⌕",
  hint: "Search your tracks, playlists, and people",
  noResults: (query: string) => `No results for “${query}”`,
  tracks: "Tracks",
  playlists: "Playlists",
  people: "People",
  untitled: "Untitled",
  unknownArtist: "Unknown artist",
  unknownPerson: "Unknown",
  searching: "Searching",
};
