// The loudness block of the notes JSON export: the same verdict as every other document, so a
// missing value is "no data" and a measurement across a seek is marked unverified.
import type { DeliveryTarget, LoudnessVerdict } from '../lib/loudness';

export interface LoudnessExport {
  target: { id: string; label: string; lufs: number; tolerance: number; maxTruePeak: number; note: string };
  integrated: number | null;
  integratedScope: '5.1-rerender' | 'bed';
  bedIntegrated: number | null;
  // BS.1770-4 over every channel but the LFE; present when the measurement carries it.
  integrated_all_channels?: number | null;
  short_term_max_all_channels?: number | null;
  momentary_max_all_channels?: number | null;
  loudness_range_all_channels?: number | null;
  loudnessRange: number | null;
  shortTermMax: number | null;
  truePeak: number | null;
  samplePeak: number | null;
  lufsStatus: 'pass' | 'warn' | 'fail' | 'no data';
  truePeakStatus: 'pass' | 'warn' | 'fail' | 'no data';
  unverified: boolean;
  droppedFrames: number;
}

const r1 = (v: number | null): number | null => (v === null ? null : Math.round(v * 10) / 10);
const word = (s: LoudnessVerdict['loudness']) => (s === 'nodata' ? 'no data' : s);

export function loudnessExport(v: LoudnessVerdict, t: DeliveryTarget): LoudnessExport {
  const out: LoudnessExport = {
    target: { id: t.id, label: t.label, lufs: t.target, tolerance: t.tolerance, maxTruePeak: t.maxTruePeak, note: t.note },
    integrated: r1(v.integrated),
    integratedScope: v.rerender ? '5.1-rerender' : 'bed',
    bedIntegrated: r1(v.bed),
    loudnessRange: r1(v.range),
    shortTermMax: r1(v.shortTermMax),
    truePeak: r1(v.truePeak),
    samplePeak: r1(v.samplePeak),
    lufsStatus: word(v.loudness),
    truePeakStatus: word(v.truePeakStatus),
    unverified: v.unverified,
    droppedFrames: v.droppedFrames,
  };
  if (v.allChannels !== null) {
    out.integrated_all_channels = r1(v.allChannels);
    out.short_term_max_all_channels = r1(v.allChannelsShortTermMax);
    out.momentary_max_all_channels = r1(v.allChannelsMomentaryMax);
    out.loudness_range_all_channels = r1(v.allChannelsRange);
  }
  return out;
}
