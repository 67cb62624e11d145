import { describe, expect, it } from 'vitest';
import { csvField, notesCsv } from './csv';

const note = (body: string, extra: Partial<{ kind: string; rangeStart: number; rangeEnd: number }> = {}) => ({
  id: 1, rangeStart: 1, rangeEnd: 1, body, status: 'open', kind: 'point', severity: 'minor', ...extra,
});

describe('CSV', () => {
  it.each([
    ['plain', 'plain'],
    ['a, b', '"a, b"'],
    ['say "hi", then', '"say ""hi"", then"'],
    ['two\nlines', '"two\nlines"'],
    ['lone\rreturn', '"lone\rreturn"'],
    ['=SUM(A1)', "'=SUM(A1)"],
    ['+1', "'+1"],
    ['-3 dB', "'-3 dB"],
    ['\u22123 dB', "'\u22123 dB"],
    ['@cmd', "'@cmd"],
    ['\tx', "'\tx"],
    ['=HYPERLINK("x","y")', '"\'=HYPERLINK(""x"",""y"")"'],
    ['-', '-'],
    ['', ''],
  ])('%j → %j', (text, cell) => {
    expect(csvField(text)).toBe(cell);
  });

  it('writes the header, the general row and one row per note, with no line feed after the last', () => {
    const csv = notesCsv({
      notes: [note('first'), note('a, "b"', { kind: 'range', rangeStart: 2, rangeEnd: 3.5 })],
      general: '  overall =ok  ',
      rate: 24,
    });
    expect(csv).toBe(
      [
        'Time,Kind,Severity,Status,Note',
        'General,general,-,-,overall =ok',
        '00:00:01:00,point,minor,open,first',
        '00:00:02:00 - 00:00:03:12,range,minor,open,"a, ""b"""',
      ].join('\n'),
    );
  });

  it('leaves the general row out when it is blank or not wanted', () => {
    expect(notesCsv({ notes: [], general: '   ', rate: 24 })).toBe('Time,Kind,Severity,Status,Note');
    expect(notesCsv({ notes: [], general: null, rate: 24 })).toBe('Time,Kind,Severity,Status,Note');
  });
});
