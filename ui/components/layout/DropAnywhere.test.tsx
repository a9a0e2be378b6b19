import { act, render } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { navigation } from "@/testing/fakeRouter";
import { pageEvents } from "@/lib/events";
import { takeHandedOverFiles } from "@/lib/upload/droppedFiles";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());

const { default: DropAnywhere, dropText } = await import("./DropAnywhere");

// A drop of files on the window, as WebKit delivers one from the desktop.
function dropOn(files: File[], taken = false) {
  const event = new Event("drop", { bubbles: true, cancelable: true }) as DragEvent;
  Object.defineProperty(event, "dataTransfer", { value: { types: ["Files"], items: [], files } });
  if (taken) event.preventDefault();
  document.body.dispatchEvent(event);
  return event;
}

beforeEach(() => {
  navigation.reset();
  takeHandedOverFiles();
});

it("opens the upload page with the audio of a drop anywhere, and says so when there was none", async () => {
  render(<DropAnywhere />);
  const notice = vi.fn();
  window.addEventListener(pageEvents.notice, notice);
  const song = new File(["x"], "song.mp3", { type: "audio/mpeg" });
  let event!: DragEvent;
  await act(async () => void (event = dropOn([song, new File(["x"], "notes.txt", { type: "text/plain" })])));
  expect(event.defaultPrevented).toBe(true);
  expect(navigation.router.push.mock.calls[0][0]).toBe("/tracks/upload/");
  expect(takeHandedOverFiles()).toEqual([song]);

  await act(async () => void dropOn([new File(["x"], "notes.txt")]));
  expect(navigation.router.push).toHaveBeenCalledTimes(1);
  expect((notice.mock.calls[0][0] as CustomEvent).detail).toBe(dropText.noAudio);
  window.removeEventListener(pageEvents.notice, notice);
});

it("leaves a drop the upload page's zone took to it", async () => {
  render(<DropAnywhere />);
  await act(async () => void dropOn([new File(["x"], "song.mp3", { type: "audio/mpeg" })], true));
  expect(navigation.router.push).not.toHaveBeenCalled();
  expect(takeHandedOverFiles()).toEqual([]);
});
