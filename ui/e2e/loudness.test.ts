// @vitest-environment node
// The loudness panel, the speaker view and the loudness documents against the real program:
// the value a real file plays to matches vemra-qc, "no data" before measuring and "~" after a
// seek reach every document, solo/mute masks silence the engine's output (read back from the
// Capture output), and the compliance report opens and prints.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchBrowser, screenshot, SCREENSHOT_DIR, VIEWPORT_DEFAULT, waitReady, watchConsole } from './support/browser';
import { E2E_READY, PLAYER_PATH, startPlayer, type RunningPlayer } from './support/player';
import { writeToneWav } from './support/wav';

const QC_PATH = process.env.VEMRA_QC ?? resolve(PLAYER_PATH, '../vemra-qc');
const READY = E2E_READY && existsSync(QC_PATH);

interface Snapshot {
  available: boolean;
  integrated: number | null;
  dirty: boolean;
}

// The last `frames` whole frames the Capture output has written so far (float32 WAV).
function captureTail(path: string, frames: number): Float32Array[] {
  const bytes = readFileSync(path);
  let offset = 12;
  let channels = 0;
  while (offset + 8 <= bytes.length) {
    const id = bytes.toString('ascii', offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    if (id === 'fmt ') channels = bytes.readUInt16LE(offset + 10);
    if (id === 'data') {
      offset += 8;
      break;
    }
    offset += 8 + size + (size & 1);
  }
  const frameBytes = channels * 4;
  const total = Math.floor((bytes.length - offset) / frameBytes);
  const start = Math.max(0, total - frames);
  const out = Array.from({ length: channels }, () => new Float32Array(total - start));
  for (let f = start; f < total; f++)
    for (let c = 0; c < channels; c++) out[c][f - start] = bytes.readFloatLE(offset + f * frameBytes + c * 4);
  return out;
}

const peak = (samples: Float32Array) => samples.reduce((m, v) => Math.max(m, Math.abs(v)), 0);

describe.skipIf(!READY)('loudness panel, speaker view and loudness documents', () => {
  let dir = '';
  let tone = '';
  let capture = '';
  let qcIntegrated = 0;
  let browser: Browser;
  let context: BrowserContext;
  let app: RunningPlayer;
  let page: Page;
  let errors: string[] = [];

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'vemra-loudness-'));
    tone = writeToneWav(join(dir, 'Tone Master.wav'), { seconds: 5, frequency: 997, amplitude: 0.2, fadeInSeconds: 0.05 });
    capture = join(dir, 'capture.wav');
    const qc = JSON.parse(execFileSync(QC_PATH, ['loudness', tone], { encoding: 'utf8' })) as Snapshot;
    qcIntegrated = qc.integrated!;
    browser = await launchBrowser();
    app = await startPlayer({ files: [tone], env: { VEMRA_CAPTURE_OUTPUT: capture } });
    context = await browser.newContext({ viewport: VIEWPORT_DEFAULT });
    // The print dialog cannot be answered headless: count the calls instead.
    await context.addInitScript(() => {
      (window as unknown as { printCalls: number }).printCalls = 0;
      window.print = () => void (window as unknown as { printCalls: number }).printCalls++;
    });
    page = await context.newPage();
    errors = watchConsole(page);
    await page.goto(app.url);
    await waitReady(page);
    await page.waitForSelector('[data-testid="playhead"]', { timeout: 20_000 });
  }, 120_000);

  afterAll(async () => {
    await context?.close();
    await browser?.close();
    await app?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const text = async (testid: string) => ((await page.getByTestId(testid).first().textContent()) ?? '').trim();

  async function saveAs(path: string): Promise<void> {
    const location = page.getByRole('textbox', { name: 'Location', exact: true });
    await location.waitFor();
    await location.fill(path);
    await location.press('Enter');
    await page.getByTestId('file-browser').waitFor({ state: 'detached' });
    await expect.poll(() => existsSync(path), { timeout: 10_000 }).toBe(true);
  }

  async function textReport(name: string): Promise<string> {
    await page.getByTestId('export-report').click();
    const path = join(dir, name);
    await saveAs(path);
    return readFileSync(path, 'utf8');
  }

  // The PNG drawn by the page, decoded by the page: pixel counts of the given colours.
  async function colourCounts(path: string, colours: string[]): Promise<{ width: number; height: number; counts: number[] }> {
    const dataUrl = `data:image/png;base64,${readFileSync(path).toString('base64')}`;
    return page.evaluate(
      async ({ dataUrl, colours }) => {
        const img = new Image();
        img.src = dataUrl;
        await img.decode();
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const ctx = canvas.getContext('2d')!;
        ctx.drawImage(img, 0, 0);
        const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
        const want = colours.map((hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)));
        const counts = want.map(() => 0);
        for (let i = 0; i < data.length; i += 4)
          want.forEach(([r, g, b], k) => {
            if (Math.abs(data[i] - r) <= 2 && Math.abs(data[i + 1] - g) <= 2 && Math.abs(data[i + 2] - b) <= 2) counts[k]++;
          });
        return { width: canvas.width, height: canvas.height, counts };
      },
      { dataUrl, colours },
    );
  }

  async function notesJson(name: string): Promise<{ loudness: Record<string, unknown> | null; target: { status: unknown } }> {
    await page.getByTestId('notes-export').click();
    await page.getByTestId('notes-export-json').click();
    const path = join(dir, name);
    await saveAs(path);
    return JSON.parse(readFileSync(path, 'utf8'));
  }

  async function exportFromMenu(item: 'pdf' | 'png' | 'card'): Promise<void> {
    await page.getByTestId('report-menu').click();
    await page.getByTestId(`report-menu-${item}`).click();
  }

  async function openReport(): Promise<Page> {
    const popup = context.waitForEvent('page');
    await exportFromMenu('pdf');
    const report = await popup;
    await report.waitForSelector('html[data-report="ready"]', { state: 'attached', timeout: 20_000 });
    await expect.poll(() => report.evaluate(() => (window as unknown as { printCalls: number }).printCalls)).toBe(1);
    return report;
  }

  async function playThrough(): Promise<void> {
    await page.getByTestId('play').click();
    await expect.poll(() => app.invoke<boolean>('player_is_playing')).toBe(true);
    await expect.poll(() => app.invoke<boolean>('player_is_playing'), { timeout: 15_000 }).toBe(false);
  }

  it('shows no data before measuring, and no document calls a missing value a pass', async () => {
    expect(await text('integrated-value')).toBe('—');
    expect(await page.getByTestId('lufs-status').getAttribute('data-status')).toBe('nodata');
    expect(await page.getByTestId('lufs-status').innerText()).toBe('— NO DATA');

    const report = await textReport('before.txt');
    expect(report).toContain('Measured Integrated LUFS: — (no audio loaded)');
    expect(report).toContain('Measured True Peak: — (no audio loaded)');
    expect(report).not.toMatch(/PASS/);
    expect((await notesJson('before.json')).target.status).toEqual({ lufs: 'no data', truePeak: 'no data' });

    const html = await openReport();
    const body = await html.locator('body').innerText();
    expect(body).toContain('No loudness data');
    expect(body).not.toMatch(/\bPASS\b/);
    await html.close();

    // Share card: the neutral chip colours, no pass green.
    await exportFromMenu('card');
    const card = join(dir, 'card-before.png');
    await saveAs(card);
    const { width, height, counts } = await colourCounts(card, ['#0B0C0F', '#1E2127', '#0F2E1E']);
    expect([width, height]).toEqual([1080, 1350]);
    expect(counts[0]).toBeGreaterThan(width * height * 0.5); // the card's own background
    expect(counts[1]).toBeGreaterThan(1000); // "no data" chips
    expect(counts[2]).toBe(0); // no pass chip
  }, 90_000);

  it('measures a real file to the value vemra-qc gives for it', async () => {
    await app.invoke('player_set_output_device', { uid: 'vemra-capture' });
    await playThrough();
    // The panel polls, so its last figure may arrive a moment after playback ends.
    await expect
      .poll(async () => Math.abs(parseFloat(await text('integrated-value')) - qcIntegrated), { timeout: 5_000 })
      .toBeLessThanOrEqual(0.1);
    const shown = await text('integrated-value');
    expect(shown).toMatch(/^-\d+\.\d LUFS$/);
    expect(await page.getByTestId('lufs-status').getAttribute('data-status')).not.toBe('nodata');
    await screenshot(page, 'loudness-panel');

    const report = await textReport('measured.txt');
    expect(report).toContain(`Measured Integrated LUFS: ${shown} ->`);
    expect(report).not.toContain('accumulated across a seek');

    // The report image keeps its own colours: white page, dark ink, the waveform panel.
    await exportFromMenu('png');
    const image = join(dir, 'report.png');
    await saveAs(image);
    const { width, counts } = await colourCounts(image, ['#FFFFFF', '#16181C', '#F7F8FA']);
    expect(width).toBe(1680); // 840 px at scale 2
    expect(counts[0]).toBeGreaterThan(100_000);
    expect(counts[1]).toBeGreaterThan(500);
    expect(counts[2]).toBeGreaterThan(10_000);
  }, 90_000);

  it('solo and mute silence exactly the chosen channels of the output; Clear gives them back', async () => {
    await app.invoke('player_seek', { position: 0 });
    await app.invoke('player_play');
    await expect.poll(() => app.invoke<boolean>('player_is_playing')).toBe(true);
    // Peaks of L and R over the newest 50 ms the output wrote. Each step starts the file again so
    // it is still playing however long a busy machine takes to pass the mask on.
    const peaks = () => captureTail(capture, 2400).slice(0, 2).map(peak);
    const step = async (testid: string) => {
      await app.invoke('player_seek', { position: 0 });
      await page.getByTestId(testid).click();
    };
    const until = (ok: (p: number[]) => boolean) => expect.poll(() => ok(peaks()), { timeout: 15_000 }).toBe(true);

    await step('speaker-L'); // solo L
    expect(await text('selection-label')).toBe('L Solo');
    await until(([l, r]) => l > 0.1 && r === 0);
    await page.getByTestId('speaker-view').screenshot({ path: join(SCREENSHOT_DIR, 'speaker-view.png') });

    await step('speaker-clear');
    expect(await text('selection-label')).toBe('All');
    await until(([l, r]) => l > 0.1 && r > 0.1);

    await page.getByTestId('mode-mute').click();
    await step('speaker-L'); // mute L
    expect(await text('selection-label')).toBe('L Mute');
    await until(([l, r]) => l === 0 && r > 0.1);

    await page.getByTestId('speaker-clear').click();
    await page.getByTestId('mode-solo').click();
    await app.invoke('player_pause');
  }, 90_000);

  it('marks a measurement that spans a seek in the panel and every document', async () => {
    await app.invoke('player_seek', { position: 0 });
    await page.getByTestId('lufs-reset').click();
    await expect.poll(() => text('integrated-value')).toBe('—');
    await app.invoke('player_play');
    await expect.poll(() => text('integrated-value'), { timeout: 15_000 }).toMatch(/^-\d+\.\d LUFS$/);
    await app.invoke('player_seek', { position: 0.5 });
    await expect.poll(() => text('integrated-value'), { timeout: 15_000 }).toMatch(/^~-\d+\.\d LUFS$/);
    await app.invoke('player_pause');
    // The meter drains what was in flight at the pause: wait until the figure holds still.
    let last = '';
    await expect
      .poll(async () => {
        const now = await text('integrated-value');
        const still = now === last;
        last = now;
        return still;
      }, { timeout: 10_000, interval: 600 })
      .toBe(true);
    const shown = last.replace(' LUFS', '');

    const report = await textReport('dirty.txt');
    expect(report).toContain(`Measured Integrated LUFS: ${shown} LUFS ->`);
    expect(report).toContain('accumulated across a seek');
    expect((await notesJson('dirty.json')).loudness).toMatchObject({ unverified: true });

    const html = await openReport();
    const body = await html.locator('body').innerText();
    expect(body).toContain(shown.replace('-', '\u2212'));
    expect(body).toMatch(/unverified/i);
    await html.setViewportSize({ width: 900, height: 1100 });
    await screenshot(html, 'compliance-report');
    await html.close();
    expect(errors.filter((e) => !e.includes('status of 400 (Bad Request)'))).toEqual([]);
  }, 60_000);
});
