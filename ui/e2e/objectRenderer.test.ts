// @vitest-environment node
// The object renderer chosen in Settings → Playback against the real program: the engine
// re-plans the playing ADM master at once, the choice outlives a restart of the program, and a
// file loaded afterwards plays with it.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { launchProfile, screenshot, VIEWPORT_MIN, waitReady, watchConsole } from './support/browser';
import { writeAdmWav } from './support/adm';
import { E2E_READY, makeHome, removeHome, startPlayer, type RunningPlayer } from './support/player';

// The PipeWire session of ./dev test, when there is one.
function audioEnv(): Record<string, string> {
  const env: Record<string, string> = {};
  for (const key of ['XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS', 'PIPEWIRE_RUNTIME_DIR']) {
    const v = process.env[key];
    if (v && process.env.VEMRA_TEST_PIPEWIRE_SINK) env[key] = v;
  }
  return env;
}

interface Meters {
  sequence: number;
  channels: { label: string; rms: number }[];
}

async function openViaLocation(page: Page, path: string): Promise<void> {
  await page.getByTestId('load').click();
  const location = page.getByRole('textbox', { name: 'Location', exact: true });
  await location.waitFor();
  await location.fill(path);
  await location.press('Enter');
  await page.getByTestId('file-browser').waitFor({ state: 'detached' });
}

// The twelve slot levels of a block rendered after this call, scaled so the loudest is 1: with
// one sounding object they are its gains.
async function heardGains(run: RunningPlayer): Promise<number[]> {
  const read = async () => JSON.parse(await run.invoke<string>('player_meter_json')) as Meters;
  const from = (await read()).sequence;
  let m = await read();
  await expect.poll(async () => (m = await read()).sequence, { timeout: 10_000 }).toBeGreaterThanOrEqual(from + 2);
  const rms = m.channels.map((c) => c.rms);
  const top = Math.max(...rms);
  expect(top).toBeGreaterThan(0.005);
  return rms.map((v) => v / top);
}

const largestDifference = (a: number[], b: number[]) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));

async function playAndWait(page: Page, run: RunningPlayer): Promise<void> {
  await page.getByTestId('play').click();
  await expect.poll(() => run.invoke<boolean>('player_is_playing'), { timeout: 10_000 }).toBe(true);
}

async function playbackTab(page: Page): Promise<void> {
  if ((await page.getByTestId('settings').count()) === 0) await page.getByTestId('open-settings').click();
  await page.getByTestId('settings').waitFor();
  await page.locator('#settings-tab-playback').click();
  await page.locator('#set-object-renderer').waitFor();
}

describe.skipIf(!E2E_READY)('object renderer from Settings', () => {
  const home = E2E_READY ? makeHome('vemra-e2e-objrender-') : '';
  const profile = join(home, 'chromium-profile');
  let master = '';

  afterAll(() => {
    if (home) removeHome(home);
  });

  it('re-plans the playing master, outlives a restart and plans the next load', async () => {
    const music = join(home, 'music');
    mkdirSync(music, { recursive: true });
    // One object up and to the front left, between loudspeakers: the two calculators disagree.
    master = writeAdmWav(
      join(music, 'raised object.wav'),
      [{ name: 'Voice', blocks: [{ rtime: 0, duration: 30, position: [-0.6, 0.8, 0.5] }] }],
      30,
    );
    let run = await startPlayer({ home, env: audioEnv() });
    let context: BrowserContext = await launchProfile(profile, VIEWPORT_MIN);
    try {
      let page = await context.newPage();
      const errors = watchConsole(page);
      // Typing a file into Location first asks whether it is a folder: that refusal is expected.
      const refused: string[] = [];
      page.on('response', (r) => {
        if (r.status() >= 400 && !r.url().endsWith('/ipc/fs_list_dir')) refused.push(r.url());
      });
      await page.goto(run.url);
      await waitReady(page);
      expect(await run.invoke('player_get_object_renderer')).toBe('seed');

      await openViaLocation(page, master);
      await expect.poll(() => page.textContent('[data-testid="engine-badge"]')).toContain('ADM · 1 objects');
      expect(await page.textContent('[data-testid="engine-badge"]')).not.toContain('BS.2127');
      await playAndWait(page, run);
      const seed = await heardGains(run);

      await playbackTab(page);
      const select = page.getByRole('combobox', { name: 'Object renderer' });
      expect(await select.locator('option').allTextContents()).toEqual(['Pairwise (built-in)', 'ITU-R BS.2127']);
      const before = (await run.invoke<{ position: number }>('player_position')).position;
      await select.selectOption('bs2127');
      await expect.poll(() => run.invoke('player_get_object_renderer')).toBe('bs2127');
      expect(await page.evaluate(() => localStorage.getItem('vemra-pro-object-renderer'))).toBe('bs2127');
      // The playing master moved to the other calculator's gains without stopping.
      const standard = await heardGains(run);
      expect(largestDifference(seed, standard)).toBeGreaterThan(0.1);
      expect(await run.invoke('player_is_playing')).toBe(true);
      expect((await run.invoke<{ position: number }>('player_position')).position).toBeGreaterThan(before);
      await screenshot(page, 'settings-playback');
      await page.keyboard.press('Escape');
      await expect.poll(() => page.textContent('[data-testid="engine-badge"]')).toContain('· BS.2127');

      // In another language the row and its hint are translated and still fit.
      await page.getByTestId('open-settings').click();
      await page.locator('#settings-tab-appearance').click();
      await page.getByTestId('language-select').selectOption('de');
      await playbackTab(page);
      expect(await page.locator('label[for="set-object-renderer"]').textContent()).toBe('Objekt-Renderer');
      await page.evaluate(() => document.fonts.ready);
      await screenshot(page, 'settings-playback-de');
      await page.locator('#settings-tab-appearance').click();
      await page.getByTestId('language-select').selectOption('en');
      expect(refused).toEqual([]);
      expect(errors.filter((e) => !e.includes('Failed to load resource'))).toEqual([]);
      await context.close();
      await run.stop();

      // A fresh program starts with the default; the page sends the stored choice.
      run = await startPlayer({ home, env: audioEnv() });
      expect(await run.invoke('player_get_object_renderer')).toBe('seed');
      context = await launchProfile(profile, VIEWPORT_MIN);
      page = await context.newPage();
      await page.goto(run.url);
      await waitReady(page);
      await expect.poll(() => run.invoke('player_get_object_renderer')).toBe('bs2127');
      await playbackTab(page);
      expect(await page.locator('#set-object-renderer').inputValue()).toBe('bs2127');
      await page.keyboard.press('Escape');

      await openViaLocation(page, master);
      await expect.poll(() => page.textContent('[data-testid="engine-badge"]')).toMatch(/ADM · 1 objects .*· BS\.2127/);
      await playAndWait(page, run);
      const again = await heardGains(run);
      expect(largestDifference(again, standard)).toBeLessThan(0.02);
    } finally {
      await context.close();
      await run.stop();
    }
  }, 120_000);
});
