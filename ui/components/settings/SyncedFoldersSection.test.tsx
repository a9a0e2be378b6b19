import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const sync = vi.hoisted(() => ({
  folderSyncUser: vi.fn(() => "user-1"),
  startFolderSync: vi.fn(async () => {}),
  cancelFolderSync: vi.fn(async () => {}),
  useFolderSyncStatus: () => ({ current: null, queued: 0, cancelling: false, finishedAt: 0 }),
  listSyncedFolders: vi.fn(async () => [] as { path: string; name: string; exists: boolean }[]),
  listImportedFiles: vi.fn(async () => [] as unknown[]),
  previewSyncedFolder: vi.fn(),
  addSyncedFolder: vi.fn(async () => null),
  removeSyncedFolder: vi.fn(async () => null),
  forgetSyncedFiles: vi.fn(async () => {}),
}));
const dialog = vi.hoisted(() => vi.fn());
vi.mock("@/lib/folder-sync/client", () => sync);
vi.mock("@/lib/native", () => ({ invokeNative: dialog }));
vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());

const { default: SyncedFoldersSection, foldersText: t } = await import("./SyncedFoldersSection");

beforeEach(() => {
  vi.clearAllMocks();
  dialog.mockResolvedValue("/music/picked");
});

describe("SyncedFoldersSection", () => {
  it.each([
    ["a folder without new audio is added at once", 0, null, false],
    ["Upload all adds with the files already there", 3, "Upload all 3", true],
    ["only new files leaves the files already there", 3, t.onlyNew, false],
  ])("%s", async (_, count, choice, importExisting) => {
    sync.previewSyncedFolder.mockResolvedValue({ path: "/music/real", name: "real", count, bytes: 2_097_152 });
    render(<SyncedFoldersSection userId="user-1" />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: t.add })));
    expect(dialog).toHaveBeenCalledWith("plugin:dialog|open", { options: { directory: true, multiple: false, title: t.choose } });
    if (choice) {
      expect(screen.getByText("This folder has 3 audio files (2.0 MB).")).toBeTruthy();
      await act(async () => fireEvent.click(screen.getByRole("button", { name: choice })));
    }
    expect(sync.addSyncedFolder).toHaveBeenCalledWith("user-1", "/music/real", importExisting);
  });

  it("shows a failed load as the card's error and an empty list", async () => {
    sync.listSyncedFolders.mockRejectedValueOnce(new Error("folder sync is not running"));
    render(<SyncedFoldersSection userId="user-1" />);
    expect(await screen.findByText("folder sync is not running")).toBeTruthy();
    expect(screen.getByText(t.none)).toBeTruthy();
  });
});
