// @vitest-environment node
// The page shell against the real program in browser mode, driven from Debian's chromium.
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import {
  horizontalOverflow,
  launchBrowser,
  launchProfile,
  openPage,
  screenshot,
  VIEWPORT_DEFAULT,
  VIEWPORT_MIN,
  waitReady,
  watchConsole,
} from './support/browser';
import { E2E_READY, makeHome, removeHome, startPlayer, type RunningPlayer } from './support/player';
import { writeToneWav } from './support/wav';

const MARKUP_NAME = '<img src=x onerror=alert(1)>.wav';

async function openViaLocation(page: Page, path: string): Promise<void> {
  await page.getByTestId('load').click();
  const location = page.getByRole('textbox', { name: 'Location', exact: true });
  await location.waitFor();
  await location.fill(path);
  await location.press('Enter');
  await page.getByTestId('file-browser').waitFor({ state: 'detached' });
}

describe.skipIf(!E2E_READY)('page shell in browser mode', () => {
  let run: RunningPlayer;
  let browser: Browser;
  let music = '';

  beforeAll(async () => {
    run = await startPlayer();
    music = join(run.home, 'music');
    mkdirSync(music, { recursive: true });
    writeToneWav(join(music, 'tone.wav'), { sampleRate: 48_000, channels: 2, seconds: 2 });
    writeToneWav(join(music, MARKUP_NAME), { seconds: 1 });
    browser = await launchBrowser();
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
    if (run) removeHome(run.home);
  });

  it('fits 1500 × 940 and 1280 × 800 without sideways scrolling and keeps the token out of the address', async () => {
    for (const viewport of [VIEWPORT_DEFAULT, VIEWPORT_MIN]) {
      const page = await openPage(browser, run.url, viewport);
      const errors = watchConsole(page);
      expect(page.url()).not.toContain('token=');
      expect(await page.title()).toBe('VEMRA Zivada Vud');
      expect(await horizontalOverflow(page)).toBeLessThanOrEqual(0);
      await expect.poll(() => page.getByTestId('app-version').count()).toBe(0);
      // The four top-bar areas and the workspace are there, nothing spills out of the top bar.
      const bar = await page.getByTestId('topbar').boundingBox();
      expect(bar?.height).toBe(48);
      const overflowing = await page.evaluate(() =>
        [...document.querySelectorAll('[data-testid=topbar] > *')].filter((el) => el.scrollWidth > el.clientWidth + 1).length,
      );
      expect(overflowing).toBe(0);
      expect(errors).toEqual([]);
      await page.close();
    }
  }, 60_000);

  it('without the token the page says the player refused it', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(run.url.replace(/#token=.*/, ''));
    await waitReady(page);
    await expect.poll(() => page.getByTestId('status-line').textContent()).toContain('token');
    await context.close();
  }, 60_000);

  it('settings: five tabs with their rows, closed by Escape and by the backdrop', async () => {
    const page = await openPage(browser, run.url, VIEWPORT_MIN);
    await page.getByRole('button', { name: 'Settings', exact: false }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.waitFor();
    const expectations: [string, string[]][] = [
      ['Appearance', ['Language', 'Theme', 'Default window size', 'Speaker glow']],
      ['Playback', ['Default Render Mode', 'Head Tracking', 'Loop playback', 'Engine selection', 'Object renderer']],
      ['Interface', ['Show tooltips', 'Visualizer Object Labels', 'Show PPM', 'Show LUFS']],
      ['Export & Email', ['Sender Email (default)', 'Recipient Email (default)', 'Send endpoint (advanced)', 'PDF report']],
      ['About', ['Send crash reports (opt-in)', 'Copy diagnostics', 'Export diagnostics bundle']],
    ];
    for (const [tab, rows] of expectations) {
      await dialog.getByRole('tab', { name: tab }).click();
      const panel = page.getByTestId('settings-panel');
      for (const row of rows) expect(await panel.getByText(row, { exact: true }).count(), `${tab} / ${row}`).toBeGreaterThan(0);
    }
    // The engine choice names what this build plays through, never the original platform's player.
    await dialog.getByRole('tab', { name: 'Playback' }).click();
    const engineOptions = await page.locator('#set-engine option').allTextContents();
    expect(engineOptions).toEqual(['Auto (automatic routing)', 'FFmpeg', 'Engine v2 (beta)']);
    expect(await page.locator('#set-headtracking').isDisabled()).toBe(true);

    await dialog.getByRole('tab', { name: 'About' }).click();
    await expect.poll(() => page.getByTestId('app-version').textContent()).toMatch(/^v\d+\.\d+\.\d+/);

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.getByTestId('open-settings').click();
    await page.getByTestId('settings-backdrop').click({ position: { x: 8, y: 8 } });
    await dialog.waitFor({ state: 'detached' });
    await page.close();
  }, 60_000);

  it('help from the browser menu: both sections, closed by Escape', async () => {
    const page = await openPage(browser, run.url, VIEWPORT_MIN);
    await page.getByTestId('browser-menu').click();
    await page.getByRole('menuitem', { name: 'Help' }).click();
    const help = page.getByRole('dialog', { name: 'Help' });
    await help.waitFor();
    expect(await help.getByText('Keyboard Shortcuts').count()).toBe(1);
    expect(await help.getByText('Export formats', { exact: false }).count()).toBe(1);
    expect(await help.getByText('Play / Pause').count()).toBe(1);
    await screenshot(page, 'help');
    await page.keyboard.press('Escape');
    await help.waitFor({ state: 'detached' });
    await page.close();
  }, 60_000);

  it('opens a real file typed into Location', async () => {
    const page = await openPage(browser, run.url, VIEWPORT_DEFAULT);
    await openViaLocation(page, join(music, 'tone.wav'));
    await expect.poll(() => page.getByTestId('track-title').textContent(), { timeout: 20_000 }).toBe('tone');
    await expect.poll(() => page.getByTestId('close-file').count()).toBe(1);
    // × closes it again; the title goes back to the empty state.
    await page.getByTestId('close-file').click();
    await expect.poll(() => page.getByTestId('track-title').textContent()).toBe('No File Loaded');
    await page.close();
  }, 60_000);

  it('a folder typed into Location is shown, a missing file is reported', async () => {
    const page = await openPage(browser, run.url, VIEWPORT_DEFAULT);
    await page.getByTestId('load').click();
    const location = page.getByRole('textbox', { name: 'Location', exact: true });
    await location.fill(music);
    await location.press('Enter');
    await expect.poll(() => page.getByRole('option', { name: 'tone.wav' }).count()).toBe(1);
    await location.fill(join(music, 'missing.wav'));
    await location.press('Enter');
    await expect.poll(() => page.getByTestId('file-browser-error').textContent()).toContain('missing.wav');
    await page.keyboard.press('Escape');
    await page.getByTestId('file-browser').waitFor({ state: 'detached' });
    await page.close();
  }, 60_000);

  it('shows a file name made of markup as text everywhere', async () => {
    const page = await openPage(browser, run.url, VIEWPORT_DEFAULT);
    let dialogs = 0;
    page.on('dialog', (d) => {
      dialogs++;
      void d.dismiss();
    });
    await page.getByTestId('load').click();
    const location = page.getByRole('textbox', { name: 'Location', exact: true });
    await location.fill(music);
    await location.press('Enter');
    await expect.poll(() => page.getByRole('option', { name: MARKUP_NAME }).count(), { timeout: 15_000 }).toBe(1);
    await location.fill(join(music, MARKUP_NAME));
    await location.press('Enter');
    await expect
      .poll(() => page.getByTestId('track-title').textContent(), { timeout: 20_000 })
      .toBe('<img src=x onerror=alert(1)>');
    expect(await page.locator('img[src="x"]').count()).toBe(0);
    await page.waitForTimeout(300);
    expect(dialogs).toBe(0);
    await page.close();
  }, 60_000);

  it('saves through the in-page browser: suggested name in the last folder, asks before replacing', async () => {
    const page = await openPage(browser, run.url, VIEWPORT_DEFAULT);
    // The last folder shown is remembered from the previous dialog.
    await page.getByTestId('load').click();
    const location = page.getByRole('textbox', { name: 'Location', exact: true });
    await location.fill(music);
    await location.press('Enter');
    await page.keyboard.press('Escape');

    const target = join(music, 'vemra-diagnostics.txt');
    const exportOnce = async () => {
      await page.getByTestId('open-settings').click();
      await page.getByRole('tab', { name: 'About' }).click();
      await page.getByTestId('export-diagnostics').click();
      await expect.poll(() => location.inputValue()).toBe(target);
      await location.press('Enter');
    };
    await exportOnce();
    await expect.poll(() => existsSync(target), { timeout: 10_000 }).toBe(true);
    const first = statSync(target).mtimeMs;
    expect(readFileSync(target, 'utf8').length).toBeGreaterThan(0);
    await page.keyboard.press('Escape');

    await exportOnce();
    const confirm = page.getByRole('dialog').filter({ hasText: 'already exists' });
    await confirm.waitFor();
    await page.getByTestId('message-ok').click();
    await expect.poll(() => statSync(target).mtimeMs, { timeout: 10_000 }).toBeGreaterThan(first);
    await page.close();
  }, 60_000);

  it('a file dropped into a browser tab explains what to use instead', async () => {
    const page = await openPage(browser, run.url, VIEWPORT_DEFAULT);
    const data = await page.evaluateHandle(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['RIFF'], 'mix.wav', { type: 'audio/wav' }));
      return dt;
    });
    await page.dispatchEvent('[data-drop-zone=A]', 'dragover', { dataTransfer: data });
    await expect.poll(() => page.locator('[data-drop-zone=A].drop-target').count()).toBe(1);
    await page.dispatchEvent('[data-drop-zone=A]', 'drop', { dataTransfer: data });
    await expect.poll(() => page.getByTestId('toast').textContent()).toContain('Location');
    expect(page.url()).toContain('127.0.0.1');
    await page.close();
  }, 60_000);

  it('shows the crash banner once for unhandled failures; Dismiss removes it', async () => {
    const page = await openPage(browser, run.url, VIEWPORT_MIN);
    await page.evaluate(() => {
      void Promise.reject(new Error('first'));
      void Promise.reject(new Error('second'));
    });
    const banner = page.getByTestId('crash-banner');
    await banner.waitFor();
    expect(await banner.count()).toBe(1);
    expect(await banner.textContent()).toContain('An unexpected error occurred');
    await banner.getByRole('button', { name: 'Dismiss' }).click();
    await banner.waitFor({ state: 'detached' });
    await page.evaluate(() => setTimeout(() => {
      throw new Error('later');
    }));
    await banner.waitFor();
    await page.close();
  }, 60_000);
});

// Elements whose text is cut or pushed out of their box (ellipsis aside, which is deliberate).
async function clippedTexts(page: Page, selector: string, vertical = true): Promise<string[]> {
  return page.evaluate(([sel, alsoVertical]) => {
    const out: string[] = [];
    for (const el of document.querySelectorAll<HTMLElement>(sel)) {
      if (el.offsetParent === null) continue;
      const style = getComputedStyle(el);
      if (style.textOverflow === 'ellipsis') continue;
      if (el.scrollWidth > el.clientWidth + 1 || (alsoVertical && el.scrollHeight > el.clientHeight + 1)) {
        out.push(el.textContent?.trim() || `${el.tagName.toLowerCase()}[${el.getAttribute('aria-label') ?? el.className}]`);
      }
    }
    return out;
  }, [selector, vertical] as const);
}

// Drop-downs whose chosen text does not fit their box.
async function clippedSelects(page: Page, selector: string): Promise<string[]> {
  return page.evaluate((sel) => {
    const out: string[] = [];
    const probe = document.createElement('span');
    probe.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap';
    document.body.appendChild(probe);
    for (const el of document.querySelectorAll<HTMLSelectElement>(sel)) {
      if (el.offsetParent === null) continue;
      const style = getComputedStyle(el);
      probe.style.font = style.font;
      probe.style.letterSpacing = style.letterSpacing;
      probe.textContent = el.selectedOptions[0]?.textContent ?? '';
      const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      if (probe.getBoundingClientRect().width > room + 1) out.push(probe.textContent);
    }
    probe.remove();
    return out;
  }, selector);
}

describe.skipIf(!E2E_READY)('every language and theme at 1280 × 800', () => {
  let run: RunningPlayer;
  let browser: Browser;
  const sweep = join(tmpdir(), 'vemra-shell-screens');

  beforeAll(async () => {
    run = await startPlayer();
    browser = await launchBrowser();
    mkdirSync(sweep, { recursive: true });
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
    if (run) removeHome(run.home);
  });

  async function pageWith(storage: Record<string, string>): Promise<Page> {
    const page = await openPage(browser, run.url, VIEWPORT_MIN);
    await page.evaluate((entries) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
    await page.reload();
    await waitReady(page);
    await page.evaluate(() => document.fonts.ready);
    return page;
  }

  it('main window and settings fit in all eight languages', async () => {
    const committed: Record<string, string[]> = { en: ['no-file', 'settings'], ja: ['no-file-ja'], de: ['settings-de'] };
    for (const locale of ['en', 'zh', 'cn', 'ja', 'ko', 'de', 'fr', 'es']) {
      const page = await pageWith({ 'vemra-locale': locale });
      expect(await horizontalOverflow(page), locale).toBeLessThanOrEqual(0);
      expect(await clippedTexts(page, '[data-testid=topbar] button, [data-testid=topbar] .pill', false), locale).toEqual([]);
      expect(await clippedSelects(page, '[data-testid=topbar] select:not([data-testid=output-device])'), locale).toEqual([]);
      const title = await page.locator('[data-testid=topbar] > :nth-child(2)').boundingBox();
      expect(title?.width ?? 0, locale).toBeGreaterThanOrEqual(120);
      await page.screenshot({ path: join(sweep, `no-file-${locale}.png`) });
      if (committed[locale]?.includes('no-file')) await screenshot(page, 'no-file');
      if (committed[locale]?.includes('no-file-ja')) await screenshot(page, 'no-file-ja');

      await page.getByTestId('open-settings').click();
      await page.getByTestId('settings').waitFor();
      for (const tab of await page.getByRole('tab').all()) {
        await tab.click();
        expect(await clippedTexts(page, '[role=tab], [data-testid=settings-panel] label, [data-testid=settings-panel] .btn'), locale).toEqual(
          [],
        );
        expect(await clippedSelects(page, '[data-testid=settings-panel] select'), locale).toEqual([]);
        const name = (await tab.getAttribute('id'))?.replace('settings-tab-', '') ?? 'tab';
        await page.screenshot({ path: join(sweep, `settings-${locale}-${name}.png`) });
      }
      await page.getByRole('tab').first().click();
      if (committed[locale]?.includes('settings')) await screenshot(page, 'settings');
      if (committed[locale]?.includes('settings-de')) await screenshot(page, 'settings-de');
      await page.close();
    }
  }, 180_000);

  it('every theme colours the same layout', async () => {
    for (const theme of ['vemralight', 'vemradark', 'light', 'dark', 'spotify', 'ableton', 'graphite', 'apple']) {
      const page = await pageWith({ appTheme: theme });
      expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
      const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      expect(bg, theme).not.toBe('rgba(0, 0, 0, 0)');
      await page.screenshot({ path: join(sweep, `no-file-${theme}.png`) });
      if (theme === 'vemradark' || theme === 'graphite') await screenshot(page, `no-file-${theme}`);
      await page.close();
    }
    // A stored theme that is not one of the eight is ignored.
    const page = await pageWith({ appTheme: 'solarized' });
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('vemralight');
    await page.close();
  }, 120_000);
});

describe.skipIf(!E2E_READY)('settings outlive a reload and a restart', () => {
  const home = E2E_READY ? makeHome('vemra-e2e-restart-') : '';
  const profile = join(home, 'chromium-profile');

  afterAll(() => {
    if (home) removeHome(home);
  });

  it('keeps theme and language', async () => {
    let run = await startPlayer({ home });
    const firstPort = run.port;
    let context = await launchProfile(profile, VIEWPORT_MIN);
    try {
      let page = await context.newPage();
      await page.goto(run.url);
      await waitReady(page);
      await page.getByTestId('theme-pill').selectOption('graphite');
      await page.getByTestId('open-settings').click();
      await page.getByTestId('language-select').selectOption('de');
      await page.keyboard.press('Escape');
      expect(await page.evaluate(() => localStorage.getItem('appTheme'))).toBe('graphite');
      expect(await page.evaluate(() => localStorage.getItem('vemra-locale'))).toBe('de');

      await page.reload();
      await waitReady(page);
      expect(await page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.lang])).toEqual([
        'graphite',
        'de',
      ]);
      await context.close();
      await run.stop();

      run = await startPlayer({ home });
      // Local storage belongs to the origin: the program has to come back on the same port.
      expect(run.port).toBe(firstPort);
      context = await launchProfile(profile, VIEWPORT_MIN);
      page = await context.newPage();
      await page.goto(run.url);
      await waitReady(page);
      expect(await page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.lang])).toEqual([
        'graphite',
        'de',
      ]);
      expect(await page.getByTestId('track-title').textContent()).not.toBe('No File Loaded');
    } finally {
      await context.close();
      await run.stop();
    }
  }, 90_000);
});
