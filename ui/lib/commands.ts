// Every command the pages may send across the bridge: the program's own (the native command table)
// and the shell's plugin commands the pages use. Arguments are camelCase objects; answers are the
// JSON the native side writes, whose keys keep its snake_case.

// Where a track's bytes are for playback and web copies.
export type SourceArg = { kind: "local"; file: string } | { kind: "remote"; url: string } | { kind: "synced" };

// A recipient's grant, passed with the encryption record when the track is not the caller's own.
export interface GrantInfo {
  wrappedKey: string;
  recipientKeyId: string;
}

export interface EncryptionInfo {
  fileId: string;
  keyId: string;
  wrappedFileKey?: string | null;
  chunkSize?: number | null;
  plaintextSize?: number | null;
  grant?: GrantInfo | null;
}

export interface OpenArgs {
  userId: string;
  trackId: string;
  format?: string | null;
  source: SourceArg;
  encryption?: EncryptionInfo | null;
}

export interface FinishArgs {
  token: string;
  userId: string;
  trackId: string;
  supabaseUrl: string;
  anonKey: string;
  accessToken: string;
}

// With these, upload_begin starts the storage post at once and each slice is sent as it arrives.
export type BeginArgs = Omit<FinishArgs, "token"> & { size: number };

// The encryption columns of the track row an encrypted upload wrote.
export interface FinishResult {
  storage_path: string;
  encryption_version: 1;
  key_id: string;
  file_id: string;
  wrapped_file_key: string;
  chunk_size: number;
  plaintext_size: number;
  encrypted_size: number;
}

export interface DownloadArgs {
  userId: string;
  trackId: string;
  url: string;
  file: string;
  track: unknown;
  grant?: unknown;
}

export interface OfflineEntry {
  trackId: string;
  file: string;
  size: number;
  downloadedAt: number;
  track: unknown;
  grant: unknown;
}

export interface WebCopyArgs {
  userId: string;
  trackId: string;
  source: SourceArg;
  encryption: EncryptionInfo;
  path: string;
  contentType: string;
  supabaseUrl: string;
  anonKey: string;
  accessToken: string;
}

export interface GrantItem {
  trackId: string;
  fileId: string;
  keyId: string;
  wrappedFileKey: string;
  recipientUserId: string;
  recipientKeyId: string;
  recipientPublicKey: string;
}

export interface WrappedGrant {
  track_id: string;
  file_id: string;
  recipient_user_id: string;
  recipient_key_id: string;
  wrapped_key: string;
}

export interface CommittedKeys {
  key_id: string;
  key_version: number;
  recovery_salt: string;
  recovery_wrapped_account_key: string;
  public_key: string;
}

export interface SyncedFolder {
  path: string;
  name: string;
  exists: boolean;
}

export interface FolderPreview {
  path: string;
  name: string;
  count: number;
  bytes: number;
}

export interface ImportedFile {
  path: string;
  name: string;
  size: number;
  trackId: string | null;
}

type UserArg = { userId: string };
type Command<A, R> = { args: A; answer: R };
type NoArgs = undefined;

// The program's 41 commands, as the native command table declares them.
export interface NativeCommands {
  debug_log: Command<{ message: string }, null>;
  device_info: Command<NoArgs, { os: string; os_version: string; model: string; arch: string }>;
  debug_selftest_stream: Command<NoArgs, string | null>;
  dedupe_tag: Command<UserArg & { fingerprint: string }, string | null>;
  keys_local_id: Command<UserArg, string | null>;
  keys_public_key: Command<UserArg, { key_id: string; public_key: string } | null>;
  keys_prepare_setup: Command<UserArg & { reset: boolean }, { words: string[]; fresh: boolean }>;
  keys_commit_setup: Command<UserArg, CommittedKeys>;
  keys_finish_setup: Command<UserArg, null>;
  keys_restore: Command<
    UserArg & { phrase: string; keyId: string; recoverySalt: string; recoveryWrappedAccountKey: string },
    null
  >;
  keys_link_begin: Command<NoArgs, { request_id: string; public_key: string; qr: string }>;
  keys_link_finish: Command<UserArg & { requestId: string; keyId: string; wrappedAccountKey: string }, null>;
  keys_link_cancel: Command<NoArgs, null>;
  grants_wrap: Command<UserArg & { items: GrantItem[] }, WrappedGrant[]>;
  upload_begin: Command<{ args?: BeginArgs }, string>;
  // Takes raw bytes and a header, not JSON: sent with `appendUpload` of ./native.
  upload_append: Command<never, null>;
  upload_cancel: Command<{ token: string }, null>;
  upload_finish: Command<{ args: FinishArgs }, FinishResult>;
  downloads_list: Command<UserArg, OfflineEntry[]>;
  download_remove: Command<UserArg & { trackId: string }, null>;
  download_track: Command<{ args: DownloadArgs }, OfflineEntry>;
  // The local copy of the library: an entry's bytes (null when there is none); writes take raw
  // bytes and headers: sent with `writeLibraryCopy` of ./native.
  library_cache_read: Command<UserArg & { key: string }, ArrayBuffer | null>;
  library_cache_write: Command<never, null>;
  library_cache_remove: Command<UserArg & { key: string }, null>;
  library_cache_clear: Command<{ userId: string | null }, null>;
  web_copy_upload: Command<{ args: WebCopyArgs }, null>;
  playback_open: Command<{ args: OpenArgs }, string>;
  playback_clear: Command<NoArgs, null>;
  folder_sync_start: Command<UserArg, null>;
  folder_sync_stop: Command<NoArgs, null>;
  folder_sync_list: Command<UserArg, SyncedFolder[]>;
  folder_sync_preview: Command<UserArg & { path: string }, FolderPreview>;
  folder_sync_add: Command<UserArg & { path: string; importExisting: boolean }, null>;
  folder_sync_remove: Command<UserArg & { path: string }, null>;
  folder_sync_approve: Command<UserArg, null>;
  folder_sync_skip: Command<UserArg & { current: string | null }, null>;
  folder_sync_read: Command<{ path: string }, ArrayBuffer>;
  folder_sync_done: Command<UserArg & { path: string; size: number; trackId: string | null }, null>;
  folder_sync_forget: Command<UserArg & { paths: string[] }, null>;
  folder_sync_imported: Command<UserArg, ImportedFile[]>;
  folder_sync_local_files: Command<UserArg, { trackId: string; size: number }[]>;
}

// The dialog plugin's folder and file picker; answers the chosen path(s), or null when cancelled.
export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

// The desktop's settings of the program: playing on with the window closed, starting at login.
export interface DesktopSettings {
  keepPlaying: boolean;
  startAtLogin: boolean;
}

// The shell's plugin commands the pages call. Each must be in the window's permission list.
export interface PluginCommands {
  "plugin:app|version": Command<NoArgs, string>;
  "plugin:deep-link|get_current": Command<NoArgs, string[] | null>;
  "plugin:desktop|playing": Command<{ playing: boolean }, null>;
  "plugin:desktop|settings": Command<NoArgs, DesktopSettings>;
  "plugin:desktop|set_settings": Command<Partial<DesktopSettings>, DesktopSettings>;
  "plugin:dialog|open": Command<{ options: OpenDialogOptions }, string | string[] | null>;
  "plugin:opener|open_url": Command<{ url: string }, null>;
  "plugin:process|restart": Command<NoArgs, null>;
  "plugin:updater|check": Command<NoArgs, unknown>;
  "plugin:updater|download_and_install": Command<{ rid: number }, null>;
  "plugin:window|unminimize": Command<NoArgs, null>;
  "plugin:window|show": Command<NoArgs, null>;
  "plugin:window|set_focus": Command<NoArgs, null>;
  "plugin:window|minimize": Command<NoArgs, null>;
  "plugin:window|toggle_maximize": Command<NoArgs, null>;
  "plugin:window|close": Command<NoArgs, null>;
}

export type Commands = NativeCommands & PluginCommands;
export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandAnswer<C extends CommandName> = Commands[C]["answer"];

// A command without arguments takes none; every other one takes its argument object.
export type ArgsParam<C extends CommandName> = [CommandArgs<C>] extends [undefined] ? [] : [args: CommandArgs<C>];

// The names at run time, for the check against the native table and the permission list. The
// record types make the compiler insist on exactly the names above.
const runs: Record<keyof NativeCommands, "sync" | "async"> = {
  debug_log: "sync",
  device_info: "sync",
  debug_selftest_stream: "sync",
  dedupe_tag: "sync",
  keys_local_id: "sync",
  keys_public_key: "sync",
  keys_prepare_setup: "sync",
  keys_commit_setup: "sync",
  keys_finish_setup: "sync",
  keys_restore: "sync",
  keys_link_begin: "sync",
  keys_link_finish: "sync",
  keys_link_cancel: "sync",
  grants_wrap: "sync",
  upload_begin: "sync",
  upload_append: "sync",
  upload_cancel: "sync",
  upload_finish: "async",
  downloads_list: "sync",
  download_remove: "sync",
  download_track: "async",
  library_cache_read: "sync",
  library_cache_write: "sync",
  library_cache_remove: "sync",
  library_cache_clear: "sync",
  web_copy_upload: "async",
  playback_open: "async",
  playback_clear: "sync",
  folder_sync_start: "sync",
  folder_sync_stop: "sync",
  folder_sync_list: "sync",
  folder_sync_preview: "sync",
  folder_sync_add: "sync",
  folder_sync_remove: "sync",
  folder_sync_approve: "sync",
  folder_sync_skip: "sync",
  folder_sync_read: "sync",
  folder_sync_done: "sync",
  folder_sync_forget: "sync",
  folder_sync_imported: "sync",
  folder_sync_local_files: "sync",
};

const plugins: Record<keyof PluginCommands, true> = {
  "plugin:app|version": true,
  "plugin:deep-link|get_current": true,
  "plugin:desktop|playing": true,
  "plugin:desktop|settings": true,
  "plugin:desktop|set_settings": true,
  "plugin:dialog|open": true,
  "plugin:opener|open_url": true,
  "plugin:process|restart": true,
  "plugin:updater|check": true,
  "plugin:updater|download_and_install": true,
  "plugin:window|unminimize": true,
  "plugin:window|show": true,
  "plugin:window|set_focus": true,
  "plugin:window|minimize": true,
  "plugin:window|toggle_maximize": true,
  "plugin:window|close": true,
};

export const nativeCommandNames = Object.keys(runs) as (keyof NativeCommands)[];
export const asyncCommandNames = nativeCommandNames.filter((name) => runs[name] === "async");
export const pluginCommandNames = Object.keys(plugins) as (keyof PluginCommands)[];
