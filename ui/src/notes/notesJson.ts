// The JSON export: every note of the file whatever the filters, the loudness snapshot as
// measured (unrounded) and the delivery target with its verdict.
import { loudnessStatus, truePeakStatus, selectedIntegrated, type DeliveryTarget, type LufsSnapshot, type Status } from '../lib/loudness';
import { formatTimecode } from '../lib/timecode';

export interface JsonNote {
  id: number;
  kind: string;
  severity: string;
  status: string;
  rangeStart: number;
  rangeEnd: number;
  body: string;
}

export interface NotesJsonInput {
  title: string;
  path: string | null;
  durationSec: number;
  snapshot: LufsSnapshot | null;
  target: DeliveryTarget;
  generalNote: string | null; // null when the include setting is off
  notes: readonly JsonNote[];
  rate: number;
  exportedAt: Date;
}

const word = (s: Status): string => (s === 'nodata' ? 'no data' : s);
const num = (v: number | null | undefined): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function notesJson(input: NotesJsonInput): string {
  const s = input.snapshot && input.snapshot.available !== false ? input.snapshot : null;
  const integrated = selectedIntegrated(s).value;
  const tp = num(s?.true_peak_db);
  const loudness: Record<string, unknown> | null = s
    ? {
        integratedLufs: num(s.integrated),
        shortTermLufs: num(s.short_term),
        shortTermMax: num(s.short_term_max),
        momentaryMax: num(s.momentary_max),
        loudnessRange: num(s.loudness_range),
        truePeakDb: tp,
        truePeakPerChannel: Array.isArray(s.true_peak_per_channel) ? s.true_peak_per_channel.map(num) : [],
        sampleRate: num(s.sample_rate),
        channels: num(s.channels),
        // Accumulated across a seek: not a whole-file measurement (the panel's "~").
        unverified: s.dirty === true,
      }
    : null;
  // The whole-programme figures over every channel, under the snapshot's own names, when measured.
  if (loudness && s && num(s.integrated_all_channels) !== null) {
    loudness.integrated_all_channels = num(s.integrated_all_channels);
    loudness.short_term_max_all_channels = num(s.short_term_max_all_channels);
    loudness.momentary_max_all_channels = num(s.momentary_max_all_channels);
    loudness.loudness_range_all_channels = num(s.loudness_range_all_channels);
  }
  const t = input.target;
  const doc = {
    schemaVersion: 1,
    exportedAt: input.exportedAt.toISOString(),
    file: { title: input.title, path: input.path, durationSec: input.durationSec },
    loudness,
    target: {
      id: t.id,
      label: t.label,
      targetLufs: t.target,
      tolerance: Number.isFinite(t.tolerance) ? t.tolerance : 1,
      maxTruePeakDb: t.maxTruePeak,
      status: { lufs: word(loudnessStatus(integrated, t)), truePeak: word(truePeakStatus(tp, t)) },
    },
    generalNote: input.generalNote ?? '',
    notes: input.notes.map((n) => ({
      id: n.id,
      kind: n.kind,
      severity: n.severity,
      status: n.status,
      rangeStartSec: n.rangeStart,
      rangeEndSec: n.rangeEnd,
      rangeStartTimecode: formatTimecode(n.rangeStart, input.rate),
      rangeEndTimecode: formatTimecode(n.rangeEnd, input.rate),
      body: n.body,
    })),
  };
  return JSON.stringify(doc, null, 2);
}
