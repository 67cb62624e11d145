// Report image (PNG/JPG at scale 2) and share card (PNG 1080 × 1350 at scale 1): the HTML is laid
// out off screen and drawn by html2canvas, then saved through the save dialog.
import html2canvas from 'html2canvas';
import { fileNameOr } from '../lib/filename';
import { t } from '../lib/i18n/index.svelte';
import { saveToFile } from '../lib/saveFile';
import { showToast } from '../lib/stores/shell.svelte';
import { REPORT_CSS, reportBody } from './reportHtml';
import type { ReportRecord } from './reportModel';
import { CARD_HEIGHT, CARD_WIDTH, shareCardHtml } from './shareCard';

export const REPORT_IMAGE_WIDTH = 840;
const SETTLE_MS = 150;

export type ImageFormat = 'png' | 'jpg';

async function renderOffscreen(css: string, html: string, width: number, scale: number, background: string): Promise<HTMLCanvasElement> {
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.style.cssText = `position:fixed;left:-20000px;top:0;width:${width}px;pointer-events:none;`;
  const style = document.createElement('style');
  style.textContent = css;
  const content = document.createElement('div');
  // Built by our own builders from escaped text only.
  content.innerHTML = html;
  host.append(style, content);
  document.body.appendChild(host);
  try {
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const target = content.firstElementChild as HTMLElement;
    return await html2canvas(target, { scale, backgroundColor: background, logging: false, useCORS: false, width, windowWidth: width });
  } finally {
    host.remove();
  }
}

function canvasBlob(canvas: HTMLCanvasElement, type: string, quality?: number): Promise<Blob> {
  return new Promise((ok, fail) => canvas.toBlob((b) => (b ? ok(b) : fail(new Error('empty image'))), type, quality));
}

const IMAGE_CSS = `${REPORT_CSS}\n.vr-report.vr-image { width: ${REPORT_IMAGE_WIDTH}px; padding: 40px 36px; }`;

export async function renderReportImage(record: ReportRecord, format: ImageFormat): Promise<Blob> {
  const html = reportBody(record).replace('<div class="vr-report">', '<div class="vr-report vr-image">');
  const canvas = await renderOffscreen(IMAGE_CSS, html, REPORT_IMAGE_WIDTH, 2, '#ffffff');
  return format === 'jpg' ? canvasBlob(canvas, 'image/jpeg', 0.92) : canvasBlob(canvas, 'image/png');
}

export async function renderShareCard(record: ReportRecord): Promise<Blob> {
  const { css, body } = shareCardHtml(record);
  const canvas = await renderOffscreen(css, body, CARD_WIDTH, 1, '#0B0C0F');
  if (canvas.width !== CARD_WIDTH || canvas.height !== CARD_HEIGHT) throw new Error(`share card drawn at ${canvas.width}×${canvas.height}`);
  return canvasBlob(canvas, 'image/png');
}

export const reportImageName = (title: string, format: ImageFormat): string => `${fileNameOr(title, 'mix-review')}-notes.${format}`;
export const shareCardName = (title: string): string => `${fileNameOr(title, 'mix-review')}-share-card.png`;

// Returns the path written, or null when cancelled or failed (the toast then says so).
export async function exportReportImage(record: ReportRecord, format: ImageFormat): Promise<string | null> {
  try {
    const blob = await renderReportImage(record, format);
    return await saveToFile(reportImageName(record.trackTitle, format), blob, format === 'jpg' ? 'image/jpeg' : 'image/png');
  } catch (err) {
    console.error('report image export failed', err);
    showToast(t('status.exportImageFailed'), true);
    return null;
  }
}

export async function exportShareCard(record: ReportRecord): Promise<string | null> {
  try {
    const blob = await renderShareCard(record);
    return await saveToFile(shareCardName(record.trackTitle), blob, 'image/png');
  } catch (err) {
    console.error('share card export failed', err);
    showToast(t('status.exportImageFailed'), true);
    return null;
  }
}
