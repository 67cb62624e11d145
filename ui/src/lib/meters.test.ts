import { describe, expect, it } from 'vitest';
import {
  bandHeight,
  correlationVerdict,
  decayMeters,
  formatCorrelation,
  glowOf,
  meterPercentOfDb,
  meterValues,
  parseAnalysisJson,
  parseMeterJson,
} from './meters';

describe('meter scale', () => {
  it.each([
    [-Infinity, 0],
    [-80, 0],
    [-60, 0],
    [-57, 100 / 18], // halfway between the first two break points
    [-54, 100 / 9],
    [-24, 500 / 9],
    [-9, 700 / 9],
    [-3.5, 800 / 9 + 100 / 18],
    [-1, 100],
    [0, 100],
  ])('%d dB → %f %%', (db, pct) => {
    expect(meterPercentOfDb(db)).toBeCloseTo(pct, 9);
  });

  it('reads silenced channels as 0', () => {
    const channels = parseMeterJson(
      '{"available":true,"mode":"multichannel","sequence":3,"channels":[{"label":"L","rms":0.1,"peak":1},{"label":"R","rms":0.1,"peak":1},{"label":"C","rms":0.1,"peak":1}]}',
    );
    expect(meterValues(channels, 0b010)).toEqual([100, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
  });
});

describe('meter text', () => {
  it('rejects what is unavailable or unreadable and clamps values', () => {
    expect(parseMeterJson('{"available":false,"channels":[]}')).toBeNull();
    expect(parseMeterJson('not json')).toBeNull();
    expect(parseMeterJson(null)).toBeNull();
    expect(parseMeterJson('{"available":true,"channels":[{"label":"L","peak":3,"rms":"x"}]}')).toEqual([{ label: 'L', peak: 1, rms: 0 }]);
  });

  it('decays by 0.75 and zeroes everything once every peak is tiny', () => {
    expect(decayMeters([{ label: 'L', peak: 0.5, rms: 0.2 }])).toEqual([{ label: 'L', peak: 0.375, rms: 0.15000000000000002 }]);
    expect(decayMeters([{ label: 'L', peak: 0.00012, rms: 0.0001 }])).toEqual([{ label: 'L', peak: 0, rms: 0 }]);
  });
});

describe('glow', () => {
  it('follows (value/100)^0.75 × the level factor', () => {
    expect(glowOf(100, 'standard')).toBeCloseTo(0.75);
    expect(glowOf(50, 'strong')).toBeCloseTo(Math.pow(0.5, 0.75) * 1.05);
    expect(glowOf(100, 'off')).toBe(0);
    expect(glowOf(0, 'strong')).toBe(0);
  });
});

describe('analysis', () => {
  it.each([
    [null, 'none'],
    [1, 'mono'],
    [0.3, 'mono'],
    [0.29, 'uncorrelated'],
    [-0.3, 'outOfPhase'],
    [-1, 'outOfPhase'],
  ] as const)('correlation %s → %s', (c, verdict) => {
    expect(correlationVerdict(c)).toBe(verdict);
  });

  it('parses the engine text; null bands are all at the floor', () => {
    expect(parseAnalysisJson('{"correlation":null,"bands":null,"sr":48000}')).toEqual({ correlation: null, bands: Array(31).fill(-80) });
    const a = parseAnalysisJson(`{"correlation":-1.0000,"bands":[${Array(31).fill('-12.50').join(',')}],"sr":48000}`);
    expect(a?.correlation).toBe(-1);
    expect(a?.bands[30]).toBe(-12.5);
    expect(parseAnalysisJson('')).toBeNull();
  });

  it('formats and maps figures', () => {
    expect(formatCorrelation(1)).toBe('+1.000');
    expect(formatCorrelation(-0.5)).toBe('-0.500');
    expect(formatCorrelation(null)).toBe('—');
    expect([bandHeight(-90), bandHeight(-40), bandHeight(3)]).toEqual([0, 50, 100]);
  });
});
