import { keyStoreName } from "@/lib/keys/keyStatus";

const oneTime = "This is a one-time step — you won't be asked again on this computer.";

export const text = {
  signOut: "Sign out",
  cancel: "Cancel",

  introTitle: "Protect your music",
  introPoints: [
    "Tracks you upload from this app are encrypted on this computer before they leave it. Not even Velmor can listen to them.",
    `Your key is saved in ${keyStoreName}. This is a one-time setup — you won't be asked again on this computer.`,
    "You'll get a 24-word recovery phrase. It's the only way back in if you lose all your devices — we can't reset it for you.",
  ],
  createPhrase: "Create my recovery phrase",
  laterNote: "Without encryption, tracks are stored unencrypted: Velmor asks before it uploads any that way.",
  later: "Not now",

  phraseTitle: "Your recovery phrase",
  phraseSubtitle: "Write these 24 words down, in order, and keep them somewhere safe. This is the only time they'll be shown.",
  resetSubtitle: "This creates a new encryption key. Tracks encrypted with your old key can't be played unless you find your old phrase.",
  phraseNote: "Keep it in a password manager, not in a note or an email.",
  writtenDown: "I've written it down",
  copyPhrase: "Copy",
  phraseCopied: "Copied. It leaves the clipboard in a minute.",
  copyFailed: "Couldn't copy. Select the words and copy them instead.",
  loadingWords: "Loading your phrase…",
  tryAgain: "Try again",

  showAgain: "‹ Show phrase again",
  confirmTitle: "Confirm your phrase",
  confirmSubtitle: "Enter these words from your phrase to make sure you've saved it.",
  wordLabel: (position: number) => `Word #${position + 1}`,
  confirm: "Confirm",
  saving: "Saving…",
  mismatch: "Those words don't match. Check your phrase and try again.",
  saveFailed: (message: string) => `Couldn't save your key: ${message}`,

  doneTitle: "Encryption is set up",
  doneSubtitle: `Your key is saved in ${keyStoreName}, so you won't need to do this again on this computer. Keep your recovery phrase safe.`,
  continue: "Continue",

  unlockTitle: "Unlock your music",
  codeSubtitle: `Scan this code with the Velmor app on your iPhone to send your encryption key here. It's saved in ${keyStoreName}. ${oneTime}`,
  usePhrase: "Use recovery phrase instead",
  scanInstead: "‹ Scan with the iPhone app instead",
  phraseEntrySubtitle: `Enter your 24-word recovery phrase once and it's saved in ${keyStoreName}. ${oneTime}`,
  phrasePlaceholder: "word1 word2 word3 …",
  phraseLabel: "Recovery phrase",
  restore: "Restore",
  restoring: "Restoring…",
  lostPhrase: "Lost your recovery phrase?",
  startOverTitle: "Start over with a new key?",
  startOverText:
    "Without your recovery phrase or another device with your key, your encrypted tracks can't be recovered — by you or by Velmor. A new key only protects tracks you upload from now on.",
  createNewKey: "Create new key",
  unlockedTitle: "Your music is unlocked",
  unlockedSubtitle: `Your key is saved in ${keyStoreName}. You won't be asked for your recovery phrase again on this computer.`,
};
