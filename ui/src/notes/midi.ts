// The MID export: a format-0 Standard MIDI File at 960 ticks per quarter note with a tempo event
// and one marker per note, and the companion text that lists the full note texts.
import { formatFps, formatTimecode } from '../lib/timecode';

export const TICKS_PER_QUARTER = 960;
export const MARKER_TEXT_MAX = 40;
export const DEFAULT_BPM = 120;

export interface MarkerNote {
  rangeStart: number;
  body: string;
  severity: string;
  status: string;
}

// Integer 20 … 300; anything that is not a number gives 120.
export function clampTempo(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return DEFAULT_BPM;
  return Math.min(300, Math.max(20, Math.round(n)));
}

// Printable ASCII only: control characters become spaces, anything else non-ASCII "?".
export function asciiSummary(body: string): string {
  let out = '';
  for (const ch of body) {
    const c = ch.codePointAt(0)!;
    if (c < 0x20 || c === 0x7f || (c >= 0x80 && c <= 0x9f)) out += ' ';
    else if (c > 0x7e) out += '?';
    else out += ch;
  }
  return out.replace(/\s+/g, ' ').trim().slice(0, MARKER_TEXT_MAX);
}

const two = (n: number): string => String(n).padStart(2, '0');

export function markerText(index: number, n: MarkerNote): string {
  const head = `${two(index)} ${n.severity === 'critical' ? '!' : '-'}`;
  const summary = asciiSummary(n.body);
  return summary ? `${head} ${summary}` : head;
}

export function markerTick(seconds: number, bpm: number): number {
  const s = Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
  return Math.round((s * TICKS_PER_QUARTER * bpm) / 60);
}

function vlq(value: number): number[] {
  let v = Math.max(0, Math.floor(value));
  const bytes = [v & 0x7f];
  v = Math.floor(v / 128);
  while (v > 0) {
    bytes.unshift((v & 0x7f) | 0x80);
    v = Math.floor(v / 128);
  }
  return bytes;
}

const u32 = (n: number) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];
const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0) & 0x7f);

export const sortedMarkers = <N extends MarkerNote>(notes: readonly N[]): N[] =>
  [...notes].sort((a, b) => a.rangeStart - b.rangeStart);

export function midiBytes(notes: readonly MarkerNote[], bpm: number): Uint8Array {
  const tempo = clampTempo(bpm);
  const usPerQuarter = Math.round(60_000_000 / tempo);
  const track: number[] = [0x00, 0xff, 0x51, 0x03, (usPerQuarter >> 16) & 0xff, (usPerQuarter >> 8) & 0xff, usPerQuarter & 0xff];
  let last = 0;
  sortedMarkers(notes).forEach((n, i) => {
    const tick = markerTick(n.rangeStart, tempo);
    const text = ascii(markerText(i + 1, n));
    track.push(...vlq(Math.max(0, tick - last)), 0xff, 0x06, ...vlq(text.length), ...text);
    last = Math.max(last, tick);
  });
  track.push(0x00, 0xff, 0x2f, 0x00);
  const header = [...ascii('MThd'), ...u32(6), 0x00, 0x00, 0x00, 0x01, (TICKS_PER_QUARTER >> 8) & 0xff, TICKS_PER_QUARTER & 0xff];
  return Uint8Array.from([...header, ...ascii('MTrk'), ...u32(track.length), ...track]);
}

// Beside the chosen file, never the chosen file itself.
export function companionPath(midPath: string): string {
  const slash = midPath.lastIndexOf('/');
  const dir = midPath.slice(0, slash + 1);
  const name = midPath.slice(slash + 1);
  if (/\.txt$/i.test(name)) return `${dir}${name.slice(0, -4)}.markers.txt`;
  const dot = name.lastIndexOf('.');
  return `${dir}${dot > 0 ? name.slice(0, dot) : name}.txt`;
}

export interface CompanionInput {
  title: string;
  versionLabel: string;
  fps: number | null; // the measured rate, null when unreadable
  notes: readonly MarkerNote[];
}

type Translate = (key: string, params?: Record<string, string | number>) => string;

export function companionText({ title, versionLabel, fps, notes }: CompanionInput, t: Translate): string {
  const measured = fps !== null && Number.isFinite(fps) && fps > 0;
  const shownFps = measured ? fps : 24;
  let fpsLine = t('dawMarkers.fpsLine', { fps: formatFps(shownFps) });
  if (!measured) fpsLine += ` ${t('dawMarkers.fpsDefault')}`;
  else if (!Number.isInteger(fps)) fpsLine += ` ${t('dawMarkers.fpsNdfNote', { n: Math.round(fps) })}`;
  const rate = Math.max(1, Math.round(shownFps));
  const lines = [
    `${title}${t('dawMarkers.titleSuffix')}`,
    t('dawMarkers.versionLine', { label: versionLabel }),
    fpsLine,
    '',
    t('dawMarkers.markerNote'),
    t('dawMarkers.importHint'),
    '',
    t('dawMarkers.columnHeader'),
  ];
  sortedMarkers(notes).forEach((n, i) => {
    const severity = t(n.severity === 'critical' ? 'notes.severity.critical' : 'notes.severity.minor');
    const status = ['open', 'checking', 'done'].includes(n.status) ? t(`notes.status.${n.status}`) : n.status;
    const body = n.body.replace(/\r\n|\r|\n/g, ' ');
    lines.push([two(i + 1), formatTimecode(n.rangeStart, rate), severity, status, body].join(' | '));
  });
  return `${lines.join('\n')}\n`;
}
