// Every text the track-access modules show or fail with.
export const accessText = {
  noTrack: "Couldn't load this track. Check your connection.",
  noConnection: "Couldn't reach Velmor. Check your connection.",
  noGrant: "The owner hasn't unlocked this track for you yet. It will play once they next open Velmor.",
  noEncryption: "Couldn't load this track's encryption details.",
  grantChanged: "This track changed since it was shared. It will play once the owner next opens Velmor.",
  signInFirst: "Sign in first.",
  notFound: "Couldn't find this track.",
  notOwner: "Only the track's owner can change web playback.",
  notEncrypted: "This track isn't encrypted — it already plays on the web.",
  notUnlocked: "This track isn't unlocked for you yet. Try again in a moment.",
  notReadable: "Couldn't read this track. Check your connection.",
} as const;

export const webPlaybackUnavailableText = "This track is end-to-end encrypted. Turn on web playback in its menu to play it on the web.";

export const fail = (text: string): never => {
  throw new Error(text);
};
