// Every text the upload pipeline gives the user.
export const duplicateTrackMessage = "This track is already in your library.";

export const uploadText = {
  duplicate: duplicateTrackMessage,
  offline: "Couldn't reach Velmor. Check your connection.",
  keysElsewhere: "Unlock your encrypted music on this computer first (scan the code with your iPhone).",
  plainNeedsConsent:
    "Encryption isn't set up on this computer, so this would be stored unencrypted. Set up encryption, or allow unencrypted uploads in Settings › Privacy.",
  unreadable: (reason: string) => `Couldn't read the file: ${reason}`,
  signInAgain: "Sign in again to upload.",
  coverWarning: "[upload] cover upload failed",
};
