import { describe, expect, it } from 'vitest';
import { formatFps, formatTimecode, timecodeRate, type FrameRateReply } from './timecode';

describe('formatTimecode', () => {
  it.each([
    [0, 24, '00:00:00:00'],
    [1, 24, '00:00:01:00'],
    [1 - 1 / 48, 24, '00:00:00:23'],
    [3661.5, 24, '01:01:01:12'],
    [0.1 * 3, 30, '00:00:00:09'], // 0.30000000000000004 × 30 must not become frame 8
    [(1 / 25) * 7, 25, '00:00:00:07'], // 6.9999999… frames rounds up through the epsilon
    [59.999, 25, '00:00:59:24'],
    [-3, 24, '00:00:00:00'],
    [360000, 24, '100:00:00:00'],
  ])('%s s at %s fps → %s', (s, rate, text) => {
    expect(formatTimecode(s, rate)).toBe(text);
  });

  it.each([NaN, Infinity, -Infinity])('non-finite %s shows dashes', (s) => {
    expect(formatTimecode(s, 24)).toBe('--:--:--:--');
  });

  it('falls back to 24 fps for an unusable rate', () => {
    expect(formatTimecode(1.5, 0)).toBe('00:00:01:12');
    expect(formatTimecode(1.5, NaN)).toBe('00:00:01:12');
  });
});

describe('timecodeRate', () => {
  const reply = (kind: FrameRateReply['kind'], fps: number | null): FrameRateReply => ({
    kind,
    fps,
    source: null,
    why: null,
    admStartSeconds: null,
  });
  it.each([
    [reply('measured', 23.976023976023978), 24],
    [reply('measured', 29.97), 30],
    [reply('measured', 25), 25],
    [reply('unreadable', null), 24],
    [reply('notApplicable', null), 24],
    [null, 24],
  ])('%o → %s', (r, rate) => expect(timecodeRate(r)).toBe(rate));

  it('shows fps with up to three decimals', () => {
    expect(formatFps(24)).toBe('24');
    expect(formatFps(23.976023976023978)).toBe('23.976');
    expect(formatFps(29.970029970029973)).toBe('29.97');
  });
});
