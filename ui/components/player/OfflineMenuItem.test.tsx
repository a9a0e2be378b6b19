import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const { backend, native } = await vi.hoisted(async () => {
  const fakes = await import("@/testing/fakeServices");
  return { backend: fakes.fakeTrackBackend(), native: fakes.fakeNative() };
});
vi.mock("@/lib/backend", () => ({ getBackendClient: () => backend.client }));
vi.mock("@/lib/native", () => ({ invokeNative: (c: string, a?: Record<string, unknown>) => native.invoke(c, a) }));

import { refreshDownloads, refreshSyncedTracks } from "@/lib/trackAccess";
import OfflineMenuItem from "./OfflineMenuItem";

const me = "11111111-1111-4111-8111-111111111111";
const entry = { trackId: "t1", file: "t1.mp3", size: 1, downloadedAt: 1, track: null, grant: null };
let notices: string[] = [];
window.addEventListener("velmor:notice", (e) => notices.push((e as CustomEvent).detail));

beforeEach(() => {
  notices = [];
  backend.state.userId = me;
});
afterEach(cleanup);

async function load(downloaded: boolean, synced: boolean) {
  native.handlers.downloads_list = () => (downloaded ? [entry] : []);
  native.handlers.folder_sync_local_files = () => (synced ? [{ trackId: "t1", size: 1 }] : []);
  native.handlers.download_remove = () => null;
  await act(async () => {
    await refreshDownloads();
    await refreshSyncedTracks();
  });
}

describe("OfflineMenuItem", () => {
  it("shows a track in a synced folder as on this computer, with nothing to remove", async () => {
    await load(true, true);
    render(<OfflineMenuItem trackId="t1" close={() => {}} />);
    expect(screen.getByRole("menuitem").textContent).toBe("On this computer");
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("removes a download on mouse-down, closing the menu first", async () => {
    await load(true, false);
    const close = vi.fn();
    render(<OfflineMenuItem trackId="t1" close={close} />);
    await act(async () => {
      fireEvent.mouseDown(screen.getByRole("menuitem", { name: "Remove download" }));
    });
    expect(close).toHaveBeenCalled();
    expect(notices).toEqual(["Download removed."]);
    expect(screen.getByRole("menuitem").textContent).toBe("Make available offline");
  });

  it("downloads and reports the failure's text", async () => {
    await load(false, false);
    render(<OfflineMenuItem trackId="t1" close={() => {}} />);
    await act(async () => {
      fireEvent.mouseDown(screen.getByRole("menuitem", { name: "Make available offline" }));
    });
    expect(notices).toEqual(["Downloading for offline…", "Couldn't find this track."]);
  });
});
