// @vitest-environment node
// The A / B compare card against the real program in browser mode: B is loaded through the
// in-page file browser, aligned by the engine, switched with the B button and the \ key,
// nudged, locked and cleared; every step is checked with the engine itself.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { horizontalOverflow, launchBrowser, openPage, screenshot, VIEWPORT_MIN, waitReady, watchConsole } from './support/browser';
import { THEMES } from '../src/lib/settings';
import { E2E_READY, startPlayer, type RunningPlayer } from './support/player';
import { writeNoiseWav, writeToneWav } from './support/wav';

interface Alignment {
  offsetFrames: number;
  confidence: number;
  locked: boolean;
}

// The engine aligns on the first 16384 frames of each file; at 24 kHz that is 683 ms, enough
// to hold 500 ms of silence and the programme after it.
const RATE = 24_000;

describe.skipIf(!E2E_READY)('A / B compare card', () => {
  let dir = '';
  let a = '';
  let b = '';
  let other = '';
  let browser: Browser;
  let app: RunningPlayer;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'vemra-compare-'));
    a = writeNoiseWav(join(dir, 'mix A.wav'), { sampleRate: RATE, seconds: 6 });
    b = writeNoiseWav(join(dir, 'mix B late.wav'), { sampleRate: RATE, seconds: 6, leadingSilence: 0.5 });
    other = writeToneWav(join(dir, 'cd rate.wav'), { sampleRate: 44_100, seconds: 2 });
    browser = await launchBrowser();
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const card = (page: Page) => page.getByTestId('compare-card');

  async function loadB(page: Page, path: string): Promise<void> {
    await card(page).getByRole('button', { name: '+ Load B' }).click();
    const location = page.getByRole('textbox', { name: 'Location', exact: true });
    await location.fill(path);
    await location.press('Enter');
    await page.getByTestId('file-browser').waitFor({ state: 'detached' });
  }

  it('aligns a late B, switches, nudges, locks and clears it in the engine', async () => {
    app = await startPlayer({ files: [a] });
    const context = await browser.newContext();
    const page = await openPage(context, app.url, VIEWPORT_MIN);
    const errors = watchConsole(page);
    await page.waitForSelector('[data-testid="playhead"]', { timeout: 20_000 });
    expect(await card(page).getByRole('button', { name: '+ Load B' }).isEnabled()).toBe(true);

    await loadB(page, b);
    const alignment = card(page).getByTestId('compare-alignment');
    await expect.poll(() => alignment.textContent(), { timeout: 10_000 }).toBe("B aligned +500 ms · 100%");
    await expect.poll(() => card(page).getByTestId('compare-status').textContent()).toBe('B ready');
    expect(await card(page).getByTestId('compare-file').textContent()).toBe('mix B late.wav');
    expect((await app.invoke<Alignment>('player_compare_offset')).offsetFrames).toBe(RATE / 2);
    expect(await page.getByTestId('source-badge').textContent()).toContain('A');

    await app.invoke('player_play');
    await page.keyboard.press('\\');
    await expect.poll(() => app.invoke<number>('player_active_source')).toBe(1);
    // The page marks B once the engine has answered, a moment after the engine switched.
    await expect.poll(() => card(page).getByRole('button', { name: 'B', exact: true }).getAttribute('aria-pressed')).toBe('true');
    await expect.poll(() => page.getByTestId('source-badge').textContent()).toContain('B');
    await screenshot(page, 'compare-card');
    await page.keyboard.press('\\');
    await expect.poll(() => app.invoke<number>('player_active_source')).toBe(0);
    await card(page).getByRole('button', { name: 'B', exact: true }).click();
    await expect.poll(() => app.invoke<number>('player_active_source')).toBe(1);

    // Three quick clicks go out as one nudge of +30 ms.
    const plus10 = card(page).getByRole('button', { name: '+10' });
    for (let i = 0; i < 3; i++) await plus10.click();
    await expect.poll(() => alignment.textContent()).toMatch(/^B aligned \+530 ms/);
    expect((await app.invoke<Alignment>('player_compare_offset')).offsetFrames).toBe(RATE / 2 + (RATE * 30) / 1000);
    await card(page).getByRole('button', { name: '−1', exact: true }).click();
    await expect.poll(() => alignment.textContent()).toMatch(/^B aligned \+529 ms/);

    await card(page).getByRole('button', { name: 'Lock alignment' }).click();
    await expect.poll(() => app.invoke<boolean>('player_compare_lock_get')).toBe(true);
    await expect.poll(() => alignment.textContent()).toMatch(/ · Locked$/);
    expect(await plus10.isDisabled()).toBe(true);
    await card(page).getByRole('button', { name: 'Unlock alignment' }).click();
    await expect.poll(() => app.invoke<boolean>('player_compare_lock_get')).toBe(false);
    await expect.poll(() => plus10.isEnabled()).toBe(true);

    await card(page).getByRole('button', { name: 'Clear' }).click();
    await expect.poll(() => app.invoke('player_compare_ready')).toBeNull();
    expect(await app.invoke('player_compare_offset')).toBeNull();
    expect([0, null]).toContain(await app.invoke<number | null>('player_active_source')); // back on A
    expect(await card(page).getByTestId('compare-file').count()).toBe(0);
    expect(await page.getByTestId('source-badge').count()).toBe(0);

    // A B the engine refuses says why in the card.
    await loadB(page, other);
    await expect
      .poll(() => card(page).getByTestId('compare-status').textContent())
      .toBe('Sample rate or channel count differs from A - cannot compare');
    // Closing A lets B go in the engine too.
    await loadB(page, b);
    await expect.poll(() => app.invoke('player_compare_ready'), { timeout: 10_000 }).toBe(true);
    await page.getByTestId('close-file').click();
    await expect.poll(() => app.invoke('player_compare_ready')).toBeNull();
    expect(await card(page).getByTestId('compare-file').count()).toBe(0);
    // Answered refusals (the open dialog in browser mode, the mismatched B) are not faults.
    expect(errors.filter((e) => !e.includes('status of 400 (Bad Request)'))).toEqual([]);
  }, 90_000);

  // Texts of the card cut by their box (the file name may end in an ellipsis by design).
  function clipped(page: Page): Promise<string[]> {
    return card(page).evaluate((root) => {
      const out: string[] = [];
      for (const el of root.querySelectorAll<HTMLElement>('button, p, span, h3')) {
        if (el.offsetParent === null || getComputedStyle(el).textOverflow === 'ellipsis') continue;
        if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) out.push(el.textContent?.trim() ?? el.tagName);
      }
      const box = root.getBoundingClientRect();
      for (const el of root.querySelectorAll<HTMLElement>('*')) {
        const r = el.getBoundingClientRect();
        if (r.width > 0 && (r.right > box.right + 0.5 || r.left < box.left - 0.5)) out.push(`outside: ${el.textContent?.trim()}`);
      }
      return out;
    });
  }

  it('fits at 1280 × 800 in every language and theme, with every control named; leaving the page lets B go', async () => {
    const locales = ['en', 'zh', 'cn', 'ja', 'ko', 'de', 'fr', 'es'];
    const sweep = join(tmpdir(), 'vemra-compare-screens'); // kept for a look after the run
    mkdirSync(sweep, { recursive: true });
    for (const [i, locale] of locales.entries()) {
      const theme = THEMES[i % THEMES.length].value;
      const run = await startPlayer({ files: [a] });
      try {
        const context = await browser.newContext({ viewport: VIEWPORT_MIN });
        await context.addInitScript(
          ([l, th]) => {
            if (!sessionStorage.getItem('seeded')) {
              localStorage.setItem('vemra-locale', l);
              localStorage.setItem('appTheme', th);
              sessionStorage.setItem('seeded', '1');
            }
          },
          [locale, theme],
        );
        const page = await context.newPage();
        await page.goto(run.url);
        await waitReady(page);
        await page.waitForSelector('[data-testid="playhead"]', { timeout: 20_000 });
        await card(page).getByTestId('compare-load').click();
        const location = page.getByRole('textbox', { name: 'Location', exact: true });
        await location.fill(b);
        await location.press('Enter');
        await card(page).getByTestId('compare-alignment').waitFor({ timeout: 10_000 });
        await expect.poll(() => card(page).getByRole('button', { name: 'B', exact: true }).isEnabled()).toBe(true);
        await page.evaluate(() => document.fonts.ready);
        const where = `${locale} / ${theme}`;
        expect(await horizontalOverflow(page), where).toBeLessThanOrEqual(0);
        expect(await clipped(page), where).toEqual([]);
        const unnamed = await card(page).evaluate((root) =>
          [...root.querySelectorAll<HTMLElement>('button')].filter((el) => !(el.getAttribute('aria-label') || el.textContent?.trim())).length,
        );
        expect(unnamed, where).toBe(0);
        expect(await card(page).getByRole('button', { name: 'Lock alignment' }).count(), where).toBe(locale === 'en' ? 1 : 0);
        await card(page).screenshot({ path: join(sweep, `compare-${locale}-${theme}.png`) });
        // Leaving the page lets B go.
        expect(await run.invoke('player_compare_ready'), where).toBe(true);
        await page.goto('about:blank');
        await expect.poll(() => run.invoke('player_compare_ready')).toBeNull();
        await context.close();
      } finally {
        await run.stop();
      }
    }
  }, 240_000);
});
