// Peak meters, over flags, speaker glow and the analysis texts: parsing and scale mapping only.

// Fixed meter and mask order: bit i of a channel mask is channel i of this list.
export const CHANNELS = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs', 'Lrs', 'Rrs', 'Ltf', 'Rtf', 'Ltr', 'Rtr'] as const;
export type ChannelLabel = (typeof CHANNELS)[number];
export const ALL_CHANNELS_MASK = (1 << CHANNELS.length) - 1;

export interface MeterChannel {
  label: string;
  peak: number; // linear, full scale 1.0
  rms: number;
}

const clampUnit = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

// The engine's meter text; null when it says nothing is available or cannot be read.
export function parseMeterJson(text: string | null | undefined): MeterChannel[] | null {
  if (typeof text !== 'string') return null;
  try {
    const doc = JSON.parse(text) as { available?: unknown; channels?: unknown };
    if (doc.available !== true || !Array.isArray(doc.channels)) return null;
    return doc.channels.slice(0, CHANNELS.length).map((c: { label?: unknown; peak?: unknown; rms?: unknown }, i) => ({
      label: typeof c?.label === 'string' ? c.label : CHANNELS[i],
      peak: clampUnit(c?.peak),
      rms: clampUnit(c?.rms),
    }));
  } catch {
    return null;
  }
}

// While paused every channel falls by ×0.75 per 100 ms tick and drops to 0 once all peaks are tiny.
export function decayMeters(channels: readonly MeterChannel[]): MeterChannel[] {
  const next = channels.map((c) => ({ ...c, peak: c.peak * 0.75, rms: c.rms * 0.75 }));
  if (next.every((c) => c.peak < 0.0001)) return next.map((c) => ({ ...c, peak: 0, rms: 0 }));
  return next;
}

export function linearToDb(peak: number): number {
  return peak > 0 ? 20 * Math.log10(peak) : -Infinity;
}

// Break points equally spaced from 0 % to 100 %, linear between.
export const METER_BREAKS = [-60, -54, -45, -36, -27, -24, -18, -9, -6, -1] as const;
export const METER_LABELS = ['-inf', '-54', '-45', '-36', '-27', '-24', '-18', '-9', '-6', '-1'] as const;

export function meterPercentOfDb(db: number): number {
  const b = METER_BREAKS;
  if (!(db > b[0])) return 0;
  if (db >= b[b.length - 1]) return 100;
  const step = 100 / (b.length - 1);
  for (let i = 1; i < b.length; i++) {
    if (db <= b[i]) return (i - 1 + (db - b[i - 1]) / (b[i] - b[i - 1])) * step;
  }
  return 100;
}

export function meterPercent(peak: number): number {
  return meterPercentOfDb(linearToDb(peak));
}

// Meter value (0…100) per channel of the fixed order; silenced channels read 0.
export function meterValues(channels: readonly MeterChannel[] | null, muteMask: number): number[] {
  return CHANNELS.map((_, i) => {
    const c = channels?.[i];
    if (!c || muteMask & (1 << i)) return 0;
    return meterPercent(c.peak);
  });
}

export const OVER_HOLD_MS = 3000;

// The over indicators: a set flag lights its channel until 3 s after the last flag.
export function litChannels(flags: number): number[] {
  const lit: number[] = [];
  for (let i = 0; i < CHANNELS.length; i++) if (flags & (1 << i)) lit.push(i);
  return lit;
}

export type SpeakerGlowLevel = 'off' | 'subtle' | 'standard' | 'strong';
export const GLOW_FACTOR: Readonly<Record<SpeakerGlowLevel, number>> = { off: 0, subtle: 0.42, standard: 0.75, strong: 1.05 };

export function glowOf(meterValue: number, level: SpeakerGlowLevel): number {
  const v = Math.min(100, Math.max(0, Number.isFinite(meterValue) ? meterValue : 0));
  return Math.pow(v / 100, 0.75) * GLOW_FACTOR[level];
}

// Analysis view.
export interface Analysis {
  correlation: number | null;
  bands: number[]; // 31 values in dBFS
}

export const BAND_COUNT = 31;
export const BAND_FLOOR = -80;
export const EMPTY_BANDS: readonly number[] = Array.from({ length: BAND_COUNT }, () => BAND_FLOOR);

export function parseAnalysisJson(text: string | null | undefined): Analysis | null {
  if (typeof text !== 'string' || text.trim() === '') return null;
  try {
    const doc = JSON.parse(text) as { correlation?: unknown; bands?: unknown };
    const c = typeof doc.correlation === 'number' && Number.isFinite(doc.correlation) ? Math.max(-1, Math.min(1, doc.correlation)) : null;
    const bands = Array.isArray(doc.bands)
      ? EMPTY_BANDS.map((floor, i) => {
          const v = (doc.bands as unknown[])[i];
          return typeof v === 'number' && Number.isFinite(v) ? v : floor;
        })
      : [...EMPTY_BANDS];
    return { correlation: c, bands };
  } catch {
    return null;
  }
}

export type CorrelationVerdict = 'none' | 'mono' | 'uncorrelated' | 'outOfPhase';

export function correlationVerdict(c: number | null): CorrelationVerdict {
  if (c === null || !Number.isFinite(c)) return 'none';
  if (c >= 0.3) return 'mono';
  if (c <= -0.3) return 'outOfPhase';
  return 'uncorrelated';
}

export const VERDICT_TEXT: Readonly<Record<CorrelationVerdict, string>> = {
  none: 'Standing by — load an audio file to start analysis',
  mono: 'Mono-compatible',
  uncorrelated: 'Uncorrelated',
  outOfPhase: 'Out of phase',
};

export function correlationPosition(c: number | null): number {
  return c === null ? 50 : ((Math.max(-1, Math.min(1, c)) + 1) / 2) * 100;
}

export function formatCorrelation(c: number | null): string {
  if (c === null) return '—';
  const text = c.toFixed(3);
  return c > 0 ? `+${text}` : text === '-0.000' ? '0.000' : text;
}

export function bandHeight(v: number): number {
  if (!Number.isFinite(v)) return 0;
  return Math.min(100, Math.max(0, ((v - BAND_FLOOR) / -BAND_FLOOR) * 100));
}
