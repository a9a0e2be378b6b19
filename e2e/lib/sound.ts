// What a listener hears: a recording of the session's sound server (scripts/session.sh plays every
// program into a null sink, "velmor"), taken from that sink's monitor while a test runs, and the
// measures the tests take of it. Times are wall-clock milliseconds as Date.now() reads them at the
// moment, in the tests and in the page alike: a process's performance.timeOrigin is the wall clock
// at its start, so two processes' timeOrigin-based times part as the machine's clock is adjusted
// (here by 40 ms a minute, and once by 91 s).
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { closeSync, existsSync, fstatSync, openSync, readSync } from "node:fs";
import { connect } from "node:net";
import path from "node:path";

export const rate = 48_000;
// Below about -40 dBFS: the tones the tests play are far louder, a muted or silent output is 0.
export const silenceLevel = 330;

const nowMs = () => Date.now();

// A stream of the sound server that ran dry: a dropout of the machine (a busy machine keeps the
// page's audio thread from its turn), not of what the program scheduled.
export interface Underrun {
  // When the sound server's log line was seen (within a few milliseconds of the dropout).
  atMs: number;
  line: string;
}

export class Heard {
  constructor(
    // Mono, signed 16-bit.
    readonly samples: Int16Array,
    // The wall-clock time of the first sample.
    readonly startMs: number,
    // What the sound server logged of streams running dry meanwhile.
    readonly underruns: Underrun[] = [],
  ) {}

  // The underruns that began meanwhile ("Implicit underrun of 'stream'"; a stream that starts logs
  // only the end of one, as its first data comes).
  get dropouts(): Underrun[] {
    return this.underruns.filter((u) => /underrun of '/i.test(u.line));
  }

  // Whether a silence between two times is the machine's: a stream of the sound server ran dry
  // around then (the log line comes after the dropout has begun, within the dropout or soon after).
  explained(fromMs: number, toMs: number): boolean {
    return this.dropouts.some((u) => u.atMs >= fromMs - 150 && u.atMs <= toMs + 400);
  }

  // The silences of at least `minMs` between two times that no underrun explains.
  unexplainedSilences(fromMs: number, toMs: number, minMs: number): { fromMs: number; toMs: number }[] {
    return this.silences(fromMs, toMs, minMs).filter((q) => !this.explained(q.fromMs, q.toMs));
  }

  get endMs() {
    return this.timeOf(this.samples.length);
  }

  timeOf(index: number) {
    return this.startMs + (index * 1000) / rate;
  }

  indexAt(ms: number) {
    return Math.min(this.samples.length, Math.max(0, Math.round(((ms - this.startMs) * rate) / 1000)));
  }

  // When sound is first heard at or after `fromMs`, or null if it never is.
  firstSound(fromMs = this.startMs, level = silenceLevel): number | null {
    for (let i = this.indexAt(fromMs); i < this.samples.length; i++) {
      if (Math.abs(this.samples[i]) > level) return this.timeOf(i);
    }
    return null;
  }

  // The stretches of at least `minMs` without sound between two times. A sine crosses zero twice
  // a period, so only a run longer than a low tone's half period counts as silence.
  silences(fromMs: number, toMs: number, minMs = 5, level = silenceLevel): { fromMs: number; toMs: number }[] {
    const found: { fromMs: number; toMs: number }[] = [];
    const end = this.indexAt(toMs);
    let quietFrom = -1;
    for (let i = this.indexAt(fromMs); i <= end; i++) {
      const quiet = i < end && Math.abs(this.samples[i]) <= level;
      if (quiet && quietFrom < 0) quietFrom = i;
      if (!quiet && quietFrom >= 0) {
        if (((i - quietFrom) * 1000) / rate >= minMs) found.push({ fromMs: this.timeOf(quietFrom), toMs: this.timeOf(i) });
        quietFrom = -1;
      }
    }
    return found;
  }

  // Root mean square level between two times, 0..1 of full scale.
  rms(fromMs: number, toMs: number): number {
    const a = this.indexAt(fromMs);
    const b = this.indexAt(toMs);
    if (b <= a) return 0;
    let sum = 0;
    for (let i = a; i < b; i++) sum += this.samples[i] * this.samples[i];
    return Math.sqrt(sum / (b - a)) / 32768;
  }

  // The amplitude (0..1 of full scale) of the tone at `hz` between two times (Goertzel's filter
  // over the whole stretch).
  toneLevel(fromMs: number, toMs: number, hz: number): number {
    const a = this.indexAt(fromMs);
    const b = this.indexAt(toMs);
    const n = b - a;
    if (n <= 0) return 0;
    const w = (2 * Math.PI * hz) / rate;
    const c = 2 * Math.cos(w);
    let s1 = 0;
    let s2 = 0;
    for (let i = a; i < b; i++) {
      const s0 = this.samples[i] / 32768 + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return (2 * Math.sqrt(Math.max(0, power))) / n;
  }

  // The median of a tone's amplitude over slices of `sliceMs`: a dropout in one slice (its jump
  // of phase takes a high tone's level over the whole stretch down by half) does not move it.
  medianToneLevel(fromMs: number, toMs: number, hz: number, sliceMs = 100): number {
    const levels: number[] = [];
    for (let t = fromMs; t + sliceMs <= toMs; t += sliceMs) levels.push(this.toneLevel(t, t + sliceMs, hz));
    levels.sort((a, b) => a - b);
    return levels.length ? levels[Math.floor(levels.length / 2)] : 0;
  }

  // A tone's pitch from the median spacing of its rising zero crossings (a dropout on a busy
  // machine leaves one long spacing, not a wrong pitch).
  pitch(fromMs: number, toMs: number): number {
    const rises: number[] = [];
    for (let i = this.indexAt(fromMs) + 1; i < this.indexAt(toMs); i++) if (this.samples[i - 1] < 0 && this.samples[i] >= 0) rises.push(i);
    const spacings = rises.slice(1).map((r, k) => r - rises[k]).sort((x, y) => x - y);
    return spacings.length ? rate / spacings[Math.floor(spacings.length / 2)] : 0;
  }

  // The longest stretch without sound between two times, in milliseconds.
  longestSilence(fromMs: number, toMs: number, level = silenceLevel): number {
    return Math.max(0, ...this.silences(fromMs, toMs, 0.5, level).map((s) => s.toMs - s.fromMs));
  }

  // When sound is last heard before `toMs`, or null.
  lastSound(toMs = this.endMs, level = silenceLevel): number | null {
    for (let i = this.indexAt(toMs) - 1; i >= 0; i--) if (Math.abs(this.samples[i]) > level) return this.timeOf(i);
    return null;
  }

  // The median of the levels of short slices between two times: a dropout of the machine in one
  // slice does not move it.
  medianRms(fromMs: number, toMs: number, sliceMs = 50): number {
    const levels: number[] = [];
    for (let t = fromMs; t + sliceMs <= toMs; t += sliceMs) levels.push(this.rms(t, t + sliceMs));
    levels.sort((a, b) => a - b);
    return levels.length ? levels[Math.floor(levels.length / 2)] : 0;
  }

  // The largest absolute sample between two times, 0..1 of full scale.
  peak(fromMs: number, toMs: number): number {
    let most = 0;
    for (let i = this.indexAt(fromMs); i < this.indexAt(toMs); i++) most = Math.max(most, Math.abs(this.samples[i]));
    return most / 32768;
  }
}

export interface Recording {
  // Ends the recording and hands over what was heard since it started.
  stop(): Promise<Heard>;
}

// The sound server's log (scripts/session.sh writes it beside the server's socket), followed while
// a recording runs, its lines stamped as they come. The server logs a stream that runs dry at its
// debug level, which is set once, through its command-line protocol loaded for that.
let debugLevelSet: Promise<boolean> | null = null;

function setDebugLevel(dir: string): Promise<boolean> {
  debugLevelSet ??= (async () => {
    const cli = path.join(dir, "cli");
    try {
      if (!existsSync(cli)) execFileSync("pactl", ["load-module", "module-cli-protocol-unix", `socket=${cli}`], { stdio: "ignore" });
    } catch {
      return false;
    }
    return new Promise<boolean>((resolve) => {
      const socket = connect(cli, () => socket.end("set-log-level 4\n"));
      socket.on("close", () => resolve(true));
      socket.on("error", () => resolve(false));
      socket.resume();
    });
  })();
  return debugLevelSet;
}

async function watchUnderruns(): Promise<{ stop(): Underrun[] }> {
  const socket = (process.env.PULSE_SERVER ?? "").replace(/^unix:/, "");
  const dir = path.dirname(socket);
  const log = path.join(dir, "log");
  if (!socket || !existsSync(log) || !(await setDebugLevel(dir))) return { stop: () => [] };
  const fd = openSync(log, "r");
  let at = fstatSync(fd).size;
  let rest = "";
  const found: Underrun[] = [];
  const read = () => {
    const size = fstatSync(fd).size;
    if (size <= at) return;
    const buffer = Buffer.alloc(size - at);
    readSync(fd, buffer, 0, buffer.length, at);
    at = size;
    const lines = (rest + buffer.toString("utf8")).split("\n");
    rest = lines.pop() ?? "";
    const now = nowMs();
    for (const line of lines) if (/underrun/i.test(line)) found.push({ atMs: now, line: line.trim() });
  };
  const timer = setInterval(read, 10);
  return {
    stop() {
      clearInterval(timer);
      read();
      closeSync(fd);
      return found;
    },
  };
}

// Starts recording what the session's sound server plays; resolves once samples are coming in.
export async function startRecording(): Promise<Recording> {
  if (!process.env.PULSE_SERVER) throw new Error("no sound server in this session: run the tests under scripts/session.sh");
  const underruns = await watchUnderruns();
  const recorder: ChildProcess = spawn(
    "parec",
    ["--device=velmor.monitor", "--raw", "--format=s16le", `--rate=${rate}`, "--channels=1", "--latency-msec=5", "--client-name=velmor-e2e-recording"],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  const chunks: Buffer[] = [];
  let bytes = 0;
  // The wall-clock time of the first sample: the earliest arrival less the samples before it
  // (a chunk can only arrive late, never early).
  let startMs = Infinity;
  let errors = "";
  recorder.stderr!.on("data", (d) => (errors += d));
  const first = new Promise<void>((resolve, reject) => {
    recorder.stdout!.on("data", (chunk: Buffer) => {
      const at = nowMs();
      chunks.push(chunk);
      bytes += chunk.length;
      startMs = Math.min(startMs, at - (bytes / 2 / rate) * 1000);
      resolve();
    });
    recorder.once("exit", (code) => reject(new Error(`parec exited with ${code}: ${errors}`)));
    setTimeout(() => reject(new Error(`no samples from the sound server within 5 s: ${errors}`)), 5000);
  });
  try {
    await first;
  } catch (error) {
    recorder.kill();
    underruns.stop();
    throw error;
  }
  return {
    stop: async () => {
      const exited = new Promise((r) => recorder.once("exit", r));
      recorder.kill("SIGINT");
      await Promise.race([exited, new Promise((r) => setTimeout(r, 2000))]);
      recorder.kill("SIGKILL");
      const all = Buffer.concat(chunks);
      const samples = new Int16Array(all.buffer, all.byteOffset, Math.floor(all.length / 2));
      return new Heard(Int16Array.from(samples), startMs, underruns.stop());
    },
  };
}

// Records while `work` runs, then for `tailMs` more.
export async function record<T>(work: () => Promise<T>, tailMs = 0): Promise<{ heard: Heard; result: T }> {
  const recording = await startRecording();
  try {
    const result = await work();
    if (tailMs > 0) await new Promise((r) => setTimeout(r, tailMs));
    return { heard: await recording.stop(), result };
  } catch (error) {
    await recording.stop();
    throw error;
  }
}
