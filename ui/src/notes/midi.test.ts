import { describe, expect, it } from 'vitest';
import { lookup } from '../lib/i18n/lookup';
import { asciiSummary, clampTempo, companionPath, companionText, markerText, midiBytes } from './midi';

const NOTES = [
  { rangeStart: 2.0, body: '', severity: 'minor', status: 'done' },
  { rangeStart: 0, body: 'Kick\ttoo   loud', severity: 'critical', status: 'open' },
  { rangeStart: 1.5, body: '你好 mix', severity: 'minor', status: 'checking' },
];

const bytes = (s: string) => [...s].map((c) => c.charCodeAt(0));
const marker = (delta: number[], text: string) => [...delta, 0xff, 0x06, text.length, ...bytes(text)];

function smf(track: number[]): number[] {
  const len = track.length;
  return [
    ...bytes('MThd'), 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xc0,
    ...bytes('MTrk'), (len >>> 24) & 255, (len >>> 16) & 255, (len >>> 8) & 255, len & 255,
    ...track,
  ];
}

describe('MID markers', () => {
  it('writes format 0 at 960 ticks with the tempo and one marker per note at 120 BPM', () => {
    const track = [
      0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, // 500 000 µs per quarter
      ...marker([0x00], '01 ! Kick too loud'),
      ...marker([0x96, 0x40], '02 - ?? mix'), // 1.5 s = 2880 ticks
      ...marker([0x87, 0x40], '03 -'), // 2.0 s: 960 more
      0x00, 0xff, 0x2f, 0x00,
    ];
    expect([...midiBytes(NOTES, 120)]).toEqual(smf(track));
  });

  it('places the same notes by 90 BPM', () => {
    const track = [
      0x00, 0xff, 0x51, 0x03, 0x0a, 0x2c, 0x2b, // round(60e6 / 90) = 666 667
      ...marker([0x00], '01 ! Kick too loud'),
      ...marker([0x90, 0x70], '02 - ?? mix'), // 2160 ticks
      ...marker([0x85, 0x50], '03 -'), // 2880: 720 more
      0x00, 0xff, 0x2f, 0x00,
    ];
    expect([...midiBytes(NOTES, 90)]).toEqual(smf(track));
  });

  it('never writes a negative delta and places notes before zero at zero', () => {
    const out = [...midiBytes([{ rangeStart: -3, body: 'a', severity: 'minor', status: 'open' }], 120)];
    expect(out.slice(22 + 7, 22 + 8)).toEqual([0x00]);
  });

  it('cleans marker text to printable ASCII and cuts it at 40 characters', () => {
    expect(asciiSummary('  é\u0007x\n\ny  ')).toBe('? x y');
    expect(asciiSummary('😀')).toBe('?');
    expect(asciiSummary('a'.repeat(50))).toHaveLength(40);
    expect(markerText(12, { rangeStart: 0, body: '   ', severity: 'minor', status: 'open' })).toBe('12 -');
    expect(markerText(100, { rangeStart: 0, body: 'x', severity: 'critical', status: 'open' })).toBe('100 ! x');
  });

  it.each([
    [90.4, 90], ['140', 140], [10, 20], [301, 300], ['abc', 120], [NaN, 120], [null, 120], ['', 120],
  ])('tempo %s → %s', (value, expected) => {
    expect(clampTempo(value)).toBe(expected);
  });
});

describe('companion text', () => {
  const t = (key: string, params?: Record<string, string | number>) => lookup('en', key, params);

  it('lists the full texts beside a chosen file, never over it', () => {
    expect(companionPath('/m/mix-markers.mid')).toBe('/m/mix-markers.txt');
    expect(companionPath('/m/mix.txt')).toBe('/m/mix.markers.txt');
    expect(companionPath('/m/mix.TXT')).toBe('/m/mix.markers.txt');
    expect(companionPath('/m/markers')).toBe('/m/markers.txt');
  });

  it('keeps non-Latin text in full and names the frame rate', () => {
    const text = companionText({ title: 'Mix', versionLabel: 'A', fps: 23.976, notes: NOTES }, t);
    expect(text.split('\n')).toEqual([
      'Mix — DAW Marker Notes',
      'Version: A',
      'Timecode frame rate: 23.976 fps (NDF as 24)',
      '',
      'Marker names include an index (the .mid holds ASCII summaries; non-Latin shows as ?). The full note text is listed below.',
      'Import: Logic — File → Open the .mid; Pro Tools — Import MIDI. For other DAWs, consult your DAW documentation.',
      '',
      'Index | Timecode | Severity | Status | Note body',
      '01 | 00:00:00:00 | Critical | Open | Kick\ttoo   loud',
      '02 | 00:00:01:12 | Minor | Checking | 你好 mix',
      '03 | 00:00:02:00 | Minor | Done | ',
      '',
    ]);
  });

  it.each([
    [25, 'Timecode frame rate: 25 fps'],
    [null, 'Timecode frame rate: 24 fps (file fps unreadable — spec default used)'],
  ])('frame rate %s', (fps, line) => {
    expect(companionText({ title: 'T', versionLabel: 'B', fps, notes: [] }, t).split('\n')[2]).toBe(line);
  });
});
