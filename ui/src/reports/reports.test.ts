import { describe, expect, it } from 'vitest';
import { lookup } from '../lib/i18n/lookup';
import { targetById, verdictOf, type LufsSnapshot } from '../lib/loudness';
import { parseReport, takeReportHtml, REPORT_HTML_KEY } from './handOver';
import { reportHtml } from './reportHtml';
import { minSec, timecodeLine, type ReportRecord } from './reportModel';
import { cardBars, fitCardTitle, shareCardHtml, textUnits } from './shareCard';
import { textReportFileName, textReportLines } from './textReport';
import { loudnessExport } from './exportJson';
import { notesJson } from '../notes/notesJson';

const en = (key: string, params?: Record<string, string | number>) => lookup('en', key, params);

const snap = (over: Partial<LufsSnapshot>): LufsSnapshot => ({
  available: true,
  sample_rate: 48000,
  channels: 2,
  dirty: false,
  dropped_frames: 0,
  integrated: null,
  integrated_rerender_5_1: null,
  short_term: null,
  momentary: null,
  loudness_range: null,
  short_term_max: null,
  momentary_max: null,
  true_peak_db: null,
  true_peak_per_channel: [],
  sample_peak_db: null,
  ...over,
});

const AT = new Date(2026, 2, 4, 9, 5, 7);

function record(over: Partial<ReportRecord> = {}, s: Partial<LufsSnapshot> | null = {}): ReportRecord {
  const target = targetById('spotify');
  return {
    trackTitle: 'Song',
    versionLabel: 'A',
    versionTitle: 'Current Mix',
    filePath: '/music/Song.wav',
    generatedAt: AT,
    duration: 125,
    waveform: null,
    verdict: verdictOf(s === null ? null : snap(s), target),
    target,
    monitor: { renderMode: 'Multichannel', trimDb: -3, limiter: true },
    timecode: { fps: null, measured: false },
    generalNote: '',
    notes: [],
    ...over,
  };
}

describe('text report', () => {
  const base = { title: 'My Mix', versionLabel: 'A', versionTitle: 'Current Mix', generatedAt: AT };

  it('writes the dirty value with "~" and the note line', () => {
    const target = targetById('spotify');
    const lines = textReportLines({ ...base, target, verdict: verdictOf(snap({ integrated: -14.2, true_peak_db: -0.8, dirty: true }), target) }, en);
    expect(lines.slice(0, 4)).toEqual([
      'VEMRA Zivada Vud - Loudness Compliance Report',
      'Generated: 2026-03-04 09:05:07',
      'Track: My Mix',
      'Version: A - Current Mix',
    ]);
    expect(lines[5]).toBe('Target Platform: Spotify (-14)');
    expect(lines[6]).toBe('Target Loudness: -14 LKFS (tolerance +/-1 LU)');
    expect(lines[9]).toBe('Measured Integrated LUFS: ~-14.2 LUFS -> PASS (diff 0.2 LU vs target)');
    expect(lines[10]).toMatch(/^Note: this Integrated value was accumulated across a seek/);
    expect(lines[11]).toBe('Measured True Peak: -0.8 dBTP -> WARN (headroom -0.2 dB vs limit)');
  });

  it('adds the all-channel line only when the measurement carries it', () => {
    const target = targetById('atmos-music');
    const withAll = textReportLines({ ...base, target, verdict: verdictOf(snap({ integrated: -18.3, integrated_all_channels: -17.46, true_peak_db: -2 }), target) }, en);
    expect(withAll[9]).toBe('Measured Integrated LUFS: -18.3 LUFS -> PASS (diff 0.3 LU vs target)');
    expect(withAll[10]).toBe('Integrated (all channels): -17.5 LUFS');
    expect(withAll[11]).toMatch(/^Measured True Peak/);
    const dirty = textReportLines({ ...base, target, verdict: verdictOf(snap({ integrated: -18.3, integrated_all_channels: -17.46, dirty: true }), target) }, en);
    expect(dirty).toContain('Integrated (all channels): ~-17.5 LUFS');
    const without = textReportLines({ ...base, target, verdict: verdictOf(snap({ integrated: -18.3, integrated_all_channels: null }), target) }, en);
    expect(without.join('\n')).not.toMatch(/all channels/);
  });

  it('says "no audio loaded" without values and names the file', () => {
    const target = targetById('atmos-netflix');
    const lines = textReportLines({ ...base, title: '', target, verdict: verdictOf(null, target) }, en);
    expect(lines).toContain('Track: No File Loaded');
    expect(lines).toContain('Target Platform: Netflix Atmos (-27) (dialogue-gated ±2 LU, BS.1770-1)');
    expect(lines.slice(-2)).toEqual(['Measured Integrated LUFS: — (no audio loaded)', 'Measured True Peak: — (no audio loaded)']);
    expect(lines.join('\n')).not.toMatch(/PASS/);
    expect(textReportFileName('')).toBe('vemra-pro-loudness-report.txt');
    expect(textReportFileName('My Mix: v2')).toBe('My-Mix-v2-loudness-report.txt');
  });
});

describe('compliance report HTML', () => {
  it('escapes a title full of markup everywhere it appears', () => {
    const evil = '<img src=x onerror=alert(1)><script>alert(2)</script>&"\'';
    const html = reportHtml(
      record({
        trackTitle: evil,
        filePath: `/tmp/${evil}`,
        generalNote: evil,
        notes: [{ kind: 'point', severity: 'critical', status: 'open', source: 'a', startTc: '00:00:01:00', endTc: '00:00:01:00', start: 1, end: 1, body: evil }],
      }),
    );
    expect(html).not.toMatch(/<img|<script>|onerror=alert\(1\)>/);
    expect(html).toContain('&lt;img src=x onerror=alert(1)&gt;&lt;script&gt;alert(2)&lt;/script&gt;&amp;&quot;&#39;');
    const doc = new DOMParser().parseFromString(html, 'text/html');
    expect(doc.querySelectorAll('script, img').length).toBe(0);
    expect(doc.querySelector('.vr-track dd')?.textContent).toBe(evil);
  });

  it('numbers sections, prints sample peak, U+2212 minus and ~ unverified', () => {
    const html = reportHtml(
      record(
        { waveform: { peaks: [0.1, 0.5, 0.2], rms: [0.05, 0.2, 0.1], bins: 3 }, generalNote: '  check the tail  ' },
        { integrated: -14.04, loudness_range: 5.2, short_term_max: -10.1, true_peak_db: -0.7, sample_peak_db: -1.9, dirty: true },
      ),
    );
    const doc = new DOMParser().parseFromString(html, 'text/html');
    const titles = [...doc.querySelectorAll('.vr-section h2')].map((h) => h.textContent);
    expect(titles).toEqual(['01Waveform', '02Loudness & Compliance', '03General Note', '04Timeline Notes (0)', '§Sign-off']);
    expect(html).toContain('Loudness &amp; Compliance');
    const figs = [...doc.querySelectorAll('.vr-fig')].map((f) => f.textContent);
    expect(figs).toContain('Sample peak\u22121.9 dBFS');
    expect(figs[0]).toBe('Integrated~\u221214.0LUFSunverified');
    expect(doc.querySelector('.vr-target')?.textContent).toContain('Target \u221214 LKFS ±1 LU · Max TP \u22121 dBTP');
    expect([...doc.querySelectorAll('.vr-check')].map((c) => c.textContent)).toEqual(['✓ LUFS PASS', '! True Peak WARN']);
    expect(doc.title).toBe('VEMRA Zivada Vud — Mix Review Report');
    expect(doc.querySelector('.vr-general')?.textContent).toBe('check the tail');
    expect([...doc.querySelectorAll('.vr-axis span')].map((s) => s.textContent)).toEqual(['0:00', '0:31', '1:02', '1:33', '2:05']);
  });

  it('certifies nothing without loudness data', () => {
    const doc = new DOMParser().parseFromString(reportHtml(record({}, null)), 'text/html');
    expect(doc.body.textContent).toContain('No loudness data');
    expect(doc.body.textContent).not.toContain('✓');
    expect([...doc.querySelectorAll('.vr-check')].map((c) => c.textContent)).toEqual(['— LUFS NO DATA', '— True Peak NO DATA']);
    expect(doc.querySelector('.vr-foot')?.textContent).toContain('Song · Generated by VEMRA Zivada Vud');
  });

  it('shows the all-channel figure as one more line when the snapshot has it', () => {
    const doc = new DOMParser().parseFromString(reportHtml(record({}, { integrated: -14, integrated_all_channels: -13.46 })), 'text/html');
    expect([...doc.querySelectorAll('.vr-extra')].map((x) => x.textContent)).toEqual(['Integrated (all channels) \u221213.5 LUFS']);
  });

  it('formats the track block', () => {
    expect(minSec(125.9)).toBe('2:05');
    expect(timecodeLine({ fps: 25, measured: true })).toBe('25 fps (NDF as 25)');
    expect(timecodeLine({ fps: 23.976, measured: true })).toBe('23.976 fps (NDF as 24)');
    expect(timecodeLine({ fps: null, measured: false })).toBe('24 (spec default — file fps unreadable)');
  });
});

describe('print hand-over', () => {
  it('reads the key once and strips anything active', () => {
    localStorage.setItem(REPORT_HTML_KEY, '<p onclick="x()">a</p><script>bad()</script><a href="javascript:bad()">l</a><iframe></iframe>');
    const html = takeReportHtml(localStorage);
    expect(localStorage.getItem(REPORT_HTML_KEY)).toBeNull();
    const doc = parseReport(html!);
    expect(doc.body.innerHTML).toBe('<p>a</p><a>l</a>');
    expect(takeReportHtml(localStorage)).toBeNull();
  });
});

describe('share card', () => {
  it('sizes the title by width units, wide characters counting two', () => {
    expect(textUnits('日本語abc')).toBe(9);
    expect(fitCardTitle('a'.repeat(64))).toEqual({ text: 'a'.repeat(64), size: 52 });
    expect(fitCardTitle('a'.repeat(65)).size).toBe(40);
    expect(fitCardTitle('漢'.repeat(54))).toEqual({ text: '漢'.repeat(54), size: 40 });
    expect(fitCardTitle('漢'.repeat(55))).toEqual({ text: `${'漢'.repeat(53)}…`, size: 40 });
    expect(fitCardTitle('b'.repeat(200)).text).toBe(`${'b'.repeat(107)}…`);
  });

  it('reduces the waveform to at most 250 bars by group maxima', () => {
    const peaks = Array.from({ length: 800 }, (_, i) => (i === 5 ? 1 : 0.2));
    const bars = cardBars(peaks);
    expect(bars.length).toBe(250);
    expect(bars[1]).toBe(1);
    expect(cardBars([])).toEqual([]);
  });

  it('shows NO DATA chips and "—" without values, and marks unverified values', () => {
    const empty = new DOMParser().parseFromString(shareCardHtml(record({ trackTitle: '' }, null)).body, 'text/html');
    expect([...empty.querySelectorAll('.sc-chip')].map((c) => c.textContent)).toEqual(['— LUFS NO DATA', '— TRUE PEAK NO DATA']);
    expect(empty.querySelector('.sc-title')?.textContent).toBe('—');
    expect(empty.querySelector('.sc-foot')?.textContent).toBe('0 timeline notes · full detail in PDF report2026/03/04');
    const dirty = new DOMParser().parseFromString(shareCardHtml(record({}, { integrated: -14.2, true_peak_db: -0.1, dirty: true })).body, 'text/html');
    expect(dirty.querySelector('.sc-big .v')?.textContent).toBe('~\u221214.2');
    expect(dirty.querySelector('.sc-unverified')).not.toBeNull();
    expect([...dirty.querySelectorAll('.sc-chip')].map((c) => c.textContent)).toEqual(['✓ LUFS PASS', '✗ TRUE PEAK FAIL']);
  });
});

describe('notes JSON export, loudness block', () => {
  it('carries the all-channel figures under their snapshot names when measured', () => {
    const target = targetById('ebu');
    const out = loudnessExport(
      verdictOf(snap({ integrated: -23.04, integrated_all_channels: -22.46, short_term_max_all_channels: -18.04, momentary_max_all_channels: -16.96, loudness_range_all_channels: 7.25 }), target),
      target,
    );
    expect(out).toMatchObject({ integrated: -23, integrated_all_channels: -22.5, short_term_max_all_channels: -18, momentary_max_all_channels: -17, loudness_range_all_channels: 7.3 });
    const none = loudnessExport(verdictOf(snap({ integrated: -23 }), target), target);
    expect('integrated_all_channels' in none).toBe(false);
  });
});

describe('notes JSON export: a measurement across a seek', () => {
  const doc = (snapshot: LufsSnapshot | null) =>
    JSON.parse(
      notesJson({
        title: 'Mix', path: '/m/mix.wav', durationSec: 10, snapshot, target: targetById('apple'),
        generalNote: null, notes: [], rate: 24, exportedAt: new Date(0),
      }),
    );

  it('marks a measurement across a seek unverified and keeps the value unrounded', () => {
    const dirty = doc(snap({ integrated: -16.04, true_peak_db: -1.2, dirty: true }));
    expect(dirty.loudness).toMatchObject({ integratedLufs: -16.04, unverified: true });
    expect(doc(snap({ integrated: -16.04 })).loudness.unverified).toBe(false);
  });
});
