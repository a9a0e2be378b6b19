export const text = {
  greeting: (hour: number) => (hour < 12 ? "Good morning" : hour < 18 ? "Good afternoon" : "Good evening"),
  recentHeading: "Recently played",
  playlistsHeading: "Your playlists",
  addedHeading: "Recently added",
  seeAll: "See all",
  untitled: "Untitled",
  unknownArtist: "Unknown artist",
  emptyTitle: "Your library is empty",
  emptyText: "Upload your first track to get started.",
  emptyLink: "Upload a track",
  loadWhat: "your library",
};
