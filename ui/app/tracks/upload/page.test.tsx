import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";
import { navigation } from "@/testing/fakeRouter";
import { text } from "./text";
import { checkText } from "@/lib/upload/audioCheck";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
const pipeline = vi.hoisted(() => ({
  uploadTrack: vi.fn(),
  readTrackMetadata: vi.fn(),
  storageForm: vi.fn(),
  plainUploadsChosen: vi.fn(),
  choosePlainUploads: vi.fn(),
}));
vi.mock("@/lib/upload/pipeline", () => pipeline);
const waveform = vi.hoisted(() => ({
  computeWaveformPoints: vi.fn(async () => [1, 2, 3]),
  postWaveform: vi.fn(async (_trackId: string, _points: number[]) => {}),
  waveformMaxBytes: 157_286_400,
}));
vi.mock("@/lib/player/waveform", () => waveform);
// The native side's events, sent by the test.
const shell = vi.hoisted(() => ({ handlers: new Map<string, (e: { event: string; payload: unknown }) => void>() }));
vi.mock("@/lib/shell/event", () => ({
  listen: vi.fn(async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    shell.handlers.set(event, handler);
    return () => shell.handlers.delete(event);
  }),
}));

const { default: UploadPage } = await import("./page");
const { detailLine, handOverMs, isAcceptedFile, nextProgress, progressMs, queueWaveform } = await import("./useUpload");

const MB = 1_048_576;
// Bytes that start as an MP3 stream does, and the facts the parser reads from them.
const mp3Bytes = () => Uint8Array.from({ length: 2048 }, (_, i) => [0xff, 0xfb, 0x90, 0x64][i] ?? 0);
const audio = (name: string, type = "audio/mpeg") => new File([mp3Bytes()], name, { type });
const info = { duration: 3, bitrate: 128, format: "MP3", bpm: null };

beforeEach(() => {
  backend.reset();
  navigation.reset();
  backend.signIn(fakeUser("user-1"));
  pipeline.readTrackMetadata.mockReset();
  pipeline.readTrackMetadata.mockResolvedValue({ info, coverFile: null, coverPreview: null });
  pipeline.storageForm.mockReset().mockResolvedValue("encrypted");
  pipeline.plainUploadsChosen.mockReset().mockReturnValue(false);
  pipeline.choosePlainUploads.mockReset();
  pipeline.uploadTrack.mockReset();
  pipeline.uploadTrack.mockImplementation(async ({ file }: { file: File }) => ({
    trackId: `id-${file.name}`,
    stored: { storage_path: "p", columns: { encryption_version: 1 }, shareWaveform: false },
  }));
  waveform.computeWaveformPoints.mockClear();
  waveform.postWaveform.mockClear();
});

function choose(...files: File[]) {
  fireEvent.change(screen.getByLabelText(text.chooserLabel), { target: { files } });
}

// The items' titles once every file has been read (none while one still is).
const titles = () =>
  screen.queryByText(text.checking) ? [] : screen.queryAllByLabelText(text.titlePlaceholder).map((input) => (input as HTMLInputElement).value);

describe("which files the page takes", () => {
  it.each([
    ["an MP3", { name: "a.mp3", type: "audio/mpeg", size: 10 }, true],
    ["an upper-case MP3 name with no type", { name: "X.MP3", type: "", size: 10 }, true],
    ["an M4A by its type alone", { name: "voice memo", type: "audio/x-m4a", size: 10 }, true],
    ["a FLAC of exactly 500 MB", { name: "a.flac", type: "", size: 500 * MB }, true],
    ["a 600 MB WAV", { name: "a.wav", type: "audio/wav", size: 600 * MB }, false],
    ["a text file", { name: "notes.txt", type: "text/plain", size: 10 }, false],
    ["an Ogg file", { name: "a.ogg", type: "audio/ogg", size: 10 }, false],
  ])("%s: %s", (_, file, accepted) => {
    expect(isAcceptedFile(file)).toBe(accepted);
  });

  it("refuses files by their name, naming each with its reason, and lists the rest with their tags", async () => {
    pipeline.readTrackMetadata.mockImplementation(async (file: File) =>
      file.name === "X.MP3"
        ? { meta: { title: "Tagged", artist: "Band", album: "", year: "" }, info: { ...info, duration: 125, bpm: 120 }, coverFile: null, coverPreview: null }
        : { info, coverFile: null, coverPreview: null },
    );
    render(<UploadPage />);
    expect(screen.getByText(text.dropFirst)).toBeTruthy();
    choose(audio("notes.txt", "text/plain"), audio("X.MP3", ""), audio("a.ogg", "audio/ogg"), audio("Plain.Take.wav", "audio/wav"));
    await waitFor(() => expect(titles()).toEqual(["Tagged", "Plain.Take"]));
    expect(screen.getByText("2 KB · 2:05 · 120 BPM")).toBeTruthy();
    expect(screen.getByText(text.dropMore)).toBeTruthy();
    expect(screen.getByText(text.refusedWhy("notes.txt", checkText.notAudio))).toBeTruthy();
    expect(screen.getByText(text.refusedWhy("a.ogg", checkText.notAudio))).toBeTruthy();
    expect(screen.getByRole("button", { name: "Upload 2 tracks" })).toBeTruthy();
  });

  it("makes two independent items of the same file dropped twice", async () => {
    render(<UploadPage />);
    const file = audio("same.mp3");
    fireEvent.drop(screen.getByRole("button", { name: /Drop files here/ }), { dataTransfer: { files: [file] } });
    await waitFor(() => expect(titles()).toEqual(["same"]));
    fireEvent.drop(screen.getByRole("button", { name: /Drop more files/ }), { dataTransfer: { files: [file] } });
    await waitFor(() => expect(titles()).toEqual(["same", "same"]));
    fireEvent.change(screen.getAllByLabelText(text.titlePlaceholder)[1], { target: { value: "Second" } });
    expect(titles()).toEqual(["same", "Second"]);
    fireEvent.click(screen.getAllByRole("button", { name: text.remove })[0]);
    expect(titles()).toEqual(["Second"]);
    expect(screen.getByRole("button", { name: "Upload 1 track" })).toBeTruthy();
  });
});

describe("a run", () => {
  it("uploads one file at a time with the item's details, and stays with the summary when one failed", async () => {
    pipeline.uploadTrack.mockImplementation(async ({ file }: { file: File }) => {
      if (file.name === "b.mp3") throw new Error("This track is already in your library.");
      return { trackId: `id-${file.name}`, stored: { storage_path: "p", columns: {}, shareWaveform: false } };
    });
    render(<UploadPage />);
    choose(audio("a.mp3"), audio("b.mp3"), audio("c.mp3"));
    await waitFor(() => expect(titles()).toHaveLength(3));
    fireEvent.change(screen.getAllByLabelText(text.artistPlaceholder)[0], { target: { value: "Me" } });
    fireEvent.click(screen.getByRole("button", { name: "Upload 3 tracks" }));
    expect(await screen.findByText("2 uploaded, 1 failed")).toBeTruthy();
    expect(screen.getByText("This track is already in your library.")).toBeTruthy();
    expect(screen.getByRole("link", { name: text.library }).getAttribute("href")).toMatch(/^\/tracks\/?$/);
    expect(pipeline.uploadTrack.mock.calls[0][0]).toMatchObject({
      userId: "user-1",
      meta: { title: "a", artist: "Me" },
      info,
      coverFile: null,
    });
    await act(() => new Promise((r) => setTimeout(r, handOverMs + 100)));
    expect(navigation.router.push).not.toHaveBeenCalled();
  });

  it("shows the post's progress standing still between steps of a whole percent, and nothing turning", async () => {
    let finish: () => void = () => {};
    pipeline.uploadTrack.mockImplementation(
      () => new Promise((resolve) => (finish = () => resolve({ trackId: "t", stored: { storage_path: "p", columns: {}, shareWaveform: false } }))),
    );
    render(<UploadPage />);
    choose(audio("a.mp3"));
    await waitFor(() => expect(titles()).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Upload 1 track" }));
    const bar = await screen.findByRole("progressbar", { name: "Upload of a" });
    await waitFor(() => expect(shell.handlers.has("upload-progress")).toBe(true));
    expect(document.querySelector("[class*='animate-']")).toBeNull();
    const send = (sent: number) => act(() => shell.handlers.get("upload-progress")!({ event: "upload-progress", payload: { trackId: "t", sent, total: 1000 } }));
    const fill = bar.firstElementChild as HTMLElement;
    // Before the first report: an empty bar, no percent.
    expect(bar.hasAttribute("aria-valuenow")).toBe(false);
    expect(fill.style.transform).toBe("scaleX(0)");
    expect(screen.queryByText(/%$/)).toBeNull();
    send(420);
    expect(bar.getAttribute("aria-valuenow")).toBe("42");
    expect(fill.style.transform).toBe("scaleX(0.42)");
    expect(screen.getByText("42%")).toBeTruthy();
    // Too soon after the last step: nothing is drawn.
    send(500);
    expect(bar.getAttribute("aria-valuenow")).toBe("42");
    await act(() => new Promise((r) => setTimeout(r, progressMs + 20)));
    send(510);
    expect(bar.getAttribute("aria-valuenow")).toBe("51");
    await act(async () => finish());
    expect(await screen.findByRole("img", { name: text.done })).toBeTruthy();
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(shell.handlers.has("upload-progress")).toBe(false);
  });

  it.each([
    ["the first report", null, 250, 1000, 0, 25],
    ["a later step past the interval", { percent: 25, at: 0 }, 400, 1000, progressMs, 40],
    ["a step within the interval", { percent: 25, at: 0 }, 400, 1000, progressMs - 1, null],
    ["the same whole percent", { percent: 25, at: 0 }, 259, 1000, 10_000, null],
    ["more than the total", { percent: 90, at: 0 }, 2000, 1000, 10_000, 100],
    ["no total", null, 10, 0, 0, null],
    ["a payload that is no number", null, Number.NaN, 1000, 0, null],
  ])("progress: %s", (_, shown, sent, total, now, percent) => {
    expect(nextProgress(shown, sent, total, now)?.percent ?? null).toBe(percent);
  });

  it("goes to the library 800 ms after a run in which every file succeeded", async () => {
    render(<UploadPage />);
    choose(audio("a.mp3"));
    await waitFor(() => expect(titles()).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Upload 1 track" }));
    expect(await screen.findByText("1 track uploaded")).toBeTruthy();
    expect(navigation.router.push).not.toHaveBeenCalled();
    await waitFor(() => expect(navigation.router.push).toHaveBeenCalledWith("/tracks/", undefined), { timeout: handOverMs + 500 });
    expect(navigation.router.refresh).toHaveBeenCalled();
  });

  it("counts the files of earlier runs in the running button", async () => {
    render(<UploadPage />);
    choose(audio("first.mp3"));
    await waitFor(() => expect(titles()).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Upload 1 track" }));
    await screen.findByText("1 track uploaded");

    let finish!: () => void;
    pipeline.uploadTrack.mockImplementationOnce(
      () => new Promise((resolve) => (finish = () => resolve({ trackId: "t2", stored: { storage_path: "p", columns: {}, shareWaveform: false } }))),
    );
    choose(audio("second.mp3"));
    await waitFor(() => expect(titles()).toHaveLength(2));
    fireEvent.click(screen.getByRole("button", { name: "Upload 1 track" }));
    const button = await screen.findByRole("button", { name: "Uploading 2 of 2…" });
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryAllByRole("button", { name: text.remove })).toHaveLength(0);
    await act(async () => finish());
    expect(await screen.findByText("2 tracks uploaded")).toBeTruthy();
    expect(within(screen.getByRole("list")).getAllByRole("img", { name: text.done })).toHaveLength(2);
  });

  it("without a connection says so at once, uploads nothing and keeps the files for later", async () => {
    const { noteUnreachable, resetConnection } = await import("@/lib/data/connection");
    const notices: string[] = [];
    const onNotice = (e: Event) => notices.push(String((e as CustomEvent).detail));
    window.addEventListener("velmor:notice", onNotice);
    try {
      render(<UploadPage />);
      choose(audio("a.mp3"));
      await waitFor(() => expect(titles()).toHaveLength(1));
      noteUnreachable();
      fireEvent.click(screen.getByRole("button", { name: "Upload 1 track" }));
      expect(notices).toEqual(["You're offline"]);
      expect(pipeline.uploadTrack).not.toHaveBeenCalled();
      expect(navigation.router.push).not.toHaveBeenCalled();
      expect(screen.getByRole("button", { name: "Upload 1 track" })).toBeTruthy();
    } finally {
      window.removeEventListener("velmor:notice", onNotice);
      resetConnection();
    }
  });

  it("sends a visitor who is not signed in to the sign-in page and uploads nothing", async () => {
    backend.signOut();
    render(<UploadPage />);
    choose(audio("a.mp3"));
    await waitFor(() => expect(titles()).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Upload 1 track" }));
    await waitFor(() => expect(navigation.router.push).toHaveBeenCalledWith("/sign-in/", undefined));
    expect(pipeline.uploadTrack).not.toHaveBeenCalled();
  });

  it("queues a waveform for plain uploads only", async () => {
    pipeline.uploadTrack.mockImplementation(async ({ file }: { file: File }) => ({
      trackId: `id-${file.name}`,
      stored: { storage_path: "p", columns: {}, shareWaveform: file.name === "plain.mp3" },
    }));
    const arrayBuffer = vi.fn(async () => new ArrayBuffer(8));
    const withBytes = (file: File) => Object.assign(file, { arrayBuffer });
    render(<UploadPage />);
    choose(withBytes(audio("plain.mp3")), withBytes(audio("encrypted.mp3")));
    await waitFor(() => expect(titles()).toHaveLength(2));
    fireEvent.click(screen.getByRole("button", { name: "Upload 2 tracks" }));
    await screen.findByText("2 tracks uploaded");
    await waitFor(() => expect(waveform.postWaveform).toHaveBeenCalledWith("id-plain.mp3", [1, 2, 3]));
    expect(waveform.computeWaveformPoints).toHaveBeenCalledTimes(1);
  });
});

describe("an account whose keys are not on this computer", () => {
  const notice = () => screen.queryByRole("region", { name: text.plainTitle });
  const question = () => screen.queryByRole("alertdialog", { name: text.askTitle });
  const noticeShown = () => screen.findByRole("region", { name: text.plainTitle });
  const questionAsked = () => screen.findByRole("alertdialog", { name: text.askTitle });

  async function withOneFile() {
    render(<UploadPage />);
    choose(audio("a.mp3"));
    await waitFor(() => expect(titles()).toHaveLength(1));
  }

  it("shows no warning and asks nothing when the key is here", async () => {
    await withOneFile();
    fireEvent.click(screen.getByRole("button", { name: "Upload 1 track" }));
    await screen.findByText("1 track uploaded");
    expect(notice()).toBeNull();
    expect(question()).toBeNull();
    expect(pipeline.uploadTrack.mock.calls[0][0]).toMatchObject({ allowPlain: false });
  });

  it("says uploads are stored unencrypted, with the way to set up keys, and uploads nothing until the user says yes", async () => {
    pipeline.storageForm.mockResolvedValue("plain");
    await withOneFile();
    const warning = await noticeShown();
    expect(within(warning).getByText(text.plainAsk)).toBeTruthy();
    expect(within(warning).getByRole("link", { name: text.setUpKeys }).getAttribute("href")).toMatch(/^\/encryption\/?$/);

    fireEvent.click(screen.getByRole("button", { name: "Upload 1 track" }));
    const asked = await questionAsked();
    expect(within(asked).getByText(text.askText(1))).toBeTruthy();
    expect(within(asked).getByRole("link", { name: text.setUpKeys }).getAttribute("href")).toMatch(/^\/encryption\/?$/);
    fireEvent.click(within(asked).getByRole("button", { name: text.askCancel }));
    expect(question()).toBeNull();
    expect(pipeline.uploadTrack).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Upload 1 track" }));
    fireEvent.click(within(await questionAsked()).getByRole("button", { name: text.askUpload }));
    await screen.findByText("1 track uploaded");
    expect(pipeline.uploadTrack.mock.calls[0][0]).toMatchObject({ allowPlain: true });
    expect(pipeline.choosePlainUploads).not.toHaveBeenCalled();
  });

  it("remembers the yes for this account only when asked to, and then says so without asking", async () => {
    pipeline.storageForm.mockResolvedValue("plain");
    await withOneFile();
    fireEvent.click(screen.getByRole("button", { name: "Upload 1 track" }));
    const asked = await questionAsked();
    fireEvent.click(within(asked).getByRole("checkbox", { name: text.askRemember }));
    fireEvent.click(within(asked).getByRole("button", { name: text.askUpload }));
    await screen.findByText("1 track uploaded");
    expect(pipeline.choosePlainUploads).toHaveBeenCalledWith("user-1", true);
    expect(within(notice()!).getByText(text.plainChosen)).toBeTruthy();

    cleanup();
    pipeline.uploadTrack.mockClear();
    pipeline.plainUploadsChosen.mockReturnValue(true);
    await withOneFile();
    expect(within(await noticeShown()).getByText(text.plainChosen)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Upload 1 track" }));
    await screen.findByText("1 track uploaded");
    expect(question()).toBeNull();
  });

  it("asks when the key was removed after the page opened", async () => {
    await withOneFile();
    pipeline.storageForm.mockResolvedValue("plain");
    fireEvent.click(screen.getByRole("button", { name: "Upload 1 track" }));
    await waitFor(() => expect(question()).not.toBeNull());
    expect(pipeline.uploadTrack).not.toHaveBeenCalled();
  });
});

describe("the waveform queue", () => {
  it("runs jobs one after another, skips files over 150 MB and swallows failures", async () => {
    const order: string[] = [];
    waveform.computeWaveformPoints.mockImplementation(async () => {
      order.push("compute");
      return [9];
    });
    waveform.postWaveform.mockImplementationOnce(async () => {
      order.push("post 1");
      throw new Error("offline");
    });
    waveform.postWaveform.mockImplementationOnce(async () => {
      order.push("post 2");
    });
    const blob = (size: number) => ({ size, arrayBuffer: async () => new ArrayBuffer(4) }) as unknown as Blob;
    void queueWaveform("t1", blob(10));
    void queueWaveform("too-big", blob(157_286_401));
    await queueWaveform("t2", blob(157_286_400));
    expect(order).toEqual(["compute", "post 1", "compute", "post 2"]);
    expect(waveform.postWaveform.mock.calls.map(([id]) => id)).toEqual(["t1", "t2"]);
  });
});

describe("the detail line", () => {
  it.each([
    [1023, { ...info, duration: 0 }, "1 KB"],
    [MB - 1, { ...info, duration: 59 }, "1024 KB · 0:59"],
    [MB, { ...info, duration: 3600, bpm: 98 }, "1.0 MB · 60:00 · 98 BPM"],
    [52_690_000, { ...info, duration: 0, bpm: 0 }, "50.2 MB"],
  ])("%d bytes with %j read %j", (size, details, line) => {
    expect(detailLine(size, details)).toBe(line);
  });
});

describe("what is not audio", () => {
  it.each([
    ["17 bytes of text named .mp3", new File(["not a song at all"], "fake.mp3", { type: "audio/mpeg" }), checkText.notAudio],
    ["random bytes named .flac", new File([Uint8Array.from({ length: 4096 }, (_, i) => (i * 89 + 7) % 253)], "noise.flac", { type: "" }), checkText.notAudio],
    ["an empty file", new File([], "empty.wav", { type: "audio/wav" }), checkText.empty],
  ])("refuses %s with its name and the reason, and uploads nothing of it", async (_, file, reason) => {
    render(<UploadPage />);
    choose(file, audio("real.mp3"));
    expect(await screen.findByText(text.refusedWhy(file.name, reason))).toBeTruthy();
    await waitFor(() => expect(titles()).toEqual(["real"]));
    fireEvent.click(screen.getByRole("button", { name: "Upload 1 track" }));
    await waitFor(() => expect(pipeline.uploadTrack).toHaveBeenCalledTimes(1));
    expect(pipeline.uploadTrack.mock.calls[0]![0].file.name).toBe("real.mp3");
    expect(await screen.findByText("1 track uploaded, 1 not audio")).toBeTruthy();
  });

  it("refuses audio whose length cannot be read", async () => {
    pipeline.readTrackMetadata.mockResolvedValue({ info: { ...info, duration: 0 }, coverFile: null, coverPreview: null });
    render(<UploadPage />);
    choose(audio("broken.mp3"));
    expect(await screen.findByText(text.refusedWhy("broken.mp3", checkText.unreadable))).toBeTruthy();
    expect(screen.queryByRole("button", { name: /^Upload \d/ })).toBeTruthy();
    expect((screen.getByRole("button", { name: /^Upload \d/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows an untagged file under the title it is saved with", async () => {
    pipeline.readTrackMetadata.mockResolvedValue({ meta: { title: "", artist: "", album: "", year: "" }, info, coverFile: null, coverPreview: null });
    render(<UploadPage />);
    choose(audio("Field Recording 3.mp3"));
    await waitFor(() => expect(screen.queryByText(text.checking)).toBeNull());
    expect(titles()).toEqual(["Field Recording 3"]);
  });
});
