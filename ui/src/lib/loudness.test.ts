import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { barPercent, decayLoudness, fmtMinus, loudnessStatus, selectedIntegrated, targetById, TARGETS, truePeakStatus, verdictOf, type LufsSnapshot } from './loudness';

const snap = (over: Partial<LufsSnapshot> = {}): LufsSnapshot => ({
  available: true,
  sample_rate: 48000,
  channels: 12,
  dirty: false,
  dropped_frames: 0,
  integrated: null,
  integrated_rerender_5_1: null,
  short_term: null,
  momentary: null,
  loudness_range: null,
  short_term_max: null,
  momentary_max: null,
  true_peak_db: null,
  true_peak_per_channel: [],
  sample_peak_db: null,
  ...over,
});

describe('delivery targets', () => {
  it('lists the eight targets in order with Apple first', () => {
    expect(TARGETS.map((t) => t.id)).toEqual(['apple', 'spotify', 'youtube', 'amazon', 'ebu', 'atsc', 'atmos-music', 'atmos-netflix']);
    expect(targetById('nonsense').id).toBe('apple');
  });

  it('is the table vemra-qc check compiles in: both are generated from one source file', () => {
    const source = JSON.parse(readFileSync(resolve(process.cwd(), '../resources/delivery-targets.json'), 'utf8'));
    expect(TARGETS).toEqual(source.targets);
    // The warn limits come from the same file: 3 LU off warns on a 1-LU target, 0.5 dB over warns.
    const ebu = targetById('ebu');
    expect(loudnessStatus(ebu.target + source.rules.loudnessWarnLimitLu, ebu)).toBe('warn');
    expect(loudnessStatus(ebu.target + source.rules.loudnessWarnLimitLu + 0.01, ebu)).toBe('fail');
    expect(truePeakStatus(ebu.maxTruePeak + source.rules.truePeakWarnMarginDb, ebu)).toBe('warn');
    expect(truePeakStatus(ebu.maxTruePeak + source.rules.truePeakWarnMarginDb + 0.01, ebu)).toBe('fail');
  });
});

describe('loudness status', () => {
  const netflix = targetById('atmos-netflix');
  const ebu = targetById('ebu');
  it.each([
    [netflix, -27, 'pass'],
    [netflix, -25, 'pass'], // d = 2 = tolerance
    [netflix, -24.5, 'warn'], // d = 2.5
    [netflix, -30, 'warn'], // d = 3, edge
    [netflix, -30.5, 'fail'], // d = 3.5
    [netflix, -23, 'fail'],
    [ebu, -23, 'pass'],
    [ebu, -24, 'pass'],
    [ebu, -26, 'warn'],
    [ebu, -26.1, 'fail'],
  ] as const)('%s at %d is %s', (target, value, status) => {
    expect(loudnessStatus(value, target)).toBe(status);
  });

  it('says "no data" instead of passing a missing value', () => {
    expect(loudnessStatus(null, ebu)).toBe('nodata');
    expect(loudnessStatus(undefined, ebu)).toBe('nodata');
    expect(loudnessStatus(NaN, ebu)).toBe('nodata');
  });
});

describe('true-peak status', () => {
  const apple = targetById('apple');
  it.each([
    [-1.5, 'pass'],
    [-1, 'pass'],
    [-0.8, 'warn'],
    [-0.5, 'warn'],
    [-0.4, 'fail'],
    [0.3, 'fail'],
    [null, 'nodata'],
  ] as const)('%s dBTP against −1 is %s', (value, status) => {
    expect(truePeakStatus(value, apple)).toBe(status);
  });
});

describe('selected integrated and verdict', () => {
  it('prefers the 5.1 re-render and keeps the bed value beside it', () => {
    expect(selectedIntegrated(snap({ integrated: -23.4, integrated_rerender_5_1: -22.1 }))).toEqual({ value: -22.1, rerender: true });
    expect(selectedIntegrated(snap({ integrated: -23.4 }))).toEqual({ value: -23.4, rerender: false });
    const v = verdictOf(snap({ integrated: -23.4, integrated_rerender_5_1: -22.1 }), targetById('ebu'));
    expect(v.bed).toBe(-23.4);
  });

  it('marks a dirty or dropped-frame measurement unverified', () => {
    const ebu = targetById('ebu');
    expect(verdictOf(snap({ integrated: -23, dirty: true }), ebu).unverified).toBe(true);
    expect(verdictOf(snap({ integrated: -23, dropped_frames: 12 }), ebu).unverified).toBe(true);
    expect(verdictOf(snap({ integrated: -23 }), ebu).unverified).toBe(false);
  });

  it('without a snapshot both statuses are "no data"', () => {
    const v = verdictOf(null, targetById('spotify'));
    expect([v.loudness, v.truePeakStatus, v.integrated]).toEqual(['nodata', 'nodata', null]);
  });
});

describe('pause decay', () => {
  it('falls 3 dB per tick and blanks below −70', () => {
    expect(decayLoudness(-20)).toBe(-23);
    expect(decayLoudness(-67)).toBe(-70);
    expect(decayLoudness(-68)).toBeNull();
    expect(decayLoudness(null)).toBeNull();
  });
});

describe('formats', () => {
  it('reports use U+2212 and a dash for missing values', () => {
    expect(fmtMinus(-23.04)).toBe('\u221223.0');
    expect(fmtMinus(-0.04)).toBe('0.0');
    expect(fmtMinus(1.25)).toBe('1.3');
    expect(fmtMinus(null)).toBe('—');
  });

  it('maps the loudness bar linearly from −60 to 0', () => {
    expect(barPercent(-60)).toBe(0);
    expect(barPercent(-30)).toBe(50);
    expect(barPercent(3)).toBe(100);
    expect(barPercent(null)).toBe(0);
  });
});
