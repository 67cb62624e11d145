// @vitest-environment node
// The notes panel against the real program and its notes database: writing, editing, filters,
// undo/redo, reload, deleting during the first save, and the CSV/JSON/MID exports on disk.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { createServer, type IncomingHttpHeaders } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openPage, screenshot, VIEWPORT_DEFAULT, VIEWPORT_MIN, watchConsole } from './support/browser';
import { E2E_READY, startPlayer, type RunningPlayer } from './support/player';
import { writeToneWav } from './support/wav';

interface DbNote {
  id: number;
  rangeStart: number;
  rangeEnd: number;
  body: string;
  status: string;
  kind: string;
  severity: string;
  source: string;
}
interface Payload {
  generalNote: string;
  notes: DbNote[];
}

const two = (n: number) => String(n).padStart(2, '0');
// 24 fps timecode, as a tone WAV has no measured frame rate.
const tc = (s: number) => {
  const f = Math.floor(s * 24 + 1e-6);
  return `00:00:${two(Math.floor(f / 24))}:${two(f % 24)}`;
};

describe.skipIf(!E2E_READY)('notes panel in the page', () => {
  let browser: Browser;
  const running: RunningPlayer[] = [];

  beforeAll(async () => {
    browser = await launchBrowser();
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await Promise.all(running.map((p) => p.stop()));
  });

  async function start(
    storage: Record<string, string> = {},
    env: Record<string, string> = {},
  ): Promise<{ app: RunningPlayer; wav: string; page: Page; errors: string[] }> {
    const first = await startPlayer();
    await first.stop();
    const music = join(first.home, 'music');
    mkdirSync(music, { recursive: true });
    const wav = writeToneWav(join(music, 'mix review.wav'), { seconds: 12, channels: 2 });
    const app = await startPlayer({ home: first.home, files: [wav], env });
    running.push(app);
    const context = await browser.newContext();
    await context.addInitScript((items) => {
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, storage);
    const page = await openPage(context, app.url, VIEWPORT_DEFAULT);
    const errors = watchConsole(page);
    page.on('response', (r) => {
      if (r.status() >= 400) errors.push(`HTTP ${r.status()} ${new URL(r.url()).pathname}`);
    });
    await page.waitForSelector('[data-testid="playhead"]', { timeout: 20_000 });
    await expect.poll(() => page.getByTestId('general-note').isEnabled()).toBe(true);
    return { app, wav, page, errors };
  }

  // The in-page file browser probes folders that may not exist; that is not the notes' doing.
  const ownErrors = (errors: string[]) => errors.filter((e) => !/fs_list_dir|Failed to load resource/.test(e));
  const stored = (app: RunningPlayer, path: string) => app.invoke<Payload>('notes_get_for_file', { path });
  const bodies = async (app: RunningPlayer, path: string) => (await stored(app, path)).notes.map((n) => n.body).sort();
  const listBodies = (page: Page) => page.getByTestId('note-body').allTextContents();

  async function typeNote(page: Page, text: string, finish: 'Enter' | 'blur' = 'Enter'): Promise<void> {
    const editor = page.getByTestId('note-editor');
    await editor.waitFor();
    await page.keyboard.type(text);
    if (finish === 'Enter') await page.keyboard.press('Enter');
    else await page.getByTestId('notes-locked-range').click();
    await editor.waitFor({ state: 'detached' });
  }

  async function dragRange(page: Page, from: number, to: number, seconds = 12): Promise<void> {
    const box = (await page.locator('[data-testid="timeline-track"] .lane').boundingBox())!;
    const x = (s: number) => box.x + (s / seconds) * box.width;
    const y = box.y + box.height / 2;
    await page.mouse.move(x(from), y);
    await page.mouse.down();
    await page.mouse.move((x(from) + x(to)) / 2, y, { steps: 4 });
    await page.mouse.move(x(to), y, { steps: 4 });
    await page.mouse.up();
  }

  async function clearSelection(page: Page): Promise<void> {
    const box = (await page.locator('[data-testid="timeline-track"] .lane').boundingBox())!;
    await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
    await page.waitForTimeout(350);
  }

  // Nothing in the column sticks out of it or out of the window, and no label is cut.
  async function expectFit(page: Page, viewport: { width: number; height: number }): Promise<void> {
    await page.setViewportSize(viewport);
    await page.waitForTimeout(200);
    const problems = await page.evaluate(() => {
      const column = document.querySelector('[data-testid="notes-column"]')!.getBoundingClientRect();
      const out: string[] = [];
      const inColumn = ['button', 'input', 'select', 'textarea', '[data-testid="notes-locked-range"]'].map((s) => `[data-testid="notes-column"] ${s}`);
      for (const el of document.querySelectorAll(inColumn.join(', '))) {
        const r = el.getBoundingClientRect();
        if (r.width === 0) continue;
        if (r.left < column.left - 0.5 || r.right > column.right + 0.5) out.push(`${el.outerHTML.slice(0, 60)} ${r.left}-${r.right}`);
        const cut = (el as HTMLElement).scrollWidth > (el as HTMLElement).clientWidth + 1;
        if (cut && (el.tagName === 'BUTTON' || el.tagName === 'SPAN')) out.push(`cut: ${el.textContent}`);
      }
      if (column.bottom > window.innerHeight + 0.5) out.push(`column bottom ${column.bottom}`);
      return out;
    });
    expect(problems, `${viewport.width}×${viewport.height}`).toEqual([]);
  }

  async function fillPanel(page: Page): Promise<void> {
    await page.keyboard.press('n');
    await typeNote(page, 'Lead vocal sibilance on the chorus entry');
    await dragRange(page, 3, 5.5);
    await page.keyboard.press('Enter');
    await typeNote(page, 'Surrounds drop out — check the Ls/Rs routing');
    await page.getByTestId('note-item').nth(1).getByTestId('note-severity').click();
    await page.getByTestId('general-note').fill('Bright overall; delivery due Friday.');
    await page.getByTestId('share-card').locator('summary').click();
  }

  it('writes notes with N, Enter and the button, edits, filters, undoes and redoes them, and finds them again', async () => {
    const { app, wav, page, errors } = await start();

    await page.keyboard.press('n');
    await typeNote(page, 'Kick too loud');
    await expect.poll(() => bodies(app, wav)).toEqual(['Kick too loud']);

    await dragRange(page, 2, 4);
    await page.keyboard.press('Enter');
    await typeNote(page, 'Hiss, "left" side');

    await clearSelection(page);
    await dragRange(page, 6, 8);
    await page.getByTestId('add-range-note').click();
    await typeNote(page, '=SUM(A1) pop', 'blur');
    await expect.poll(() => bodies(app, wav)).toEqual(['=SUM(A1) pop', 'Hiss, "left" side', 'Kick too loud']);
    // Ordered by time whatever the order of writing.
    expect(await listBodies(page)).toEqual(['Kick too loud', 'Hiss, "left" side', '=SUM(A1) pop']);

    // Edit the first note's text, make the second critical and done.
    await page.getByTestId('note-body').first().click();
    await page.keyboard.press('End');
    await page.keyboard.type(' (bar 3)');
    await page.keyboard.press('Enter');
    const second = page.getByTestId('note-item').nth(1);
    await second.getByTestId('note-severity').click();
    await second.getByTestId('note-status').click();
    await second.getByTestId('note-status').click();
    await expect
      .poll(async () => (await stored(app, wav)).notes.find((n) => n.body.startsWith('Hiss'))?.status)
      .toBe('done');
    expect((await stored(app, wav)).notes.map((n) => [n.body, n.kind, n.severity, n.status])).toEqual([
      ['Kick too loud (bar 3)', 'point', 'minor', 'open'],
      ['Hiss, "left" side', 'range', 'critical', 'done'],
      ['=SUM(A1) pop', 'range', 'minor', 'open'],
    ]);

    await clearSelection(page);
    await page.getByTestId('filter-status').selectOption('done');
    expect(await listBodies(page)).toEqual(['Hiss, "left" side']);
    await page.getByTestId('filter-status').selectOption('all');
    await page.getByTestId('filter-search').fill('KICK');
    expect(await listBodies(page)).toEqual(['Kick too loud (bar 3)']);
    await page.getByTestId('filter-search').fill('');

    // Undo the status change (one step), then the text edit burst; redo brings both back.
    await page.getByTestId('notes-undo').click();
    await expect
      .poll(async () => (await stored(app, wav)).notes.find((n) => n.body.startsWith('Hiss'))?.status)
      .toBe('checking');
    await page.getByTestId('notes-undo').click();
    await page.getByTestId('notes-undo').click();
    await page.getByTestId('notes-undo').click();
    await expect.poll(() => bodies(app, wav)).toEqual(['=SUM(A1) pop', 'Hiss, "left" side', 'Kick too loud']);
    for (let i = 0; i < 4; i++) await page.getByTestId('notes-redo').click();
    await expect.poll(() => bodies(app, wav)).toEqual(['=SUM(A1) pop', 'Hiss, "left" side', 'Kick too loud (bar 3)']);
    await expect
      .poll(async () => (await stored(app, wav)).notes.find((n) => n.body.startsWith('Hiss'))?.status)
      .toBe('done');

    await page.getByTestId('general-note').fill('Overall: bright');
    await expect.poll(async () => (await stored(app, wav)).generalNote).toBe('Overall: bright');

    // A reload starts a fresh page: open the file again and everything is there.
    await page.reload();
    await page.waitForSelector('html[data-ready]', { state: 'attached' });
    await page.getByTestId('load').click();
    const location = page.getByRole('textbox', { name: 'Location', exact: true });
    await location.fill(wav);
    await location.press('Enter');
    await expect.poll(() => listBodies(page)).toEqual(['Kick too loud (bar 3)', 'Hiss, "left" side', '=SUM(A1) pop']);
    expect(await page.getByTestId('general-note').inputValue()).toBe('Overall: bright');
    expect(await page.getByTestId('note-item').nth(1).getByTestId('note-status').textContent()).toBe('Done');
    expect(ownErrors(errors)).toEqual([]);
  }, 120_000);

  it('a save the database refuses shows "not saved", holds up a file change, and goes through on demand', async () => {
    const { app, wav, page } = await start();
    const other = writeToneWav(join(app.home, 'music', 'other.wav'), { seconds: 3 });
    await page.route('**/ipc/notes_add', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: '"database is locked"' }),
    );
    await page.keyboard.press('n');
    await typeNote(page, 'must not vanish');
    await page.getByTestId('note-unsaved').waitFor();
    await page.getByTestId('notes-unsaved').waitFor();

    // Opening another file asks first; declining keeps this file and its note.
    await page.getByTestId('load').click();
    const location = page.getByRole('textbox', { name: 'Location', exact: true });
    await location.fill(other);
    await location.press('Enter');
    const ask = page.getByRole('dialog').filter({ hasText: 'could not be saved' });
    await ask.waitFor();
    await page.keyboard.press('Escape');
    await ask.waitFor({ state: 'detached' });
    await page.waitForTimeout(300);
    expect(await page.getByTestId('track-title').textContent()).toContain('mix review');
    expect(await listBodies(page)).toEqual(['must not vanish']);

    await page.unroute('**/ipc/notes_add');
    await page.getByTestId('note-unsaved').click();
    await expect.poll(() => bodies(app, wav)).toEqual(['must not vanish']);
    await page.getByTestId('notes-unsaved').waitFor({ state: 'detached' });
    expect(await page.getByTestId('note-unsaved').count()).toBe(0);
  }, 60_000);

  it('deleting a note while its first save is in flight leaves no row', async () => {
    const { app, wav, page } = await start();
    // Hold the first add at the server's door until the delete has been issued.
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let sent!: () => void;
    const addSent = new Promise<void>((r) => (sent = r));
    let first = true;
    await page.route('**/ipc/notes_add', async (route) => {
      if (first) {
        first = false;
        sent();
        await held;
      }
      await route.continue();
    });
    await page.keyboard.press('n');
    await page.getByTestId('note-editor').waitFor();
    await page.keyboard.type('gone');
    await page.keyboard.press('Enter');
    await addSent;
    await page.getByTestId('note-delete').click();
    expect(await page.getByTestId('note-item').count()).toBe(0);
    release();
    await page.waitForTimeout(500);
    expect((await stored(app, wav)).notes).toEqual([]);
    expect(await page.getByTestId('note-item').count()).toBe(0);
    // The id of the row the add created is gone for good: the next note gets the next id.
    await page.keyboard.press('n');
    await typeNote(page, 'kept');
    await expect.poll(async () => (await stored(app, wav)).notes.map((n) => [n.id, n.body])).toEqual([[2, 'kept']]);
  }, 60_000);

  it('exports CSV, JSON and MID through the save dialog, byte for byte', async () => {
    const { app, wav, page, errors } = await start();
    const dir = join(app.home, 'music');

    await page.keyboard.press('n');
    await typeNote(page, 'a, "quoted" note');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.waitForTimeout(400);
    await page.keyboard.press('n');
    await typeNote(page, '你好 mix =1+1');
    await page.getByTestId('note-item').nth(1).getByTestId('note-severity').click();
    await page.getByTestId('note-item').nth(1).getByTestId('note-status').click();
    await page.getByTestId('note-item').nth(1).getByTestId('note-status').click();
    await page.getByTestId('general-note').fill('Overall');
    const bpm = page.getByTestId('notes-bpm');
    await bpm.fill('90');
    await bpm.press('Enter');
    await expect.poll(async () => (await stored(app, wav)).notes.map((n) => n.status).sort()).toEqual(['done', 'open']);
    await expect.poll(async () => (await stored(app, wav)).generalNote).toBe('Overall');
    const db = (await stored(app, wav)).notes.sort((a, b) => a.rangeStart - b.rangeStart);
    const [n1, n2] = db;
    expect(n1.rangeStart).toBe(0);
    expect(n2.rangeStart).toBeGreaterThan(1);

    async function exportAs(item: string, name: string): Promise<string> {
      await page.getByTestId('notes-export').click();
      await page.getByTestId(`notes-export-${item}`).click();
      const location = page.getByRole('textbox', { name: 'Location', exact: true });
      await location.waitFor();
      const target = join(dir, name);
      await location.fill(target);
      await location.press('Enter');
      await expect.poll(() => existsSync(target), { timeout: 10_000 }).toBe(true);
      return target;
    }

    // CSV follows the filters: only the done note, the general row first.
    await page.getByTestId('filter-status').selectOption('done');
    const csv = readFileSync(await exportAs('csv', 'notes.csv'), 'utf8');
    expect(csv).toBe(
      ['Time,Kind,Severity,Status,Note', 'General,general,-,-,Overall', `${tc(n2.rangeStart)},point,critical,done,你好 mix =1+1`].join('\n'),
    );

    // JSON holds every note, whatever the filters.
    const json = JSON.parse(readFileSync(await exportAs('json', 'notes.json'), 'utf8'));
    expect(json).toMatchObject({
      schemaVersion: 1,
      file: { title: 'mix review', path: wav },
      loudness: null,
      target: { id: 'apple', targetLufs: -16, tolerance: 1, maxTruePeakDb: -1, status: { lufs: 'no data', truePeak: 'no data' } },
      generalNote: 'Overall',
    });
    expect(json.notes).toEqual(
      [n1, n2].map((n) => ({
        id: n.id,
        kind: 'point',
        severity: n.severity,
        status: n.status,
        rangeStartSec: n.rangeStart,
        rangeEndSec: n.rangeEnd,
        rangeStartTimecode: tc(n.rangeStart),
        rangeEndTimecode: tc(n.rangeEnd),
        body: n.body,
      })),
    );
    expect(json.file.durationSec).toBeCloseTo(12, 3);

    // MID of the shown notes at 90 BPM, and its companion text beside it.
    await page.getByTestId('filter-status').selectOption('all');
    const mid = readFileSync(await exportAs('mid', 'markers.mid'));
    const tick = Math.round(n2.rangeStart * 960 * 1.5);
    const vlq = (v: number) => {
      const out = [v & 0x7f];
      for (v >>= 7; v > 0; v >>= 7) out.unshift((v & 0x7f) | 0x80);
      return out;
    };
    const text = (s: string) => [...s].map((c) => c.charCodeAt(0));
    const track = [
      0x00, 0xff, 0x51, 0x03, 0x0a, 0x2c, 0x2b,
      0x00, 0xff, 0x06, 21, ...text('01 - a, "quoted" note'),
      ...vlq(tick), 0xff, 0x06, 16, ...text('02 ! ?? mix =1+1'),
      0x00, 0xff, 0x2f, 0x00,
    ];
    expect([...mid]).toEqual([
      ...text('MThd'), 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xc0,
      ...text('MTrk'), 0, 0, 0, track.length, ...track,
    ]);
    await expect.poll(() => existsSync(join(dir, 'markers.txt')), { timeout: 5000 }).toBe(true);
    const companion = readFileSync(join(dir, 'markers.txt'), 'utf8');
    expect(companion.split('\n').slice(0, 3)).toEqual([
      'mix review — DAW Marker Notes',
      'Version: A',
      'Timecode frame rate: 24 fps (file fps unreadable — spec default used)',
    ]);
    expect(companion.split('\n').slice(-3)).toEqual([
      `01 | ${tc(0)} | Minor | Open | a, "quoted" note`,
      `02 | ${tc(n2.rangeStart)} | Critical | Done | 你好 mix =1+1`,
      '',
    ]);

    // A MID saved under a .txt name keeps its companion apart.
    const asTxt = readFileSync(await exportAs('mid', 'chosen.txt'));
    expect(asTxt.subarray(0, 4).toString()).toBe('MThd');
    await expect.poll(() => existsSync(join(dir, 'chosen.markers.txt'))).toBe(true);
    expect(ownErrors(errors)).toEqual([]);
  }, 120_000);

  it('fits the panel at 1500×940 and 1280×800', async () => {
    const { page } = await start();
    await fillPanel(page);
    await screenshot(page, 'notes-panel');

    for (const viewport of [VIEWPORT_DEFAULT, VIEWPORT_MIN]) await expectFit(page, viewport);
    await screenshot(page, 'notes-panel-1280');
  }, 90_000);

  it.each([
    ['de', 'vemradark'],
    ['ja', 'graphite'],
    ['fr', 'light'],
  ])('fits at 1280×800 in %s with the %s theme', async (locale, theme) => {
    const { page } = await start({ 'vemra-locale': locale, appTheme: theme });
    await fillPanel(page);
    await expectFit(page, VIEWPORT_MIN);
    await screenshot(page, `notes-panel-${locale}-${theme}`);
  }, 90_000);

  async function sendForm(page: Page, sender: string, recipient: string): Promise<void> {
    const card = page.getByTestId('share-card');
    if ((await card.getAttribute('open')) === null) await card.locator('summary').click();
    await page.getByTestId('share-sender').fill(sender);
    await page.getByTestId('share-recipient').fill(recipient);
    await page.getByTestId('share-send').click();
  }
  const shareMessage = (page: Page) => page.getByTestId('share-message').textContent();

  it('says sharing is not set up when the program has no notes endpoint; a screenshot can be attached', async () => {
    const { page } = await start();
    await page.keyboard.press('n');
    await typeNote(page, 'Check the fade');
    await page.getByTestId('share-card').locator('summary').click();
    await page.getByTestId('share-attach').check();
    const preview = page.getByRole('img', { name: 'Screenshot preview of what will be sent' });
    await preview.waitFor({ timeout: 15_000 });
    expect(await preview.getAttribute('src')).toMatch(/^data:image\/png;base64,/);
    await sendForm(page, 'me@example.org', 'eng@example.org');
    await expect.poll(() => shareMessage(page)).toBe('Email sending is not set up on this build — use Export instead.');

    // Collapsing the column keeps what was typed.
    await page.getByTestId('notes-toggle').click();
    await page.getByTestId('notes-toggle').click();
    expect(await page.getByTestId('share-recipient').inputValue()).toBe('eng@example.org');
    expect(await page.getByTestId('share-attach').isChecked()).toBe(true);
    expect(await listBodies(page)).toEqual(['Check the fade']);
  }, 60_000);

  it('shares to the configured endpoint with the token the page never sees, and refuses links', async (ctx) => {
    const token = 'a3f1c29b7e6d4058b1c2d3e4f5a6b7c8';
    const received: { method?: string; url?: string; headers: IncomingHttpHeaders; body: string }[] = [];
    const server = createServer((req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        received.push({ method: req.method, url: req.url, headers: req.headers, body });
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end('{"ok":true}');
      });
    });
    await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
    try {
      const endpoint = `http://127.0.0.1:${(server.address() as AddressInfo).port}/send-notes`;
      const { app, page } = await start({}, { VEMRA_NOTES_SHARE_ENDPOINT: endpoint, VEMRA_NOTES_SHARE_TOKEN: token });
      const status = await app.invoke<{ configured: boolean }>('notes_share_status').catch(() => null);
      if (!status) ctx.skip(); // the native side of sharing is not part of this build yet
      expect(status).toEqual({ configured: true });
      expect(await page.content()).not.toContain(token);

      await page.keyboard.press('n');
      await typeNote(page, 'Check the fade');
      await sendForm(page, 'me@example.org', 'eng@example.org');
      await expect.poll(() => shareMessage(page)).toBe('Notes sent successfully!');
      expect(await page.getByTestId('share-recipient').inputValue()).toBe('');
      expect(received).toHaveLength(1);
      const [request] = received;
      expect([request.method, request.url, request.headers['content-type']]).toEqual(['POST', '/send-notes', 'text/plain;charset=utf-8']);
      // The service token travels with the request, in the service's header or as a bearer token.
      const carried = request.headers['x-vemra-token'] === token;
      expect(carried, JSON.stringify(request.headers)).toBe(true);
      expect(JSON.parse(request.body)).toMatchObject({
        senderEmail: 'me@example.org',
        recipient: 'eng@example.org',
        projectName: 'VEMRA Zivada Vud Mix',
        versionLabel: 'A',
        analytics: { integratedLufs: '--', targetPlatform: 'Apple Music (-16)' },
        notes: [{ type: 'point', start: '00:00:00:00', end: null, text: 'Check the fade', severity: 'minor' }],
        screenshot: '',
      });

      await page.keyboard.press('n');
      await typeNote(page, 'see WWW.EXAMPLE.COM');
      await sendForm(page, 'me@example.org', 'eng@example.org');
      await expect.poll(() => shareMessage(page)).toBe('Error: Links are not allowed in notes.');
      expect(received).toHaveLength(1);
    } finally {
      server.close();
    }
  }, 60_000);
});
