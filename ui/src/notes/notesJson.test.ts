import { describe, expect, it } from 'vitest';
import { targetById, type LufsSnapshot } from '../lib/loudness';
import { notesJson } from './notesJson';

const snapshot: LufsSnapshot = {
  available: true, sample_rate: 48000, channels: 12, dirty: false, dropped_frames: 0,
  integrated: -16.0437, integrated_rerender_5_1: null, short_term: -15.55, momentary: -14.2,
  loudness_range: 5.26, short_term_max: -12.04, momentary_max: -10.01, true_peak_db: -0.71,
  true_peak_per_channel: [-0.71, -1.3], sample_peak_db: -1.2,
};
const base = {
  title: 'Mix',
  path: '/m/mix.wav',
  durationSec: 12.5,
  target: targetById('apple'),
  generalNote: 'overall',
  notes: [{ id: 4, kind: 'range', severity: 'critical', status: 'done', rangeStart: 1.25, rangeEnd: 2.5, body: 'hiss' }],
  rate: 24,
  exportedAt: new Date('2026-03-07T14:05:09.000Z'),
};

describe('notes JSON', () => {
  it('writes the schema with unrounded loudness and the target verdict', () => {
    const doc = JSON.parse(notesJson({ ...base, snapshot }));
    expect(doc).toEqual({
      schemaVersion: 1,
      exportedAt: '2026-03-07T14:05:09.000Z',
      file: { title: 'Mix', path: '/m/mix.wav', durationSec: 12.5 },
      loudness: {
        integratedLufs: -16.0437, shortTermLufs: -15.55, shortTermMax: -12.04, momentaryMax: -10.01,
        loudnessRange: 5.26, truePeakDb: -0.71, truePeakPerChannel: [-0.71, -1.3], sampleRate: 48000, channels: 12,
        unverified: false,
      },
      target: { id: 'apple', label: 'Apple Music (-16)', targetLufs: -16, tolerance: 1, maxTruePeakDb: -1, status: { lufs: 'pass', truePeak: 'warn' } },
      generalNote: 'overall',
      notes: [{
        id: 4, kind: 'range', severity: 'critical', status: 'done', rangeStartSec: 1.25, rangeEndSec: 2.5,
        rangeStartTimecode: '00:00:01:06', rangeEndTimecode: '00:00:02:12', body: 'hiss',
      }],
    });
    expect(notesJson({ ...base, snapshot })).toContain('\n  "schemaVersion": 1');
  });

  it('writes null loudness and "no data" without a measurement, an empty general note when left out', () => {
    const doc = JSON.parse(notesJson({ ...base, snapshot: null, generalNote: null, path: null }));
    expect(doc.loudness).toBeNull();
    expect(doc.target.status).toEqual({ lufs: 'no data', truePeak: 'no data' });
    expect(doc.generalNote).toBe('');
    expect(doc.file.path).toBeNull();
  });

  it('adds the all-channel figures when the measurement has them', () => {
    const doc = JSON.parse(notesJson({ ...base, snapshot: { ...snapshot, integrated_all_channels: -15.123, loudness_range_all_channels: 6.02 } }));
    expect(doc.loudness).toMatchObject({ integrated_all_channels: -15.123, loudness_range_all_channels: 6.02, short_term_max_all_channels: null });
  });
});
