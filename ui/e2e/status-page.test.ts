// @vitest-environment node
// The real program in browser mode, driven from Debian's chromium: the page reaches the player
// through the client module, and an event the player sends shows up on the page.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser } from 'playwright-core';

const player = process.env.VEMRA_PLAYER ?? resolve(__dirname, '../../build/bin/vemra-player');
const browserPath = process.env.VEMRA_CHROMIUM ?? '/usr/bin/chromium';
const ready = existsSync(player) && existsSync(browserPath);

describe.skipIf(!ready)('vemra-player --serve in chromium', () => {
  let child: ChildProcess;
  let url = '';
  let home = '';
  let browser: Browser;

  beforeAll(async () => {
    home = mkdtempSync(join(tmpdir(), 'vemra-e2e-'));
    child = spawn(player, ['--serve'], {
      env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, XDG_DATA_HOME: join(home, 'data'),
             XDG_STATE_HOME: join(home, 'state'), XDG_CACHE_HOME: join(home, 'cache') },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const lines = createInterface({ input: child.stdout! });
    url = await new Promise<string>((ok, fail) => {
      lines.once('line', (line) => {
        const m = /^Vemra Zivada Vud is serving at (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]+)$/.exec(line);
        if (m) ok(m[1]);
        else fail(new Error(`unexpected first line: ${line}`));
      });
      child.once('exit', (code) => fail(new Error(`vemra-player exited with ${code}`)));
    });
    browser = await chromium.launch({
      executablePath: browserPath,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync'],
    });
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    if (child && child.exitCode === null) {
      const exited = new Promise((ok) => child.once('exit', ok));
      child.kill('SIGTERM');
      await exited;
    }
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it('shows the readiness answer and keeps the token out of the address bar', async () => {
    const page = await browser.newPage();
    await page.goto(url);
    await expect.poll(() => page.getByTestId('status').textContent(), { timeout: 20_000 })
      .toBe('vemra-player-pro-reset-ready');
    expect(page.url()).not.toContain('token=');
    await page.close();
  }, 60_000);

  it('without the token the page reports the refusal', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(url.replace(/#token=.*/, ''));
    await expect.poll(() => page.getByTestId('status').textContent(), { timeout: 20_000 })
      .toBe('missing or invalid token');
    await context.close();
  }, 60_000);
});
