// The compliance report as one A4 HTML document. Every inserted text goes through escapeHtml;
// colours are hex/rgba only so the image renderer can read them.
import { fmtMinus, signedTarget, statusWord, STATUS_SYMBOL, type Status } from '../lib/loudness';
import { waveformScale } from '../lib/waveform';
import { escapeHtml as e, isCritical, minSec, timecodeLine, type ReportNote, type ReportRecord } from './reportModel';
import { localDateTime } from './textReport';

export const REPORT_TITLE = 'VEMRA Zivada Vud — Mix Review Report';
export const MAKER_ADDRESS = 'https://vemra.example';
const INK = '#16181c';

export const BRAND_SVG = (size: number, fill = '#ff453a', ink = '#ffffff'): string =>
  `<svg width="${size}" height="${size}" viewBox="0 0 64 64" aria-hidden="true"><rect x="2" y="2" width="60" height="60" rx="14" fill="${fill}"/>` +
  `<g fill="none" stroke="${ink}" stroke-linecap="round"><path d="M14 40 A18 18 0 0 1 50 40" stroke-width="3.5"/>` +
  `<path d="M21 33 A11 11 0 0 1 43 33" stroke-width="3.5" opacity="0.75"/></g>` +
  `<g fill="${ink}"><circle cx="32" cy="44" r="4.5"/><circle cx="14" cy="40" r="2.6"/><circle cx="50" cy="40" r="2.6"/><circle cx="32" cy="22" r="2.6"/></g></svg>`;

export const REPORT_CSS = `
@page { size: A4 portrait; margin: 18mm 16mm 20mm 16mm; }
html, body { margin: 0; padding: 0; background: #ffffff; }
@media screen { .vr-report:not(.vr-image) { max-width: 794px; margin: 0 auto; padding: 40px 48px 48px; } }
.vr-report { background: #ffffff; color: ${INK}; font: 10.5px/1.45 system-ui, 'Noto Sans', 'Noto Sans CJK SC', 'Noto Sans CJK JP', 'Noto Sans CJK KR', sans-serif; font-variant-numeric: tabular-nums; }
.vr-report * { box-sizing: border-box; }
.vr-head { display: flex; align-items: center; gap: 12px; padding-bottom: 12px; border-bottom: 2px solid ${INK}; }
.vr-lockup { display: flex; align-items: center; gap: 8px; }
.vr-word { display: flex; flex-direction: column; line-height: 1.05; }
.vr-word b { font-size: 13px; letter-spacing: 0.14em; }
.vr-word span { font-size: 9px; color: #5c6068; }
.vr-head h1 { flex: 1; margin: 0; text-align: right; font-size: 18px; font-weight: 700; }
.vr-head .vr-gen { display: block; font-size: 10px; font-weight: 400; color: #5c6068; }
.vr-track { display: grid; grid-template-columns: 80px 1fr; gap: 4px 12px; margin: 16px 0; }
.vr-track dt { color: #5c6068; font-weight: 600; text-transform: uppercase; font-size: 9px; letter-spacing: 0.06em; padding-top: 1px; }
.vr-track dd { margin: 0; overflow-wrap: anywhere; }
.vr-section { margin-top: 18px; break-inside: avoid; }
.vr-section h2 { display: flex; align-items: baseline; gap: 8px; margin: 0 0 8px; font-size: 12px; font-weight: 700; text-transform: uppercase; letter-spacing: 0.06em; border-bottom: 1px solid #d8dbe0; padding-bottom: 4px; }
.vr-section h2 .vr-num { color: #ff453a; font-size: 11px; }
.vr-wave svg { display: block; width: 100%; height: auto; }
.vr-axis { display: flex; justify-content: space-between; color: #5c6068; font-size: 9px; margin-top: 2px; }
.vr-figs { display: grid; grid-template-columns: repeat(5, 1fr); gap: 8px; }
.vr-fig { border: 1px solid #d8dbe0; border-radius: 6px; padding: 6px 8px; }
.vr-fig .k { display: block; color: #5c6068; font-size: 9px; text-transform: uppercase; letter-spacing: 0.06em; }
.vr-fig .v { font-size: 15px; font-weight: 700; }
.vr-fig .u { font-size: 9px; color: #5c6068; margin-left: 2px; }
.vr-fig.vr-main .v { font-size: 20px; }
.vr-unverified { display: inline-block; margin-left: 4px; padding: 0 4px; border-radius: 3px; background: #fff4d6; color: #8a5a00; font-size: 8.5px; font-weight: 700; text-transform: uppercase; vertical-align: middle; }
.vr-extra { margin-top: 6px; color: #3a3d44; }
.vr-target { margin-top: 10px; border: 1px solid #d8dbe0; border-radius: 6px; padding: 8px 10px; background: #f7f8fa; }
.vr-target b { font-size: 11.5px; }
.vr-target .vr-note { color: #5c6068; }
.vr-checks { display: flex; gap: 8px; margin-top: 6px; }
.vr-check { display: inline-flex; gap: 6px; align-items: center; padding: 2px 8px; border-radius: 999px; font-weight: 700; }
.vr-check.pass { background: #e3f5eb; color: #1f8a4c; }
.vr-check.warn { background: #fff4d6; color: #8a5a00; }
.vr-check.fail { background: #fde5e3; color: #c0392b; }
.vr-check.nodata { background: #eceef1; color: #5c6068; }
.vr-empty { color: #5c6068; font-style: italic; }
.vr-general { white-space: pre-wrap; overflow-wrap: anywhere; }
table.vr-table { width: 100%; border-collapse: collapse; }
.vr-table th { text-align: left; font-size: 9px; text-transform: uppercase; letter-spacing: 0.06em; color: #5c6068; border-bottom: 1px solid #d8dbe0; padding: 4px 6px; }
.vr-table td { border-bottom: 1px solid #eceef1; padding: 5px 6px; vertical-align: top; overflow-wrap: anywhere; }
.vr-table td.vr-tc { white-space: nowrap; width: 1%; }
.vr-tag { display: inline-block; margin-left: 4px; padding: 0 3px; border-radius: 3px; font-size: 8px; font-weight: 700; color: #ffffff; background: #ff453a; }
.vr-tag.b { background: #6d28d9; }
.vr-crit { color: #c0392b; font-weight: 700; }
.vr-sign td { height: 28px; }
.vr-foot { margin-top: 24px; padding-top: 8px; border-top: 1px solid #d8dbe0; color: #5c6068; font-size: 9px; display: flex; justify-content: space-between; }
`;

function statusCheck(status: Status, what: string): string {
  return `<span class="vr-check ${status}">${e(STATUS_SYMBOL[status])} ${e(what)} ${e(statusWord(status))}</span>`;
}

function waveformSvg(r: ReportRecord): string {
  const w = r.waveform!;
  const n = w.bins;
  const width = 1000;
  const height = 120;
  const scale = waveformScale(w.peaks);
  const x = (i: number) => (n > 1 ? (i / (n - 1)) * width : 0);
  const outline = (values: number[]) => {
    const half = values.map((v) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v) / scale) * (height / 2 - 6) : 0));
    const top = half.map((h, i) => `${i === 0 ? 'M' : 'L'}${x(i).toFixed(1)},${(height / 2 - h).toFixed(1)}`);
    const bottom = half.map((h, i) => `L${x(i).toFixed(1)},${(height / 2 + h).toFixed(1)}`).reverse();
    return `${top.join(' ')} ${bottom.join(' ')} Z`;
  };
  const tx = (s: number) => Math.min(width, Math.max(0, (s / r.duration) * width));
  const markers = r.notes
    .map((note) => {
      const colour = note.source === 'b' ? '#6D28D9' : '#FF453A';
      if (note.kind === 'range') {
        const x0 = tx(note.start);
        const bandW = Math.max(2, tx(note.end) - x0);
        return (
          `<rect x="${x0.toFixed(1)}" y="0" width="${bandW.toFixed(1)}" height="${height}" fill="${colour}" fill-opacity="0.11"/>` +
          `<rect x="${x0.toFixed(1)}" y="0" width="1" height="${height}" fill="${colour}"/>`
        );
      }
      const lw = isCritical(note) ? 1.6 : 1.0;
      return `<rect x="${(tx(note.start) - lw / 2).toFixed(2)}" y="0" width="${lw}" height="${height}" fill="${colour}"/>`;
    })
    .join('');
  return (
    `<svg viewBox="0 0 ${width} ${height}" preserveAspectRatio="none" width="${width}" height="${height}" aria-hidden="true">` +
    `<rect width="${width}" height="${height}" fill="#F7F8FA"/>` +
    `<path d="${outline(w.peaks)}" fill="${INK}" fill-opacity="0.18"/>` +
    `<path d="${outline(w.rms)}" fill="${INK}" fill-opacity="0.40"/>` +
    `<line x1="0" y1="${height / 2}" x2="${width}" y2="${height / 2}" stroke="${INK}" stroke-opacity="0.35" stroke-width="0.6"/>` +
    markers +
    `</svg>`
  );
}

function fig(key: string, value: string, unit: string, main = false, extra = ''): string {
  return `<div class="vr-fig${main ? ' vr-main' : ''}"><span class="k">${e(key)}</span><span class="v">${e(value)}</span><span class="u">${e(unit)}</span>${extra}</div>`;
}

function loudnessSection(r: ReportRecord): string {
  const v = r.verdict;
  const t = r.target;
  const anyValue = [v.integrated, v.range, v.shortTermMax, v.truePeak, v.samplePeak].some((x) => x !== null);
  const targetLine = `Target ${signedTarget(t.target)} LKFS ±${t.tolerance} LU · Max TP ${signedTarget(t.maxTruePeak)} dBTP`;
  const targetBox = (checks: string) =>
    `<div class="vr-target"><b>${e(t.label)}</b><div>${e(targetLine)}</div>${t.note ? `<div class="vr-note">${e(t.note)}</div>` : ''}${checks}</div>`;
  if (!anyValue) {
    return `<p class="vr-empty">No loudness data</p>` + targetBox(`<div class="vr-checks">${statusCheck('nodata', 'LUFS')}${statusCheck('nodata', 'True Peak')}</div>`);
  }
  const mark = v.unverified ? '~' : '';
  const unverified = v.unverified ? `<span class="vr-unverified">unverified</span>` : '';
  const integrated = v.integrated === null ? '—' : mark + fmtMinus(v.integrated);
  const figs =
    `<div class="vr-figs">` +
    fig(v.rerender ? 'Integrated 5.1*' : 'Integrated', integrated, 'LUFS', true, unverified) +
    fig('Range', fmtMinus(v.range), ' LU') +
    fig('Short-term max', fmtMinus(v.shortTermMax), ' LUFS') +
    fig('True peak', fmtMinus(v.truePeak), ' dBTP') +
    fig('Sample peak', fmtMinus(v.samplePeak), ' dBFS') +
    `</div>`;
  const extras: string[] = [];
  if (v.rerender && v.bed !== null) extras.push(`Bed (monitor bus) ${mark}${fmtMinus(v.bed)} LUFS`);
  if (v.allChannels !== null) extras.push(`Integrated (all channels) ${mark}${fmtMinus(v.allChannels)} LUFS`);
  if (v.unverified) {
    extras.push(
      `~ unverified: the measurement spans a seek${v.droppedFrames > 0 ? ` or ${v.droppedFrames} dropped frames` : ''} and is not a whole-file play-through.`,
    );
  }
  const extraHtml = extras.map((x) => `<div class="vr-extra">${e(x)}</div>`).join('');
  return figs + extraHtml + targetBox(`<div class="vr-checks">${statusCheck(v.loudness, 'LUFS')}${statusCheck(v.truePeakStatus, 'True Peak')}</div>`);
}

function noteRow(n: ReportNote): string {
  const tc = n.kind === 'range' ? `${n.startTc}–${n.endTc}` : n.startTc;
  const tag = n.source === 'a' ? `<span class="vr-tag">A</span>` : n.source === 'b' ? `<span class="vr-tag b">B</span>` : '';
  const sev = isCritical(n) ? `<span class="vr-crit">CRITICAL</span>` : 'minor';
  return `<tr><td class="vr-tc">${e(tc)}${tag}</td><td>${sev}</td><td>${e(n.status)}</td><td>${e(n.body)}</td></tr>`;
}

// The report element itself (what the image renderer captures).
export function reportBody(r: ReportRecord): string {
  const sections: { title: string; html: string }[] = [];
  if (r.waveform && r.waveform.bins > 1 && r.duration > 0) {
    const axis = [0, 0.25, 0.5, 0.75, 1].map((f) => `<span>${e(minSec(r.duration * f))}</span>`).join('');
    sections.push({ title: 'Waveform', html: `<div class="vr-wave">${waveformSvg(r)}<div class="vr-axis">${axis}</div></div>` });
  }
  sections.push({ title: 'Loudness & Compliance', html: loudnessSection(r) });
  if (r.generalNote.trim() !== '') sections.push({ title: 'General Note', html: `<div class="vr-general">${e(r.generalNote.trim())}</div>` });
  sections.push({
    title: `Timeline Notes (${r.notes.length})`,
    html:
      r.notes.length === 0
        ? `<p class="vr-empty">No timeline notes</p>`
        : `<table class="vr-table"><thead><tr><th>Timecode</th><th>Severity</th><th>Status</th><th>Note</th></tr></thead><tbody>${r.notes.map(noteRow).join('')}</tbody></table>`,
  });
  const numbered = sections
    .map((s, i) => `<section class="vr-section"><h2><span class="vr-num">${String(i + 1).padStart(2, '0')}</span>${e(s.title)}</h2>${s.html}</section>`)
    .join('');
  const version = `${r.versionLabel} — ${r.versionTitle}`;
  const monitor = `${r.monitor.renderMode} · trim ${fmtMinus(r.monitor.trimDb)} dB · limiter ${r.monitor.limiter ? 'ON' : 'OFF'}`;
  const track = [
    ['Track', r.trackTitle || '—'],
    ['Version', version],
    ['File', r.filePath || '—'],
    ['Duration', minSec(r.duration)],
    ['Timecode', timecodeLine(r.timecode)],
    ['Monitor', monitor],
  ]
    .map(([k, v]) => `<dt>${e(k)}</dt><dd>${e(v)}</dd>`)
    .join('');
  return (
    `<div class="vr-report">` +
    `<header class="vr-head"><div class="vr-lockup">${BRAND_SVG(30)}<div class="vr-word"><b>VEMRA</b><span>Zivada Vud</span></div></div>` +
    `<h1>Mix Review Report<span class="vr-gen">${e(localDateTime(r.generatedAt))}</span></h1></header>` +
    `<dl class="vr-track">${track}</dl>` +
    numbered +
    `<section class="vr-section vr-signoff"><h2><span class="vr-num">§</span>Sign-off</h2>` +
    `<table class="vr-table vr-sign"><thead><tr><th>Reviewed by</th><th>Date</th><th>Verdict</th></tr></thead><tbody><tr><td></td><td></td><td></td></tr></tbody></table></section>` +
    `<footer class="vr-foot"><span>${e(r.trackTitle || 'Mix Review')} · Generated by VEMRA Zivada Vud</span><span>${e(MAKER_ADDRESS)}</span></footer>` +
    `</div>`
  );
}

export function reportHtml(r: ReportRecord): string {
  return (
    `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${e(REPORT_TITLE)}</title>` +
    `<style>${REPORT_CSS}</style></head><body>${reportBody(r)}</body></html>`
  );
}
