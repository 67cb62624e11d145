// Timecode text shared by the top bar, the ticks, the range label and the exports.

export interface FrameRateReply {
  kind: 'measured' | 'unreadable' | 'notApplicable';
  fps: number | null;
  source: 'dolbyMetadata' | 'atmosMaster' | null;
  why: 'noMasterAlongside' | 'masterDoesNotMatch' | 'masterHasNoFps' | 'dolbyUnspecified' | null;
  admStartSeconds: number | null;
}

export const DEFAULT_TIMECODE_RATE = 24;
export const NO_TIMECODE = '--:--:--:--';

// The file's measured rate rounded to whole frames, else the delivery default.
export function timecodeRate(reply: FrameRateReply | null | undefined): number {
  const fps = reply?.kind === 'measured' ? reply.fps : null;
  if (fps == null || !Number.isFinite(fps) || fps <= 0) return DEFAULT_TIMECODE_RATE;
  return Math.max(1, Math.round(fps));
}

const two = (n: number): string => String(n).padStart(2, '0');

export function formatTimecode(seconds: number, rate: number = DEFAULT_TIMECODE_RATE): string {
  if (!Number.isFinite(seconds)) return NO_TIMECODE;
  const fps = Number.isFinite(rate) && rate >= 1 ? Math.round(rate) : DEFAULT_TIMECODE_RATE;
  // The epsilon keeps 1.0 s at 24 fps from reading as frame 23 of second 0 after float error.
  const total = Math.max(0, Math.floor(seconds * fps + 0.000001));
  const frames = total % fps;
  const wholeSeconds = Math.floor(total / fps);
  const s = wholeSeconds % 60;
  const m = Math.floor(wholeSeconds / 60) % 60;
  const h = Math.floor(wholeSeconds / 3600);
  return `${two(h)}:${two(m)}:${two(s)}:${two(frames)}`;
}

// "24", "23.976", "29.97": integer, or up to three decimals without trailing zeros.
export function formatFps(fps: number): string {
  if (Number.isInteger(fps)) return String(fps);
  return String(Number(fps.toFixed(3)));
}
