// @vitest-environment node
// The 3D object visualizer against the real program in browser mode: it opens from the main
// page, follows playback of ADM masters written here, refreshes after a load, starts with
// labels hidden for busy scenes and falls back to a simple head when the model is missing.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { circlingObjects, sweepObject, writeAdmWav } from './support/adm';
import { launchBrowser, screenshot, waitReady, watchConsole } from './support/browser';
import { E2E_READY, startPlayer, type RunningPlayer } from './support/player';

const SIZE = { width: 920, height: 720 };

// Centre of the bright object-green pixels on the 3D canvas (trails are too dim to count).
function objectCentroid(page: Page): Promise<{ x: number; y: number; count: number }> {
  return page.evaluate(() => {
    const source = document.querySelector<HTMLCanvasElement>('[data-testid="visualizer"] canvas')!;
    const copy = document.createElement('canvas');
    copy.width = source.width;
    copy.height = source.height;
    const ctx = copy.getContext('2d')!;
    ctx.drawImage(source, 0, 0);
    const { data, width } = ctx.getImageData(0, 0, copy.width, copy.height);
    let sx = 0;
    let sy = 0;
    let count = 0;
    for (let i = 0; i < data.length; i += 4) {
      const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
      if (g > 150 && g > r * 1.6 && g > b * 1.6) {
        const p = i / 4;
        sx += p % width;
        sy += Math.floor(p / width);
        count++;
      }
    }
    return { x: count ? sx / count : NaN, y: count ? sy / count : NaN, count };
  });
}

// Pure-white pixels: only the object labels are drawn in white.
function whitePixels(page: Page): Promise<number> {
  return page.evaluate(() => {
    const source = document.querySelector<HTMLCanvasElement>('[data-testid="visualizer"] canvas')!;
    const copy = document.createElement('canvas');
    copy.width = source.width;
    copy.height = source.height;
    const ctx = copy.getContext('2d')!;
    ctx.drawImage(source, 0, 0);
    const { data } = ctx.getImageData(0, 0, copy.width, copy.height);
    let count = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] >= 252 && data[i + 1] >= 252 && data[i + 2] >= 252) count++;
    return count;
  });
}

const attr = (page: Page, name: string) => page.getAttribute('[data-testid="visualizer"]', name);

// Resolves once the scene has drawn at least one frame after this call: its own frame request
// was made before ours, so it runs first within the second of our frames.
const nextFrames = (page: Page) =>
  page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));

describe.skipIf(!E2E_READY)('object visualizer', () => {
  let dir = '';
  let browser: Browser;
  let sweep = '';
  let twenty = '';
  let many = '';
  const running: RunningPlayer[] = [];
  const contexts: BrowserContext[] = [];

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'vemra-visualizer-'));
    sweep = writeAdmWav(join(dir, 'sweep.wav'), [sweepObject(8)], 8);
    twenty = writeAdmWav(join(dir, 'twenty.wav'), circlingObjects(20, 3), 3);
    many = writeAdmWav(join(dir, 'objects128.wav'), circlingObjects(128, 5), 5);
    browser = await launchBrowser();
  }, 120_000);

  afterAll(async () => {
    await Promise.all(contexts.map((c) => c.close()));
    await browser?.close();
    await Promise.all(running.map((p) => p.stop()));
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  async function start(files: string[] = []): Promise<{ app: RunningPlayer; context: BrowserContext }> {
    const app = await startPlayer({ files });
    running.push(app);
    const context = await browser.newContext({ viewport: SIZE });
    contexts.push(context);
    return { app, context };
  }

  async function openVisualizer(app: RunningPlayer, context: BrowserContext): Promise<{ page: Page; errors: string[] }> {
    const page = await context.newPage();
    const errors = watchConsole(page);
    await page.goto(`${app.origin}/#/visualizer?token=${app.token}`);
    await waitReady(page);
    return { page, errors };
  }

  it('opens from the VISUALIZER button and shows a sweeping object moving left to right while playing', async () => {
    const { app, context } = await start([sweep]);
    const main = await context.newPage();
    await main.setViewportSize({ width: 1500, height: 940 });
    await main.goto(app.url);
    await waitReady(main);
    await main.waitForSelector('[data-testid="playhead"]', { timeout: 20_000 });

    const popup = context.waitForEvent('page');
    await main.getByRole('button', { name: 'Open the 3D Object Visualizer' }).click();
    const page = await popup;
    const errors = watchConsole(page);
    await page.setViewportSize(SIZE);
    await waitReady(page);
    expect(page.url()).toContain('#/visualizer');
    expect(await page.title()).toBe('VEMRA — Object Visualizer');
    expect(await attr(page, 'data-objects')).toBe('1');
    expect(await attr(page, 'data-head')).toBe('model');
    expect(await attr(page, 'data-labels')).toBe('on'); // one object, never chosen
    await expect.poll(() => page.getByTestId('visualizer-status').textContent()).toBe('1 obj · ❚❚');

    await app.invoke('player_play');
    await page.waitForSelector('[data-testid="visualizer"][data-playing="1"]', { state: 'attached', timeout: 20_000 });
    await page.waitForTimeout(600);
    await nextFrames(page);
    const early = await objectCentroid(page);
    const earlyClock = Number(await attr(page, 'data-clock'));
    await screenshot(page, 'visualizer');
    await page.waitForTimeout(2_500);
    await nextFrames(page);
    const later = await objectCentroid(page);
    await screenshot(page, 'visualizer-sweep-later');
    expect(early.count).toBeGreaterThan(20);
    expect(later.count).toBeGreaterThan(20);
    expect(later.x - early.x).toBeGreaterThan(60); // drawn further right

    // A seek while playing makes the object jump back at the next poll, not glide there. The
    // machine's speed decides how soon that poll comes, so the test waits for it, then for a frame.
    await app.invoke('player_seek', { position: 0.3 });
    await expect.poll(async () => Number(await attr(page, 'data-clock')), { timeout: 10_000 }).toBeLessThan(earlyClock + 0.5);
    await nextFrames(page);
    const back = await objectCentroid(page);
    expect(back.x).toBeLessThan((early.x + later.x) / 2); // back near the start, not still heading right
    await app.invoke('player_pause');
    expect(errors).toEqual([]);
  }, 90_000);

  it('refreshes after another file loads; twenty objects start with labels hidden and LABELS stores the choice', async () => {
    const { app, context } = await start([sweep]);
    await app.invoke('player_load', { path: sweep });
    const { page, errors } = await openVisualizer(app, context);
    expect(await attr(page, 'data-objects')).toBe('1');

    await app.invoke('player_load', { path: twenty });
    await page.waitForSelector('[data-testid="visualizer"][data-objects="20"]', { state: 'attached', timeout: 20_000 });
    expect(await attr(page, 'data-labels')).toBe('off');
    const labels = page.getByRole('button', { name: 'LABELS' });
    expect(await labels.getAttribute('aria-pressed')).toBe('false');

    await nextFrames(page);
    const whiteWithout = await whitePixels(page);
    await labels.click();
    expect(await attr(page, 'data-labels')).toBe('on');
    await nextFrames(page);
    expect(await whitePixels(page)).toBeGreaterThan(whiteWithout + 500); // the labels are drawn now
    expect(await page.evaluate(() => localStorage.getItem('vemra-vis-labels'))).toBe('1');
    await page.waitForTimeout(300);
    await screenshot(page, 'visualizer-20-objects-labels');

    // A later window keeps the stored choice even for a busy scene.
    const again = await openVisualizer(app, context);
    expect(await attr(again.page, 'data-labels')).toBe('on');
    expect([...errors, ...again.errors]).toEqual([]);
  }, 60_000);

  it('builds the fallback head when the model file is missing, and prompts for an ADM file', async () => {
    const { app, context } = await start();
    await context.route('**/models/head.glb', (route) => route.fulfill({ status: 404, body: 'not found' }));
    const warnings: string[] = [];
    const page = await context.newPage();
    page.on('console', (m) => {
      if (m.type() === 'warning') warnings.push(m.text());
    });
    await page.goto(`${app.origin}/#/visualizer?token=${app.token}`);
    await waitReady(page);
    expect(await attr(page, 'data-head')).toBe('fallback');
    expect(warnings.some((w) => w.startsWith('head GLB load failed, using fallback'))).toBe(true);
    expect(await attr(page, 'data-objects')).toBe('0');
    await expect.poll(() => page.getByRole('status').textContent()).toBe('Load an ADM file to see objects');
    await screenshot(page, 'visualizer-fallback-head');
  }, 60_000);

  // The frame rate is printed, not judged: it measures the machine as much as the scene.
  it('draws 128 moving objects and reports the frame rate', async () => {
    const { app, context } = await start([many]);
    await app.invoke('player_load', { path: many });
    const { page, errors } = await openVisualizer(app, context);
    expect(await attr(page, 'data-objects')).toBe('128');
    expect(await attr(page, 'data-labels')).toBe('off');
    await app.invoke('player_play');
    await page.waitForSelector('[data-testid="visualizer"][data-playing="1"]', { state: 'attached', timeout: 20_000 });
    const fps = await page.evaluate(
      () =>
        new Promise<number>((done) => {
          let frames = 0;
          const started = performance.now();
          const tick = (now: number) => {
            frames++;
            if (now - started < 3_000) requestAnimationFrame(tick);
            else done((frames * 1000) / (now - started));
          };
          requestAnimationFrame(tick);
        }),
    );
    console.log(`visualizer: ${fps.toFixed(1)} frames per second with 128 objects (headless chromium, SwiftShader)`);
    await nextFrames(page);
    const drawn = await objectCentroid(page);
    await screenshot(page, 'visualizer-128-objects');
    await app.invoke('player_pause');
    expect(fps).toBeGreaterThan(0);
    expect(drawn.count).toBeGreaterThan(128 * 10); // every sphere shows, not only a few
    expect(errors).toEqual([]);
  }, 90_000);
});
