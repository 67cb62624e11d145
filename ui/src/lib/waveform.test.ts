import { describe, expect, it } from 'vitest';
import { outlinePath, waveformScale } from './waveform';

describe('waveformScale', () => {
  it.each([
    ['silence', [0, 0, 0], 0.05],
    ['only sub-threshold noise', [0.0005, 0.001], 0.05],
    ['quiet file never below the floor', [0.01, 0.02, 0.03], 0.05],
    // median 0.3 → 0.4, largest × 0.5 = 0.45 wins
    ['loud peak pulls the scale up to half of it', [0.2, 0.3, 0.9], 0.45],
    // median of 0.3,0.3,0.4,0.9 = 0.35 → 0.4667 beats half of the largest (0.45)
    ['median over three quarters', [0.3, 0.3, 0.4, 0.9, 0], 0.35 / 0.75],
    ['capped by the largest peak', [0.4, 0.5, 0.6, 0.6], 0.6],
    // median / 0.75 = 1.0667 > largest 0.8: capped at the largest
    ['never above the largest peak', [0.8, 0.8, 0.8], 0.8],
  ])('%s', (_name, peaks, scale) => {
    expect(waveformScale(peaks)).toBeCloseTo(scale, 9);
  });

  it('ignores non-finite values', () => {
    expect(waveformScale([NaN, 0.5, Infinity, 0.5])).toBeCloseTo(0.5, 9);
  });
});

describe('outlinePath', () => {
  it('runs along the tops left to right, back along the bottoms, and closes', () => {
    expect(outlinePath([0, 0.5, 1], 0.5)).toBe('M0,50 L1,25 L2,25 L2,75 L1,75 L0,50 Z');
  });

  it('clamps negative and over-scale values', () => {
    expect(outlinePath([-1, 2], 1)).toBe('M0,50 L1,25 L1,75 L0,50 Z');
  });

  it('draws nothing without bins or with a broken scale', () => {
    expect(outlinePath([], 1)).toBe('');
    expect(outlinePath([0.5], 0)).toBe('');
  });
});
