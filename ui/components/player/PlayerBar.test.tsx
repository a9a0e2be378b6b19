import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeServices, type Rig } from "@/testing/engineRig";
import type { QueueTrack } from "@/lib/player/types";
import { waveformCache } from "@/lib/player/waveform";

const { site } = vi.hoisted(() => ({ site: { getWaveform: vi.fn(), saveWaveform: vi.fn() } }));
vi.mock("@/lib/site", () => ({ site }));
vi.mock("@/lib/trackAccess", () => ({ openForPlayback: vi.fn(), openToPlay: vi.fn(), currentUserId: async () => null }));
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/backend", () => ({ getBackendClient: () => ({ auth: { onAuthStateChange: () => ({ data: { subscription: { unsubscribe() {} } } }) } }) }));

import Shortcuts from "@/components/layout/Shortcuts";
import PlayerBar from "./PlayerBar";
import { PlayerProvider, usePlayer, type Player } from "./PlayerProvider";
import { useWaveformValues } from "./WaveformCanvas";

const entry = (id: string, extra: Partial<QueueTrack> = {}): QueueTrack => ({
  id,
  title: `Track ${id}`,
  artist: `Artist ${id}`,
  storage_path: `u/${id}.mp3`,
  format: "mp3",
  duration: 200,
  cover_art_url: null,
  encryption_version: null,
  web_storage_path: null,
  ...extra,
});

let player: Player;
let mainRenders = 0;
function Probe() {
  player = usePlayer();
  mainRenders++;
  return null;
}

let rig: Omit<Rig, "engine">;
function mount() {
  rig = fakeServices();
  render(
    <PlayerProvider services={() => rig.services}>
      <Probe />
      <input aria-label="Search" />
      <PlayerBar />
    </PlayerProvider>,
  );
}

async function start(tracks: QueueTrack[], index = 0) {
  await act(async () => {
    player.playTracks(tracks, index);
    await vi.advanceTimersByTimeAsync(1);
  });
}

// The wide layout, as on a desktop window.
window.matchMedia = ((query: string) => ({ matches: query === "(min-width: 1024px)", addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  site.getWaveform.mockReset().mockResolvedValue({ points: [10, 200, 30] });
  site.saveWaveform.mockReset().mockResolvedValue(undefined);
  mainRenders = 0;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("PlayerBar", () => {
  it("shows only a notice without a track, and the track with its controls once one plays", async () => {
    mount();
    expect(screen.queryByRole("button", { name: /^Expand player/ })).toBeNull();
    act(() => player.showNotice("Couldn't reach Velmor. Check your connection."));
    expect(screen.getByRole("status").textContent).toBe("Couldn't reach Velmor. Check your connection.");

    await start([entry("a", { title: "", artist: null }), entry("b")]);
    const expand = screen.getByRole("button", { name: /^Expand player/ });
    expect(expand.textContent).toContain("Untitled");
    expect(expand.textContent).toContain("Unknown artist");
    expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Previous" })).toBeTruthy();
    expect((screen.getByRole("button", { name: "Next" }) as HTMLButtonElement).disabled).toBe(false);
    await act(async () => {
      player.playAt(1);
      await vi.advanceTimersByTimeAsync(1);
    });
    expect((screen.getByRole("button", { name: "Next" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("counts a timed sleep option down on its button and offers to cancel it", async () => {
    mount();
    await start([entry("a")]);
    fireEvent.click(screen.getByRole("button", { name: "Sleep timer" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "30 min" }));
    expect(screen.queryByRole("menu")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByRole("button", { name: "Sleep timer" }).textContent).toBe("29:59");
    fireEvent.click(screen.getByRole("button", { name: "Sleep timer" }));
    const menu = screen.getByRole("menu");
    expect(Array.from(menu.querySelectorAll("button")).map((b) => b.textContent)).toEqual(["Cancel timer", "15 min", "30 min", "1 hour", "End of track"]);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("answers the keyboard outside text fields only", async () => {
    mount();
    await start([entry("a")]);
    const audio = player.audioRef.current!;
    act(() => player.seek(50));
    fireEvent.keyDown(screen.getByLabelText("Search"), { code: "Space" });
    expect(player.isPlaying).toBe(true);
    fireEvent.keyDown(document.body, { code: "ArrowLeft" });
    expect(audio.currentTime).toBeCloseTo(40, 1);
    fireEvent.keyDown(document.body, { code: "ArrowRight", ctrlKey: true });
    expect(audio.currentTime).toBeCloseTo(40, 1);
    fireEvent.keyDown(document.body, { code: "KeyR" });
    expect(screen.getByRole("button", { name: "Repeat: all" })).toBeTruthy();
    fireEvent.keyDown(document.body, { code: "KeyM" });
    expect(screen.getByRole("button", { name: "Unmute" })).toBeTruthy();
    expect(screen.getByRole("slider", { name: "Volume" }).getAttribute("aria-valuenow")).toBe("0");
    fireEvent.keyDown(document.body, { code: "Space" });
    expect(player.isPlaying).toBe(false);
  });

  // Every key once: a focused control's own keys are its own, and a shortcut answers only where
  // no control does. `effect` is what the press did to the player, read off its state.
  const focusCases: { name: string; target: () => HTMLElement; key: KeyboardEventInit; effect: string; prevented?: boolean }[] = [
    { name: "Space on a focused button runs the button only", target: () => screen.getByRole("button", { name: "Shuffle" }), key: { key: " ", code: "Space" }, effect: "none", prevented: false },
    { name: "Enter on a focused button runs the button only", target: () => screen.getByRole("button", { name: "Queue" }), key: { key: "Enter", code: "Enter" }, effect: "none", prevented: false },
    { name: "an arrow on the seek slider moves it once", target: () => screen.getByRole("slider", { name: "Seek" }), key: { key: "ArrowRight", code: "ArrowRight" }, effect: "at 55" },
    { name: "an arrow on the volume slider moves the volume only", target: () => screen.getByRole("slider", { name: "Volume" }), key: { key: "ArrowLeft", code: "ArrowLeft" }, effect: "volume 0.95" },
    { name: "Ctrl+arrow on the volume slider moves the volume only", target: () => screen.getByRole("slider", { name: "Volume" }), key: { key: "ArrowDown", code: "ArrowDown", ctrlKey: true }, effect: "volume 0.95" },
    { name: "Space typed in a field", target: () => screen.getByLabelText("Search"), key: { key: " ", code: "Space" }, effect: "none", prevented: false },
    { name: "m typed in a text area", target: () => screen.getByLabelText("Note"), key: { key: "m", code: "KeyM" }, effect: "none", prevented: false },
    { name: "? typed in editable text", target: () => screen.getByLabelText("Editable"), key: { key: "?", code: "Slash", shiftKey: true }, effect: "none", prevented: false },
    { name: "Ctrl+→ in a field moves by a word", target: () => screen.getByLabelText("Search"), key: { key: "ArrowRight", code: "ArrowRight", ctrlKey: true }, effect: "none", prevented: false },
    { name: "Space with nothing focused plays and pauses", target: () => document.body, key: { key: " ", code: "Space" }, effect: "paused" },
    { name: "an arrow on a button that takes none seeks", target: () => screen.getByRole("button", { name: "Shuffle" }), key: { key: "ArrowRight", code: "ArrowRight" }, effect: "at 60" },
    { name: "Ctrl+→ on a button goes to the next track", target: () => screen.getByRole("button", { name: "Shuffle" }), key: { key: "ArrowRight", code: "ArrowRight", ctrlKey: true }, effect: "track b" },
  ];
  it.each(focusCases)("$name", async (c) => {
    rig = fakeServices();
    render(
      <PlayerProvider services={() => rig.services}>
        <Probe />
        <input aria-label="Search" />
        <textarea aria-label="Note" />
        <div aria-label="Editable" contentEditable suppressContentEditableWarning tabIndex={0}>
          text
        </div>
        <Shortcuts />
        <PlayerBar />
      </PlayerProvider>,
    );
    await start([entry("a"), entry("b")]);
    act(() => player.seek(50));
    const target = c.target();
    target.focus();
    const before = { volume: player.volume, index: player.currentIndex };
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...c.key });
    act(() => void target.dispatchEvent(event));
    await act(() => vi.advanceTimersByTimeAsync(1));
    const at = Math.round(player.audioRef.current!.currentTime);
    const effect = !player.isPlaying
      ? "paused"
      : player.currentIndex !== before.index
        ? `track ${player.queue[player.currentIndex!].id}`
        : player.volume !== before.volume
          ? `volume ${player.volume}`
          : at !== 50
            ? `at ${at}`
            : "none";
    expect(effect).toBe(c.effect);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(player.isMuted).toBe(false);
    if (c.prevented !== undefined) expect(event.defaultPrevented).toBe(c.prevented);
  });

  it("lists what comes next in the queue panel, removes entries, and says when nothing does", async () => {
    mount();
    await start([entry("a"), entry("b"), entry("c")]);
    fireEvent.click(screen.getByRole("button", { name: "Queue" }));
    const panel = screen.getByRole("region", { name: "Queue" });
    expect(panel.textContent).toContain("3 tracks");
    expect(panel.textContent).toContain("Now playing");
    fireEvent.click(within(panel).getAllByRole("button", { name: /^Remove from queue: / })[0]);
    expect(player.queue.map((t) => t.id)).toEqual(["a", "c"]);
    await act(async () => {
      fireEvent.click(within(panel).getByText("Track c"));
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(panel.textContent).toContain("Nothing queued after this track");
  });

  it("sets the volume from the slider's keys and the wheel", async () => {
    mount();
    await start([entry("a")]);
    const slider = screen.getByRole("slider", { name: "Volume" });
    fireEvent.keyDown(slider, { key: "ArrowDown" });
    expect(player.volume).toBe(0.95);
    fireEvent.wheel(slider, { deltaY: 3, deltaMode: 1 });
    expect(player.volume).toBeCloseTo(0.9005, 6);
  });

  it("does not re-render readers of the player on time updates", async () => {
    mount();
    await start([entry("a")]);
    await act(() => rig.run(0.5, 50));
    const before = mainRenders;
    await act(() => rig.run(20, 50));
    expect(mainRenders).toBe(before);
    expect(screen.getAllByText("0:20").length).toBeGreaterThan(0);
  });
});

describe("the waveform's points", () => {
  let decoded: Float32Array;
  beforeEach(() => {
    decoded = Float32Array.from([0, 0.5, -1, 0.25]);
    vi.stubGlobal(
      "OfflineAudioContext",
      class {
        decodeAudioData = async () => ({ numberOfChannels: 1, getChannelData: () => decoded });
      },
    );
    for (let i = 0; i < 31; i++) waveformCache.set(`filler-${i}`, [0]);
  });
  afterEach(() => vi.unstubAllGlobals());

  function Values(props: { id: string; url: string; share: boolean; onFail(): void }) {
    const values = useWaveformValues(props.id, props.url, props.share, props.onFail);
    return <p data-testid="values">{values ? values.map((v) => v.toFixed(2)).join(" ") : "none"}</p>;
  }

  const body = (bytes: number, length = bytes) =>
    new Response(new Uint8Array(bytes), { headers: { "content-length": String(length) } });

  it.each([
    ["a plain track's computed points are posted", false, true],
    ["an encrypted track's are drawn but never posted", true, false],
  ])("%s", async (_name, encrypted, posted) => {
    site.getWaveform.mockRejectedValue(new Error("404"));
    const fetched = vi.fn(async () => body(16));
    vi.stubGlobal("fetch", fetched);
    render(<Values id={encrypted ? "enc" : "plain"} url="http://127.0.0.1:1/s/t" share={!encrypted} onFail={() => {}} />);
    await act(() => vi.advanceTimersByTimeAsync(299));
    expect(fetched).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(screen.getByTestId("values").textContent).toBe("0.00 0.50 1.00 0.25");
    expect(site.saveWaveform).toHaveBeenCalledTimes(posted ? 1 : 0);
  });

  it("reads the site's points first and downloads nothing", async () => {
    const fetched = vi.fn();
    vi.stubGlobal("fetch", fetched);
    render(<Values id="known" url="u" share onFail={() => {}} />);
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(screen.getByTestId("values").textContent).toBe("0.04 0.78 0.12");
    expect(fetched).not.toHaveBeenCalled();
  });

  it("gives up on a file above 157,286,400 bytes and on a refused download", async () => {
    site.getWaveform.mockResolvedValue({});
    const onFail = vi.fn();
    vi.stubGlobal("fetch", vi.fn(async () => body(4, 157_286_401)));
    render(<Values id="huge" url="u" share onFail={onFail} />);
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(onFail).toHaveBeenCalledTimes(1);
    expect(site.saveWaveform).not.toHaveBeenCalled();
    cleanup();
    vi.stubGlobal("fetch", vi.fn(async () => new Response("", { status: 403 })));
    render(<Values id="refused" url="u" share onFail={onFail} />);
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(onFail).toHaveBeenCalledTimes(2);
  });

  it("starts no download for a track left within the pause", async () => {
    site.getWaveform.mockResolvedValue({});
    const fetched = vi.fn(async (_url: string) => body(16));
    vi.stubGlobal("fetch", fetched);
    const { rerender } = render(<Values id="first" url="u1" share onFail={() => {}} />);
    await act(() => vi.advanceTimersByTimeAsync(100));
    rerender(<Values id="second" url="u2" share onFail={() => {}} />);
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(fetched.mock.calls.map(([url]) => url)).toEqual(["u2"]);
  });
});
