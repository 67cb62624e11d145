// Loudness figures against a delivery target: the target table, pass/warn/fail (and "no data",
// which is never a pass), the selected integrated value, the pause decay and number formats.

export interface LufsSnapshot {
  available: boolean;
  sample_rate: number;
  channels: number;
  dirty: boolean;
  dropped_frames: number;
  integrated: number | null;
  integrated_rerender_5_1: number | null;
  short_term: number | null;
  momentary: number | null;
  loudness_range: number | null;
  short_term_max: number | null;
  momentary_max: number | null;
  true_peak_db: number | null;
  true_peak_per_channel: (number | null)[];
  sample_peak_db: number | null;
  // BS.1770-4 over every channel but the LFE, position-weighted, when the native side measures it.
  integrated_all_channels?: number | null;
  short_term_max_all_channels?: number | null;
  momentary_max_all_channels?: number | null;
  loudness_range_all_channels?: number | null;
}

// The table and its warn limits are shared with vemra-qc check (resources/delivery-targets.json).
import { LOUDNESS_WARN_LIMIT_LU, TARGETS, TRUE_PEAK_WARN_MARGIN_DB, type DeliveryTarget, type TargetId } from './generated/deliveryTargets';

export { TARGETS, type DeliveryTarget, type TargetId };

export const DEFAULT_TARGET: DeliveryTarget = TARGETS[0];

export function targetById(id: string): DeliveryTarget {
  return TARGETS.find((t) => t.id === id) ?? DEFAULT_TARGET;
}

export type Status = 'pass' | 'warn' | 'fail' | 'nodata';

const finite = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

// Beyond the tolerance a reading warns up to 3 LU off target (tolerance + 2 for the 1-LU
// targets); the 2-LU Netflix window warns at 2.5 off and fails at 3.5 off.
export const WARN_LIMIT_LU = LOUDNESS_WARN_LIMIT_LU;

// A value that was not measured certifies nothing.
export function loudnessStatus(value: number | null | undefined, target: DeliveryTarget): Status {
  if (!finite(value)) return 'nodata';
  const d = Math.abs(value - target.target);
  if (d <= target.tolerance + 1e-9) return 'pass';
  if (d <= Math.max(WARN_LIMIT_LU, target.tolerance) + 1e-9) return 'warn';
  return 'fail';
}

export function truePeakStatus(value: number | null | undefined, target: DeliveryTarget): Status {
  if (!finite(value)) return 'nodata';
  const headroom = target.maxTruePeak - value;
  if (headroom >= -1e-9) return 'pass';
  if (headroom >= -TRUE_PEAK_WARN_MARGIN_DB - 1e-9) return 'warn';
  return 'fail';
}

export interface SelectedIntegrated {
  value: number | null;
  rerender: boolean; // the 5.1 re-render figure ("Integrated 5.1*")
}

export function selectedIntegrated(s: LufsSnapshot | null): SelectedIntegrated {
  if (s && finite(s.integrated_rerender_5_1)) return { value: s.integrated_rerender_5_1, rerender: true };
  return { value: s && finite(s.integrated) ? s.integrated : null, rerender: false };
}

// What every document says about the measurement.
export interface LoudnessVerdict {
  integrated: number | null;
  rerender: boolean;
  bed: number | null;
  allChannels: number | null;
  allChannelsShortTermMax: number | null;
  allChannelsMomentaryMax: number | null;
  allChannelsRange: number | null;
  range: number | null;
  shortTermMax: number | null;
  truePeak: number | null;
  samplePeak: number | null;
  unverified: boolean; // spans a seek or dropped frames
  droppedFrames: number;
  loudness: Status;
  truePeakStatus: Status;
}

export function verdictOf(s: LufsSnapshot | null, target: DeliveryTarget): LoudnessVerdict {
  const sel = selectedIntegrated(s);
  const num = (v: number | null | undefined): number | null => (finite(v) ? v : null);
  const tp = num(s?.true_peak_db);
  return {
    integrated: sel.value,
    rerender: sel.rerender,
    bed: num(s?.integrated),
    allChannels: num(s?.integrated_all_channels),
    allChannelsShortTermMax: num(s?.short_term_max_all_channels),
    allChannelsMomentaryMax: num(s?.momentary_max_all_channels),
    allChannelsRange: num(s?.loudness_range_all_channels),
    range: num(s?.loudness_range),
    shortTermMax: num(s?.short_term_max),
    truePeak: tp,
    samplePeak: num(s?.sample_peak_db),
    unverified: !!s && (s.dirty || s.dropped_frames > 0),
    droppedFrames: s?.dropped_frames ?? 0,
    loudness: loudnessStatus(sel.value, target),
    truePeakStatus: truePeakStatus(tp, target),
  };
}

export function hasAnyLoudness(v: LoudnessVerdict): boolean {
  return [v.integrated, v.range, v.shortTermMax, v.truePeak, v.samplePeak].some((x) => x !== null);
}

// While paused the shown short-term and momentary values fall 3 dB per 250 ms tick and
// vanish below −70.
export const PAUSE_DECAY_DB = 3;
export const DECAY_FLOOR = -70;
export function decayLoudness(value: number | null): number | null {
  if (!finite(value)) return null;
  const next = value - PAUSE_DECAY_DB;
  return next < DECAY_FLOOR ? null : next;
}

// One decimal with an ASCII minus, as the panel and text report show it.
export function fmt1(v: number): string {
  const r = Math.round(v * 10) / 10;
  return (Object.is(r, -0) ? 0 : r).toFixed(1);
}

// Reports print negative numbers with the minus sign U+2212.
export function fmtMinus(v: number | null | undefined, digits = 1): string {
  if (!finite(v)) return '—';
  const f = 10 ** digits;
  const r = Math.round(v * f) / f;
  const text = (Object.is(r, -0) ? 0 : r).toFixed(digits);
  return text.replace('-', '\u2212');
}

export function signedTarget(v: number): string {
  return fmtMinus(v, Number.isInteger(v) ? 0 : 1);
}

// The loudness bar runs linearly from −60 (0 %) to 0 (100 %).
export const BAR_TICKS: readonly { label: string; db: number }[] = [
  { label: '-inf', db: -60 },
  { label: '-54', db: -54 },
  { label: '-45', db: -45 },
  { label: '-36', db: -36 },
  { label: '-16', db: -16 },
  { label: '-9', db: -9 },
  { label: '-6', db: -6 },
  { label: '-3', db: -3 },
  { label: '0', db: 0 },
];

export function barPercent(db: number | null | undefined): number {
  if (!finite(db)) return 0;
  return Math.min(100, Math.max(0, ((db + 60) / 60) * 100));
}

export const STATUS_SYMBOL: Readonly<Record<Status, string>> = { pass: '✓', warn: '!', fail: '✕', nodata: '—' };

export function statusWord(s: Status): string {
  return s === 'nodata' ? 'NO DATA' : s.toUpperCase();
}
