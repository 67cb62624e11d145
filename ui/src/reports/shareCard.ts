// The 1080 × 1350 share card: layout rules and its HTML (escaped text only, hex colours only).
import { fmtMinus, signedTarget, statusWord, type Status } from '../lib/loudness';
import { waveformScale } from '../lib/waveform';
import { BRAND_SVG } from './reportHtml';
import { escapeHtml as e, isCritical, minSec, type ReportRecord } from './reportModel';

export const CARD_WIDTH = 1080;
export const CARD_HEIGHT = 1350;

// Wide East Asian characters (CJK, kana, hangul, full-width forms) count as two units.
const WIDE = /[\u1100-\u115f\u2e80-\u303e\u3041-\u33ff\u3400-\u4dbf\u4e00-\u9fff\ua000-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6\u{20000}-\u{3fffd}]/u;

export function textUnits(text: string): number {
  let units = 0;
  for (const ch of text) units += WIDE.test(ch) ? 2 : 1;
  return units;
}

export function fitCardTitle(title: string): { text: string; size: number } {
  const units = textUnits(title);
  if (units <= 64) return { text: title, size: 52 };
  if (units <= 108) return { text: title, size: 40 };
  let out = '';
  let used = 0;
  for (const ch of title) {
    const w = WIDE.test(ch) ? 2 : 1;
    if (used + w > 107) break;
    out += ch;
    used += w;
  }
  return { text: `${out}…`, size: 40 };
}

export const CARD_STATUS_SYMBOL: Readonly<Record<Status, string>> = { pass: '✓', warn: '!', fail: '✗', nodata: '—' };
const CHIP: Readonly<Record<Status, { ink: string; bg: string }>> = {
  pass: { ink: '#34C77B', bg: '#0F2E1E' },
  warn: { ink: '#FFB020', bg: '#3A2E10' },
  fail: { ink: '#FF6B5E', bg: '#3A1512' },
  nodata: { ink: '#8A8F98', bg: '#1E2127' },
};

// Waveform bars: normalised by the display scale, at most 250 (maximum of each group).
export function cardBars(peaks: readonly number[], maxBars = 250): number[] {
  if (peaks.length === 0) return [];
  const scale = waveformScale(peaks);
  const count = Math.min(maxBars, peaks.length);
  const bars: number[] = [];
  for (let b = 0; b < count; b++) {
    const from = Math.floor((b * peaks.length) / count);
    const to = Math.max(from + 1, Math.floor(((b + 1) * peaks.length) / count));
    let m = 0;
    for (let i = from; i < to; i++) if (Number.isFinite(peaks[i]) && peaks[i] > m) m = peaks[i];
    bars.push(Math.min(1, m / scale));
  }
  return bars;
}

export function noteCountText(n: number): string {
  return n === 1 ? '1 timeline note' : `${n} timeline notes`;
}

const two = (n: number): string => String(n).padStart(2, '0');
export const cardDate = (d: Date): string => `${d.getFullYear()}/${two(d.getMonth() + 1)}/${two(d.getDate())}`;

function chip(status: Status, what: string): string {
  const c = CHIP[status];
  return `<span class="sc-chip" style="color:${c.ink};background:${c.bg}">${e(CARD_STATUS_SYMBOL[status])} ${e(what)} ${e(statusWord(status))}</span>`;
}

function strip(r: ReportRecord): string {
  const W = 1000;
  const H = 100;
  const bars = cardBars(r.waveform?.peaks ?? []);
  const step = bars.length ? W / bars.length : W;
  const bw = Math.max(0.6, step * 0.62);
  const rects = bars
    .map((v, i) => {
      const h = Math.max(0.5, v * 82);
      return `<rect x="${(i * step + (step - bw) / 2).toFixed(2)}" y="${((H - h) / 2).toFixed(2)}" width="${bw.toFixed(2)}" height="${h.toFixed(2)}" rx="${Math.min(bw / 2, 2).toFixed(2)}" fill="#5A5F6B"/>`;
    })
    .join('');
  const x = (s: number) => (r.duration > 0 ? Math.min(W, Math.max(0, (s / r.duration) * W)) : 0);
  const marks = r.notes
    .map((n) => {
      const col = n.source === 'b' ? '#AF7BFF' : '#FF453A';
      if (n.kind === 'range') {
        const x0 = x(n.start);
        return `<rect x="${x0.toFixed(1)}" y="0" width="${Math.max(3, x(n.end) - x0).toFixed(1)}" height="${H}" fill="${col}" fill-opacity="0.22"/>`;
      }
      const lw = isCritical(n) ? 3.5 : 2;
      return `<rect x="${(x(n.start) - lw / 2).toFixed(2)}" y="0" width="${lw}" height="${H}" fill="${col}"/>`;
    })
    .join('');
  return `<svg class="sc-strip" viewBox="0 0 ${W} ${H}" width="920" height="92" preserveAspectRatio="none">${rects}${marks}</svg>`;
}

const CARD_CSS = `
.sc-card { width: ${CARD_WIDTH}px; height: ${CARD_HEIGHT}px; box-sizing: border-box; padding: 72px 80px; background: #0B0C0F; color: #F0F1F4;
  font-family: system-ui, 'Noto Sans', 'Noto Sans CJK SC', 'Noto Sans CJK JP', 'Noto Sans CJK KR', sans-serif; font-variant-numeric: tabular-nums;
  display: flex; flex-direction: column; overflow: hidden; }
.sc-card * { box-sizing: border-box; }
.sc-top { display: flex; align-items: center; justify-content: space-between; }
.sc-lockup { display: flex; align-items: center; gap: 16px; }
.sc-word b { display: block; font-size: 26px; letter-spacing: 0.16em; }
.sc-word span { font-size: 18px; color: #8A8F98; }
.sc-kind { font-size: 20px; font-weight: 700; letter-spacing: 0.24em; color: #8A8F98; }
.sc-label { font-size: 18px; font-weight: 700; letter-spacing: 0.2em; color: #8A8F98; }
.sc-track { margin-top: 72px; }
.sc-title { margin-top: 12px; font-weight: 750; line-height: 1.12; overflow-wrap: anywhere; max-height: 140px; overflow: hidden; }
.sc-title.none { color: #5A5F6B; }
.sc-version { margin-top: 20px; display: flex; align-items: center; gap: 14px; font-size: 24px; color: #C4C7CE; }
.sc-vchip { padding: 4px 14px; border-radius: 8px; font-weight: 800; color: #ffffff; background: #FF453A; }
.sc-vchip.b { background: #8B5CF6; }
.sc-big { margin-top: 56px; display: flex; align-items: baseline; gap: 18px; }
.sc-big .v { font-size: 168px; font-weight: 800; line-height: 1; letter-spacing: -0.02em; }
.sc-big .u { font-size: 40px; font-weight: 700; color: #8A8F98; }
.sc-unverified { margin-top: 8px; font-size: 22px; color: #FFB020; }
.sc-stats { margin-top: 40px; display: grid; grid-template-columns: repeat(3, 1fr); gap: 24px; }
.sc-stat .v { margin-top: 8px; font-size: 44px; font-weight: 700; }
.sc-stat .u { font-size: 20px; color: #8A8F98; margin-left: 6px; }
.sc-chips { margin-top: 44px; display: flex; gap: 16px; align-items: center; flex-wrap: wrap; }
.sc-chip { padding: 10px 20px; border-radius: 999px; font-size: 24px; font-weight: 800; letter-spacing: 0.04em; }
.sc-target { font-size: 22px; color: #8A8F98; }
.sc-strip { margin-top: auto; display: block; }
.sc-foot { margin-top: 32px; display: flex; justify-content: space-between; font-size: 22px; color: #8A8F98; }
`;

export function shareCardHtml(r: ReportRecord): { css: string; body: string } {
  const v = r.verdict;
  const title = r.trackTitle ? fitCardTitle(r.trackTitle) : null;
  const mark = v.unverified ? '~' : '';
  const t = r.target;
  const stat = (k: string, val: number | null, unit: string) =>
    `<div class="sc-stat"><div class="sc-label">${e(k)}</div><div class="v">${val === null ? '—' : e(mark + fmtMinus(val))}<span class="u">${e(unit)}</span></div></div>`;
  const body =
    `<div class="sc-card">` +
    `<div class="sc-top"><div class="sc-lockup">${BRAND_SVG(64)}<div class="sc-word"><b>VEMRA</b><span>Zivada Vud</span></div></div><div class="sc-kind">MIX REVIEW</div></div>` +
    `<div class="sc-track"><div class="sc-label">TRACK</div>` +
    (title
      ? `<div class="sc-title" style="font-size:${title.size}px">${e(title.text)}</div>`
      : `<div class="sc-title none" style="font-size:52px">—</div>`) +
    `<div class="sc-version"><span class="sc-vchip${r.versionLabel === 'B' ? ' b' : ''}">${e(r.versionLabel)}</span><span>${e(r.versionTitle)}</span><span>·</span><span>${e(minSec(r.duration))}</span></div></div>` +
    `<div class="sc-big"><span class="v">${v.integrated === null ? '—' : e(mark + fmtMinus(v.integrated))}</span><span class="u">LUFS</span></div>` +
    (v.unverified && v.integrated !== null ? `<div class="sc-unverified">~ unverified: measured across a seek or dropped frames</div>` : '') +
    `<div class="sc-stats">${stat('RANGE', v.range, 'LU')}${stat('SHORT-TERM MAX', v.shortTermMax, 'LUFS')}${stat('TRUE PEAK', v.truePeak, 'dBTP')}</div>` +
    `<div class="sc-chips">${chip(v.loudness, 'LUFS')}${chip(v.truePeakStatus, 'TRUE PEAK')}<span class="sc-target">${e(`${t.label} · ${signedTarget(t.target)} LKFS ±${t.tolerance}`)}</span></div>` +
    strip(r) +
    `<div class="sc-foot"><span>${e(`${noteCountText(r.notes.length)} · full detail in PDF report`)}</span><span>${e(cardDate(r.generatedAt))}</span></div>` +
    `</div>`;
  return { css: CARD_CSS, body };
}
