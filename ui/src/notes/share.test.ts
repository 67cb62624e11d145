import { describe, expect, it } from 'vitest';
import { verdictOf, targetById, type LufsSnapshot } from '../lib/loudness';
import { hasLink, isNotConfigured, readShareAnswer, sharePayload } from './share';

describe('link check', () => {
  it.each([
    ['see WWW.EXAMPLE.COM', true],
    ['HTTPS://x', true],
    ['http://x', true],
    ['www.', true],
    ['the www is fine', false],
    ['https:/not', false],
    ['plain text', false],
  ])('%j → %s', (body, blocked) => {
    expect(hasLink([{ body: 'ok' }, { body }])).toBe(blocked);
  });
});

describe('share payload', () => {
  const snapshot = {
    available: true, sample_rate: 48000, channels: 12, dirty: true, dropped_frames: 0,
    integrated: -16.04, integrated_rerender_5_1: null, short_term: -15, momentary: -14,
    loudness_range: 5.26, short_term_max: -12, momentary_max: -10, true_peak_db: -1.04,
    true_peak_per_channel: [], sample_peak_db: -1.2,
  } satisfies LufsSnapshot;
  const base = {
    senderEmail: 's@x.org',
    recipient: 'r@x.org',
    versionLabel: 'A\u0007\u007f',
    verdict: verdictOf(snapshot, targetById('apple')),
    dirty: false,
    targetLabel: 'Apple Music (-16)',
    notes: [
      { kind: 'range', rangeStart: 1, rangeEnd: 2, body: 'hiss', severity: 'critical' },
      { kind: 'point', rangeStart: 3, rangeEnd: 3, body: 'pop', severity: '' },
    ],
    rate: 24,
    screenshot: 'data:image/jpeg;base64,AAAA',
  };

  it('carries the shown loudness, the notes in panel order and no foreign screenshot', () => {
    expect(sharePayload(base)).toEqual({
      senderEmail: 's@x.org',
      recipient: 'r@x.org',
      projectName: 'VEMRA Zivada Vud Mix',
      versionLabel: 'A',
      analytics: { integratedLufs: -16, truePeak: -1, loudnessRange: 5.3, targetPlatform: 'Apple Music (-16)' },
      notes: [
        { type: 'range', start: '00:00:01:00', end: '00:00:02:00', text: 'hiss', severity: 'critical' },
        { type: 'point', start: '00:00:03:00', end: null, text: 'pop', severity: 'minor' },
      ],
      screenshot: '',
    });
  });

  it('marks a measurement across a seek and says "--" for what is missing', () => {
    const p = sharePayload({ ...base, dirty: true, screenshot: 'data:image/png;base64,QQ==' });
    expect(p.analytics).toMatchObject({ integratedLufs: '~-16.0' });
    expect(p.screenshot).toBe('data:image/png;base64,QQ==');
    const empty = sharePayload({ ...base, verdict: verdictOf(null, targetById('apple')) });
    expect(empty.analytics).toMatchObject({ integratedLufs: '--', truePeak: '--', loudnessRange: '--' });
  });
});

describe('share answers', () => {
  it.each([
    [{ status: 200, body: '{"ok":true}' }, { ok: true }],
    [{ status: 204, body: '' }, { ok: true }],
    [{ status: 200, body: '{"error":"recipient refused"}' }, { ok: false, kind: 'message', message: 'recipient refused' }],
    [{ status: 500, body: '{"error":"quota"}' }, { ok: false, kind: 'message', message: 'quota' }],
    [{ status: 403, body: 'Forbidden' }, { ok: false, kind: 'http', status: 403 }],
    [{ status: 302, body: '' }, { ok: false, kind: 'http', status: 302 }],
  ])('%j', (answer, outcome) => {
    expect(readShareAnswer(answer)).toEqual(outcome);
  });

  it('recognises the unconfigured service', () => {
    expect(isNotConfigured('notes sharing is not configured')).toBe(true);
    expect(isNotConfigured(new Error('connection refused'))).toBe(false);
  });
});
