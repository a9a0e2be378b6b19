// What a listener hears: a recording of the session's sound server (scripts/session.sh plays every
// program into a null sink, "velmor"), taken from that sink's monitor while a test runs, and the
// measures the tests take of it. Times are wall-clock milliseconds
// (performance.timeOrigin + performance.now(), the same clock in the tests and in the page).
import { spawn, type ChildProcess } from "node:child_process";

export const rate = 48_000;
// Below about -40 dBFS: the tones the tests play are far louder, a muted or silent output is 0.
export const silenceLevel = 330;

const nowMs = () => performance.timeOrigin + performance.now();

export class Heard {
  constructor(
    // Mono, signed 16-bit.
    readonly samples: Int16Array,
    // The wall-clock time of the first sample.
    readonly startMs: number,
  ) {}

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

// Starts recording what the session's sound server plays; resolves once samples are coming in.
export async function startRecording(): Promise<Recording> {
  if (!process.env.PULSE_SERVER) throw new Error("no sound server in this session: run the tests under scripts/session.sh");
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
      return new Heard(Int16Array.from(samples), startMs);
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
