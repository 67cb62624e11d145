// The alignment line of the compare card: B's offset against A in milliseconds (samples when
// the file's rate is unknown), the alignment confidence and whether to trust it by ear.
export const UNVERIFIED_BELOW = 0.6;

export interface AlignmentParts {
  offset: string; // "B aligned +500 ms"
  confidence: string; // "98%"
  unverified: boolean;
}

// Sign always shown; the minus is the typographic one, as on the nudge buttons.
export function signed(n: number): string {
  if (n === 0) return '0';
  return n > 0 ? `+${n}` : `\u2212${-n}`;
}

export function offsetMs(frames: number, rateHz: number | null | undefined): number | null {
  if (!rateHz || !Number.isFinite(rateHz) || rateHz <= 0) return null;
  const ms = Math.round((frames / rateHz) * 1000);
  return Object.is(ms, -0) ? 0 : ms;
}

export function alignmentParts(
  frames: number,
  confidence: number,
  locked: boolean,
  rateHz: number | null | undefined,
  t: (key: string, params?: Record<string, string | number>) => string,
): AlignmentParts {
  const ms = offsetMs(frames, rateHz);
  const offset =
    ms === null ? t('compare.alignedSamples', { offset: signed(frames) }) : t('compare.alignedMs', { offset: signed(ms) });
  const c = Number.isFinite(confidence) ? Math.max(0, Math.min(1, confidence)) : 0;
  return { offset, confidence: `${Math.round(c * 100)}%`, unverified: !locked && c < UNVERIFIED_BELOW };
}
