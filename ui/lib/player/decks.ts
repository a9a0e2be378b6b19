// The two decks: the voice of the track that plays, and the next track's voice armed behind it
// (its stream opened and its first blocks scheduled), started at the playing one's last frame or a
// crossfade before it, plus the voice still fading out after a hand-over. The numbers of each
// decision are transition.ts's; this module holds the voices and their levels.
import type { AudioOutput } from "./output";
import { clampTempo, laneCount } from "./pcm";
import type { RepeatMode } from "./queue";
import { onFadeChange, planStart, shouldArm, type Phase, type Plan } from "./transition";
import type { QueueTrack } from "./types";
import type { Opened } from "./urls";
import { Voice, leadSecs, type StartBlocks } from "./voice";

export interface Playing {
  index: number;
  entry: QueueTrack;
  url: string;
  base: string;
  voice: Voice | null;
  // Whether any of its audio came: a start that never sounds is a track that cannot be played.
  sounded: boolean;
  // A start counts as a play once its audio comes.
  uncounted: boolean;
  // Whether its stream was opened again after its blocks stopped coming.
  reopened: boolean;
}

interface Armed {
  index: number;
  entry: QueueTrack;
  url: string;
  voice: Voice;
  plan: Plan;
}

export interface DeckHost {
  readonly output: AudioOutput;
  fetchBlock(url: string, signal: AbortSignal): Promise<ArrayBuffer>;
  now(): number;
  starts?: StartBlocks;
  note(text: string): void;
  // The player's settings as they stand.
  rate(): number;
  fadeSecs(): number;
  repeat(): RepeatMode;
  queue(): readonly QueueTrack[];
  // The entry that follows the current one at its end, or null.
  following(): number | null;
  open(entry: QueueTrack): Promise<Opened>;
  // The playing voice's first block came; its blocks stopped coming.
  sounded(playing: Playing): void;
  failed(voice: Voice, error: unknown): void;
}

export class Decks {
  active: Playing | null = null;
  private armed: Armed | null = null;
  private outgoing: Voice | null = null;
  // The hand-over being prepared (its stream opening): its generation and entry.
  private arming: { gen: number; entry: QueueTrack } | null = null;
  private armGen = 0;
  // An entry whose hand-over failed: it is not armed again for this track.
  private armFailed: QueueTrack | null = null;

  constructor(private readonly host: DeckHost) {}

  get incoming(): Readonly<Armed> | null {
    return this.armed;
  }

  phase(): Phase {
    if (this.armed) return "armed";
    if (this.outgoing) return "fading";
    return "none";
  }

  // The playing track may be armed behind once more (a seek, a fresh start).
  allowArming() {
    this.armFailed = null;
  }

  private freeLane(): number {
    const used = new Set([this.active?.voice, this.armed?.voice, this.outgoing].filter(Boolean).map((v) => v!.lane));
    for (let lane = 0; lane < laneCount; lane++) if (!used.has(lane)) return lane;
    return 0;
  }

  private newVoice(base: string, from: number, duration: number): Voice | null {
    const output = this.host.output;
    const ctx = output.open();
    const gain = output.voiceGain();
    if (!ctx || !gain) return null;
    output.ensureFilters();
    const host = { ctx, destination: gain, fetchBlock: this.host.fetchBlock, now: this.host.now, starts: this.host.starts };
    return new Voice(host, base, this.freeLane(), from, clampTempo(this.host.rate()), duration, gain);
  }

  // The playing entry's voice from second `from`; null where the page has no audio.
  play(a: Playing, from: number, duration: number): Voice | null {
    const voice = this.newVoice(a.base, from, duration);
    a.voice = voice;
    if (!voice) return null;
    const note = this.host.note;
    voice.onFail = (error) => this.host.failed(voice, error);
    voice.onUnderrun = (late, when) => note(`late block of ${a.entry.id}: ${(late * 1000).toFixed(0)} ms, at ${when.toFixed(3)}`);
    note(`start ${a.entry.id} at ${from.toFixed(3)} s, lane ${voice.lane}`);
    voice.onFirstBlock = () => {
      note(`first block of ${a.entry.id}, sounding at ${voice.startTime?.toFixed(3)}`);
      if (a.voice === voice) this.host.sounded(a);
    };
    voice.start();
    return voice;
  }

  dropIncoming() {
    this.armGen++;
    this.arming = null;
    if (this.armed) {
      this.armed.voice.stop();
      // The playing track fades out no more.
      const voice = this.active?.voice;
      if (voice && this.armed.plan.fade > 0) holdLevel(voice.gain, this.host.output.time());
    }
    this.armed = null;
  }

  dropOutgoing() {
    this.outgoing?.stop();
    this.outgoing = null;
  }

  // A track that faded out and is over goes.
  dropFadedOut() {
    if (this.outgoing && (this.outgoing.ended || this.outgoing.isStopped)) this.dropOutgoing();
  }

  stopAll() {
    this.dropIncoming();
    this.dropOutgoing();
    this.active?.voice?.stop();
    if (this.active) this.active.voice = null;
  }

  // Keeps both voices fed.
  pump() {
    this.active?.voice?.pump();
    this.armed?.voice.pump();
  }

  // Whether the next entry should be armed behind the playing one at context time `now`.
  dueToArm(now: number): boolean {
    const a = this.active;
    const v = a?.voice;
    if (!a || !v || this.armed || this.arming || a.entry === this.armFailed) return false;
    const position = v.positionAt(now);
    const duration = v.duration || a.entry.duration || 0;
    return shouldArm({ position, duration, rate: this.host.rate(), fadeSecs: this.host.fadeSecs(), repeat: this.host.repeat() });
  }

  async arm() {
    const current = this.active;
    if (!current?.voice) return;
    const index = this.host.following();
    if (index === null) return;
    const entry = this.host.queue()[index];
    const gen = ++this.armGen;
    this.arming = { gen, entry };
    this.host.note(`arming ${entry.id}`);
    current.voice.toTheEnd();
    const { url, base } = await this.host.open(entry);
    if (gen !== this.armGen || this.active !== current || !current.voice) return;
    if (!url || !base) {
      this.arming = null;
      this.armFailed = current.entry;
      return;
    }
    const place = () => {
      if (gen !== this.armGen || this.active !== current || !current.voice || current.voice.endTime === null) return;
      this.arming = null;
      const now = this.host.output.time();
      const plan = planStart(current.voice.endTime, this.host.fadeSecs(), this.host.repeat(), now);
      const lookup = this.host.queue().indexOf(entry);
      const voice = this.newVoice(base, 0, entry.duration ?? 0);
      if (!voice || lookup < 0) return;
      voice.onFail = () => {
        if (this.armed?.voice !== voice) return;
        this.dropIncoming();
        this.armFailed = current.entry;
      };
      this.armed = { index: lookup, entry, url, voice, plan };
      const note = this.host.note;
      voice.onUnderrun = (late, when) => note(`late block of armed ${entry.id}: ${(late * 1000).toFixed(0)} ms, at ${when.toFixed(3)}`);
      voice.onFirstBlock = () => note(`first block of armed ${entry.id}, sounding at ${voice.startTime?.toFixed(3)}`);
      note(`armed ${entry.id} at ${plan.at.toFixed(3)}, fade ${plan.fade}, lane ${voice.lane}`);
      this.applyPlan(plan);
      voice.start(plan.at);
    };
    if (current.voice.endTime !== null) place();
    else current.voice.onEndKnown = place;
  }

  // The levels of a hand-over: a crossfade is two linear ramps on the context's clock.
  private applyPlan(plan: Plan) {
    const out = this.active?.voice;
    const inc = this.armed?.voice;
    const now = this.host.output.time();
    if (out) holdLevel(out.gain, now);
    if (!inc) return;
    inc.gain.gain.cancelScheduledValues(now);
    if (plan.fade > 0) {
      inc.gain.gain.setValueAtTime(0, Math.max(now, plan.at));
      inc.gain.gain.linearRampToValueAtTime(1, plan.at + plan.fade);
      if (out) {
        out.gain.gain.setValueAtTime(1, Math.max(now, plan.at));
        out.gain.gain.linearRampToValueAtTime(0, plan.at + plan.fade);
      }
    } else {
      inc.gain.gain.setValueAtTime(1, now);
    }
  }

  // The crossfade's length changed: an armed entry that has not started moves to its new start.
  fadeChanged(seconds: number) {
    const inc = this.armed;
    if (!inc || inc.voice.started) return;
    const now = this.host.output.time();
    const change = onFadeChange(this.phase(), this.active?.voice?.endTime ?? null, seconds, this.host.repeat(), now);
    if (change.kind !== "replan") return;
    if (!inc.voice.moveStart(change.plan.at)) return;
    inc.plan = change.plan;
    this.applyPlan(change.plan);
  }

  // The armed entry still is the one that follows; one that no longer does is let go.
  checkArmed() {
    const armed = this.armed ?? (this.arming ? { entry: this.arming.entry } : null);
    if (!armed) return;
    if (this.armed?.voice.started) return;
    const index = this.host.following();
    const follows = index !== null && this.host.queue()[index] === armed.entry;
    if (!follows) {
      this.dropIncoming();
      return;
    }
    if (this.armed) this.armed.index = index!;
  }

  // The armed entry starts at once with what it holds, and the playing one stops: false where
  // nothing is armed, or it has started or cannot move. A hand-over follows.
  startArmedNow(): boolean {
    const inc = this.armed;
    if (!inc || inc.voice.started) return false;
    const now = this.host.output.time();
    if (!inc.voice.moveStart(now + leadSecs)) return false;
    inc.plan = { at: inc.voice.startTime ?? now, fade: 0 };
    holdLevel(inc.voice.gain, now);
    this.active?.voice?.stop();
    if (this.active) this.active.voice = null;
    return true;
  }

  // The armed entry sounds: it is the playing one from here. Null where none was armed.
  handOver(): { playing: Playing; repeated: boolean } | null {
    const inc = this.armed;
    const before = this.active;
    if (!inc || !before) return null;
    this.armed = null;
    this.host.note(`hand-over to ${inc.entry.id}`);
    if (inc.plan.fade > 0 && before.voice && !before.voice.ended) this.outgoing = before.voice;
    else before.voice?.stop();
    const repeated = inc.index === before.index && this.host.repeat() === "one";
    const voice = inc.voice;
    this.active = { index: inc.index, entry: inc.entry, url: inc.url, base: voice.base, voice, sounded: true, uncounted: false, reopened: false };
    this.armFailed = null;
    voice.onFail = (error) => this.host.failed(voice, error);
    return { playing: this.active, repeated };
  }
}

// A voice back at its full level from now on: a crossfade planned for it goes.
function holdLevel(gain: GainNode, now: number) {
  gain.gain.cancelScheduledValues(now);
  gain.gain.setValueAtTime(1, now);
}
