// Every text the upload pipeline gives the user.
export const duplicateTrackMessage = "This track is already in your library.";

export const uploadText = {
  duplicate: duplicateTrackMessage,
  offline: "Couldn't reach Velmor. Check your connection.",
  keysElsewhere: "Unlock your encrypted music on this computer first (scan the code with your iPhone).",
  unreadable: (reason: string) => `Couldn't read the file: ${reason}`,
  signInAgain: "Sign in again to upload.",
  coverWarning: "[upload] cover upload failed",
};
