// Times and the volume controls' arithmetic.
export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
const hundredths = (v: number) => Math.round(v * 100) / 100;

export function sliderVolume(x: number, left: number, width: number): number {
  return Math.round(100 * clamp01(width > 0 ? (x - left) / width : 0)) / 100;
}

export function keyVolume(volume: number, key: string): number | null {
  if (key === "ArrowRight" || key === "ArrowUp") return hundredths(clamp01(volume + 0.05));
  if (key === "ArrowLeft" || key === "ArrowDown") return hundredths(clamp01(volume - 0.05));
  return null;
}

// A wheel's vertical turn, in lines (deltaMode 1) or pixels; null when it is mostly horizontal.
export function wheelVolume(volume: number, muted: boolean, deltaX: number, deltaY: number, deltaMode: number): number | null {
  if (Math.abs(deltaY) < Math.abs(deltaX)) return null;
  const f = deltaMode === 1 ? 33 : 1;
  const change = Math.min(0.1, Math.max(-0.1, (-deltaY * f) / 2000));
  return clamp01((muted ? 0 : volume) + change);
}
