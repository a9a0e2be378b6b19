// Texts of the player's pieces that screen readers hear.
export const barText = {
  player: "Player",
  seek: "Seek",
  positionOf: (at: string, of: string) => `${at} of ${of}`,
  volumePercent: (percent: number) => `${percent}%`,
  nowPlaying: (title: string, artist: string | null | undefined) => (artist ? `Now playing: ${title} by ${artist}` : `Now playing: ${title}`),
  listed: (n: number) => `${n} ${n === 1 ? "track" : "tracks"}`,
} as const;

// How far an arrow key moves the play position, in seconds.
export const seekStep = 5;
