// @vitest-environment node
// Loading, transport, timeline and the multi-mono flows against the real program in browser
// mode: files reach the page the way a user gives them on the command line.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { E2E_READY, startPlayer, type RunningPlayer } from './support/player';
import { launchBrowser, openPage, screenshot, watchConsole } from './support/browser';
import { writeFixtures, type Fixtures } from './transport/fixtures';
import { formatTimecode } from '../src/lib/timecode';

interface Position {
  position: number;
  duration: number;
}

// The PipeWire session of ./dev test, when there is one: its null sink runs at 48 kHz.
function audioEnv(): Record<string, string> {
  const env: Record<string, string> = {};
  for (const key of ['XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS', 'PIPEWIRE_RUNTIME_DIR']) {
    const v = process.env[key];
    if (v && process.env.VEMRA_TEST_PIPEWIRE_SINK) env[key] = v;
  }
  return env;
}

describe.skipIf(!E2E_READY)('transport and timeline in the page', () => {
  let dir = '';
  let fx: Fixtures;
  let browser: Browser;
  const running: RunningPlayer[] = [];

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'vemra-transport-'));
    fx = writeFixtures(dir);
    browser = await launchBrowser();
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await Promise.all(running.map((p) => p.stop()));
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  async function open(files: string[]): Promise<{ page: Page; app: RunningPlayer; errors: string[] }> {
    const app = await startPlayer({ files, env: audioEnv() });
    running.push(app);
    const context = await browser.newContext();
    const page = await context.newPage();
    const errors = watchConsole(page);
    await page.setViewportSize({ width: 1500, height: 940 });
    await page.goto(app.url);
    await page.waitForSelector('html[data-ready]', { state: 'attached', timeout: 20_000 });
    return { page, app, errors };
  }

  const loaded = (page: Page) =>
    page.waitForSelector('[data-testid="playhead"]', { timeout: 20_000 }).then(() => undefined);

  async function timecode(page: Page): Promise<string> {
    return (await page.textContent('[data-testid="timecode"]'))?.trim() ?? '';
  }

  async function waitPosition(app: RunningPlayer, ok: (p: Position) => boolean, ms = 5000): Promise<Position> {
    const until = Date.now() + ms;
    let last: Position | null = null;
    while (Date.now() < until) {
      last = await app.invoke<Position | null>('player_position');
      if (last && ok(last)) return last;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`position never matched; last ${JSON.stringify(last)}`);
  }

  it('shows the file given on the command line and drives playback from the keyboard', async () => {
    const { page, app, errors } = await open([fx.master12]);
    await loaded(page);
    await expect.poll(() => page.textContent('[data-testid="track-title"]')).toContain('master_714');
    // 30 s file: the last tick label is the duration
    await page.waitForSelector('[data-testid="waveform"] path.peak[d^="M0,"]', { timeout: 20_000 });
    const ticks = await page.$$eval('[data-testid="timeline"] .ticks span', (els) => els.map((e) => e.textContent?.trim()));
    expect(ticks).toEqual(['00:00:00:00', '00:00:06:00', '00:00:12:00', '00:00:18:00', '00:00:24:00', '00:00:30:00']);
    await expect.poll(() => page.textContent('[data-testid="engine-badge"]')).toContain('Engine v2 · 12ch');
    await expect.poll(() => page.textContent('[data-testid="format-badge"]')).toContain('48 kHz · 32-bit float');
    await screenshot(page, 'loaded-master');

    // Space plays, the engine runs, Space pauses and the timecode shows the engine's position.
    await page.locator('body').click({ position: { x: 5, y: 900 } });
    await page.keyboard.press('Space');
    await waitPosition(app, (p) => p.position > 1.0);
    expect(await app.invoke<boolean>('player_is_playing')).toBe(true);
    await page.keyboard.press('Space');
    await expect.poll(() => app.invoke<boolean>('player_is_playing')).toBe(false);
    const stopped = (await app.invoke<Position>('player_position')).position;
    await expect.poll(() => timecode(page)).toBe(formatTimecode(stopped, 24));

    // Arrow keys: ±1 s, with Shift ±5 s.
    await page.keyboard.press('ArrowRight');
    await waitPosition(app, (p) => Math.abs(p.position - (stopped + 1)) < 0.05);
    await page.keyboard.press('Shift+ArrowRight');
    await waitPosition(app, (p) => Math.abs(p.position - (stopped + 6)) < 0.05);
    await page.keyboard.press('Shift+ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await waitPosition(app, (p) => Math.abs(p.position - stopped) < 0.05);
    await expect.poll(() => timecode(page)).toBe(formatTimecode(stopped, 24));

    // Two quick clicks on seek back go to 0.
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('Shift+ArrowRight');
    await waitPosition(app, (p) => p.position > 9);
    await page.click('[data-testid="seek-back"]');
    await page.click('[data-testid="seek-back"]', { delay: 20 });
    await waitPosition(app, (p) => p.position < 0.05);
    await expect.poll(() => timecode(page)).toBe('00:00:00:00');
    expect(errors).toEqual([]);
  }, 90_000);

  it('loops a 2 s locked range and keeps playing; zoom changes the track width', async () => {
    const { page, app } = await open([fx.master12]);
    await loaded(page);
    const lane = page.locator('[data-testid="timeline-track"] .lane');
    const box = (await lane.boundingBox())!;
    const xAt = (s: number) => box.x + (s / 30) * box.width;
    const y = box.y + box.height / 2;
    // drag 3 s → 5 s
    await page.mouse.move(xAt(3), y);
    await page.mouse.down();
    await page.mouse.move(xAt(4), y, { steps: 4 });
    await page.mouse.move(xAt(5), y, { steps: 4 });
    await page.mouse.up();
    const label = (await page.textContent('[data-testid="locked-range"]'))!.trim();
    expect(label).toMatch(/^00:00:0[23]:\d\d - 00:00:0[45]:\d\d$/);
    await page.click('[data-testid="loop"]');
    await expect.poll(() => page.getAttribute('[data-testid="loop"]', 'aria-pressed')).toBe('true');
    await page.click('[data-testid="play"]');
    // Playback runs from 0 into the range and wraps at its end.
    await waitPosition(app, (p) => p.position > 4.6 && p.position < 5.2, 10_000);
    const wrapped = await waitPosition(app, (p) => p.position < 3.6, 4000);
    expect(wrapped.position).toBeGreaterThanOrEqual(2.9);
    expect(await app.invoke<boolean>('player_is_playing')).toBe(true);
    await screenshot(page, 'loop');
    await page.click('[data-testid="play"]');

    // Zoom: Ctrl+= and Ctrl+- step the track width; Ctrl+wheel zooms one step.
    const width = () => page.$eval('[data-testid="timeline-track"]', (el) => el.getBoundingClientRect().width);
    const base = await width();
    await page.keyboard.press('Control+Equal');
    await expect.poll(width).toBeCloseTo(base * 1.5, 0);
    await page.keyboard.press('Control+Equal');
    await expect.poll(width).toBeCloseTo(base * 2, 0);
    await screenshot(page, 'zoom');
    await page.keyboard.press('Control+Minus');
    await expect.poll(width).toBeCloseTo(base * 1.5, 0);
    await page.mouse.move(box.x + 100, y);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -120);
    await page.keyboard.up('Control');
    await expect.poll(width).toBeCloseTo(base * 2, 0);
    await page.keyboard.press('Control+0');
    await expect.poll(width).toBeCloseTo(base, 0);
  }, 90_000);

  // Long tasks are printed for the record, not asserted: timing on a shared machine proves nothing.
  it('plays 10 s of a 12-channel master while the page keeps drawing frames', async () => {
    const { page, app } = await open([fx.master12]);
    await page.evaluate(() => {
      const w = window as unknown as { __longTasks: number[]; __longTaskAt: number[] };
      w.__longTasks = [];
      w.__longTaskAt = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) {
          w.__longTasks.push(e.duration);
          w.__longTaskAt.push(e.startTime);
        }
      }).observe({ type: 'longtask', buffered: true });
    });
    const readyAt = await page.evaluate(() => performance.now());
    await loaded(page);
    await page.waitForSelector('[data-testid="waveform"]', { timeout: 20_000 });
    // Tasks after the page was ready cover the load and the waveform drawing.
    const atLoad = await page.evaluate(
      (after) => {
        const w = window as unknown as { __longTasks: number[]; __longTaskAt: number[] };
        return w.__longTasks.filter((_, i) => w.__longTaskAt[i] >= after);
      },
      readyAt,
    );
    await page.evaluate(() => ((window as unknown as { __longTasks: number[] }).__longTasks = []));
    await page.click('[data-testid="play"]');
    await waitPosition(app, (p) => p.position > 0.2);
    const started = Date.now();
    // Input keeps answering while positions stream in: a key round trip through the page.
    const inputDelays: number[] = [];
    while (Date.now() - started < 10_000) {
      const t0 = Date.now();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
      inputDelays.push(Date.now() - t0);
      await page.waitForTimeout(250);
    }
    const during = await page.evaluate(() => (window as unknown as { __longTasks: number[] }).__longTasks.slice());
    const pos = await app.invoke<Position>('player_position');
    await page.click('[data-testid="play"]');
    console.log(
      `[perf] long tasks during load+waveform: ${JSON.stringify(atLoad.map(Math.round))}; during 10 s playback: ` +
        `${JSON.stringify(during.map(Math.round))}; frame round trip max ${Math.max(...inputDelays)} ms; ` +
        `position after 10 s ${pos.position.toFixed(2)} s`,
    );
    expect(pos.position).toBeGreaterThan(9);
    expect(inputDelays.length).toBeGreaterThan(0);
  }, 60_000);

  it('offers the sibling set and loads it as 5.1', async () => {
    const { page, app } = await open([fx.set51[0]]);
    const prompt = page.locator('[data-testid="set-prompt"]');
    await prompt.waitFor({ timeout: 15_000 });
    await expect.poll(() => prompt.textContent()).toContain('Complete 5.1 set detected (6 files)');
    await expect.poll(() => prompt.locator('li .ch').allTextContents()).toEqual(['L', 'R', 'C', 'LFE', 'Ls', 'Rs']);
    await screenshot(page, 'set-prompt');
    await prompt.getByRole('button', { name: 'Load as 5.1' }).click();
    await loaded(page);
    await expect.poll(() => page.textContent('[data-testid="engine-badge"]')).toContain('6ch');
    const pos = await app.invoke<Position>('player_position');
    expect(pos.duration).toBeCloseTo(6, 1);
  }, 60_000);

  it('asks for channels when the file names carry none, then loads the set', async () => {
    const { page, app } = await open(fx.unsuffixed);
    const dialog = page.locator('[data-testid="assign-dialog"]');
    await dialog.waitFor({ timeout: 15_000 });
    expect(await dialog.locator('.summary').first().textContent()).toContain('48000 Hz · 16-bit · 192000 frames');
    const selects = dialog.locator('[data-testid="assign-select"]');
    const load = dialog.locator('[data-testid="assign-load"]');
    const codes = ['l', 'r', 'c', 'lfe', 'ls', 'rs'];
    for (let i = 0; i < 6; i++) await selects.nth(i).selectOption(i === 5 ? 'l' : codes[i]);
    // L twice: both rows conflict and Load stays off
    expect(await dialog.locator('li.clash').count()).toBe(2);
    expect(await load.isDisabled()).toBe(true);
    await screenshot(page, 'assign-dialog');
    await selects.nth(5).selectOption('rs');
    expect(await load.isDisabled()).toBe(false);
    await load.click();
    await loaded(page);
    const pos = await app.invoke<Position>('player_position');
    expect(pos.duration).toBeCloseTo(4, 1);
    await expect.poll(() => page.textContent('[data-testid="engine-badge"]')).toContain('6ch');
  }, 60_000);

  it('seven files give the count message', async () => {
    const { page } = await open(fx.seven);
    await expect
      .poll(() => page.textContent('[data-testid="toast"]'), { timeout: 10_000 })
      .toBe('Received 7 files. Load one file, or six (5.1) or eight (7.1) mono files.');
  }, 30_000);

  it('warns when the device runs at another rate than the file', async () => {
    const { page, app } = await open([fx.wav441]);
    await loaded(page);
    const status = await app.invoke<{ deviceSr: number | null; matched: boolean }>('player_sample_rate_status', {
      fileSr: 44100,
      uid: null,
    });
    if (status.deviceSr == null) return; // no device with a known rate in this environment
    const badge = page.locator('[data-testid="format-badge"]');
    await expect.poll(() => badge.getAttribute('class')).toContain('warn');
    expect(await badge.textContent()).toContain('44.1 kHz · 16-bit');
    await page.waitForSelector('[data-testid="waveform"]', { timeout: 20_000 });
    await badge.hover();
    await expect
      .poll(() => page.textContent('.tooltip-bubble'))
      .toBe(`Device is running at ${Math.round(status.deviceSr / 100) / 10} kHz — output is being resampled.`);
    await screenshot(page, 'rate-warning');
  }, 60_000);

  it('labels an ADM master by its objects and reads its frame rate', async () => {
    if (!fx.adm) return;
    const { page } = await open([fx.adm]);
    await loaded(page);
    await expect.poll(() => page.textContent('[data-testid="engine-badge"]')).toMatch(/^\s*ADM · \d+ objects · dynamic/);
    // an ADM file without a master next to it: the fps badge says why it is unknown
    await expect.poll(() => page.textContent('[data-testid="fps-badge"]')).toMatch(/fps/);
  }, 60_000);

  it('shows a file name made of markup as text', async () => {
    const { page, errors } = await open([fx.markup]);
    await loaded(page);
    await expect.poll(() => page.textContent('[data-testid="track-title"]')).toContain('<img src=x onerror=alert(1)>');
    expect(await page.locator('img[src="x"]').count()).toBe(0);
    // Closing forgets the file and shows the empty timeline again.
    await page.click('[data-testid="close-file"]');
    await page.waitForSelector('text=Drag a mix here, or press Load');
    expect(await page.locator('[data-testid="playhead"]').count()).toBe(0);
    expect(await page.textContent('[data-testid="timecode"]')).toBe('00:00:00:00');
    expect(errors).toEqual([]);
  }, 60_000);
});
