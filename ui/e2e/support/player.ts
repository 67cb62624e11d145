// Runs the real program in browser mode with private XDG folders, for end-to-end tests.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

export const PLAYER_PATH = process.env.VEMRA_PLAYER ?? resolve(__dirname, '../../../build/bin/vemra-player');
export const CHROMIUM_PATH = process.env.VEMRA_CHROMIUM ?? '/usr/bin/chromium';
export const E2E_READY = existsSync(PLAYER_PATH) && existsSync(CHROMIUM_PATH);

const SERVING = /^Vemra Zivada Vud is serving at (http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]+))$/;

export interface RunningPlayer {
  url: string; // page address with the token in the fragment
  origin: string;
  port: number;
  token: string;
  home: string; // HOME and the XDG folders live under it
  stderr: string[];
  // Commands as the page sends them (token header included).
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  stop(): Promise<void>;
}

export function makeHome(prefix = 'vemra-e2e-'): string {
  return mkdtempSync(join(tmpdir(), prefix));
}

export function removeHome(home: string): void {
  rmSync(home, { recursive: true, force: true });
}

export interface StartOptions {
  home?: string; // reuse to keep data and the last port across a restart
  files?: string[];
  args?: string[];
  env?: Record<string, string>;
}

export async function startPlayer(options: StartOptions = {}): Promise<RunningPlayer> {
  const home = options.home ?? makeHome();
  for (const sub of ['data', 'state', 'cache', 'config', 'runtime']) mkdirSync(join(home, sub), { recursive: true });
  const child: ChildProcess = spawn(PLAYER_PATH, ['--serve', ...(options.args ?? []), ...(options.files ?? [])], {
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_STATE_HOME: join(home, 'state'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_RUNTIME_DIR: join(home, 'runtime'),
      ...options.env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const stderr: string[] = [];
  createInterface({ input: child.stderr! }).on('line', (line) => {
    stderr.push(line);
    if (process.env.VEMRA_E2E_VERBOSE) console.error('[vemra-player]', line);
  });
  const lines = createInterface({ input: child.stdout! });
  const match = await new Promise<RegExpExecArray>((ok, fail) => {
    const timer = setTimeout(() => fail(new Error('vemra-player did not print its address within 20 s')), 20_000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      const m = SERVING.exec(line);
      if (m) ok(m);
      else fail(new Error(`unexpected first line: ${line}`));
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`vemra-player exited with ${code}: ${stderr.join('\n')}`));
    });
    child.once('error', (e) => {
      clearTimeout(timer);
      fail(e);
    });
  });
  const [, url, port, token] = match;
  const origin = `http://127.0.0.1:${port}`;
  return {
    url,
    origin,
    port: Number(port),
    token,
    home,
    stderr,
    async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      const response = await fetch(`${origin}/ipc/${command}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Vemra-Token': token },
        body: JSON.stringify(args),
      });
      const text = await response.text();
      const body = text ? JSON.parse(text) : null;
      if (!response.ok) throw new Error(`${command}: ${typeof body === 'string' ? body : text}`);
      return body as T;
    },
    async stop(): Promise<void> {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((ok) => child.once('exit', ok));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(timer);
    },
  };
}
