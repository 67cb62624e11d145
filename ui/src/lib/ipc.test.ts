import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IpcClient, ipcOrigin, takeToken, type IpcEvent } from './ipc';

class FakeSocket {
  static all: FakeSocket[] = [];
  onopen: ((ev: Event) => void) | null = null;
  onmessage: ((ev: MessageEvent) => void) | null = null;
  onclose: ((ev: CloseEvent) => void) | null = null;
  onerror: ((ev: Event) => void) | null = null;
  closed = false;
  constructor(public url: string) {
    FakeSocket.all.push(this);
  }
  close() {
    this.closed = true;
  }
  open() {
    this.onopen?.(new Event('open'));
  }
  receive(data: string) {
    this.onmessage?.(new MessageEvent('message', { data }));
  }
  drop() {
    this.onclose?.(new CloseEvent('close'));
  }
}

function reply(status: number, body: string): Response {
  return new Response(body, { status, headers: { 'Content-Type': 'application/json' } });
}

function makeClient(fetchImpl: typeof fetch = vi.fn()) {
  return new IpcClient({
    origin: 'http://127.0.0.1:4567',
    token: 'abc123',
    fetch: fetchImpl,
    WebSocket: FakeSocket,
    reconnectMs: 100,
    maxReconnectMs: 400,
  });
}

beforeEach(() => {
  FakeSocket.all = [];
});
afterEach(() => {
  vi.useRealTimers();
});

describe('invoke', () => {
  it('posts the arguments with the token and resolves with the result', async () => {
    const fetchImpl = vi.fn(async () => reply(200, '"vemra-player-pro-reset-ready"'));
    const c = makeClient(fetchImpl as unknown as typeof fetch);
    await expect(c.invoke('app_status')).resolves.toBe('vemra-player-pro-reset-ready');
    await c.invoke('player_seek', { position: 12.5 });
    const [url, init] = fetchImpl.mock.calls[1] as unknown as [string, RequestInit];
    expect(url).toBe('http://127.0.0.1:4567/ipc/player_seek');
    expect(init.method).toBe('POST');
    expect((init.headers as Record<string, string>)['X-Vemra-Token']).toBe('abc123');
    expect(JSON.parse(init.body as string)).toEqual({ position: 12.5 });
    expect(init.keepalive).toBe(false); // large exports must not hit the keep-alive size limit
    await c.invoke('player_clear_compare', {}, true);
    expect((fetchImpl.mock.calls[2] as unknown as [string, RequestInit])[1].keepalive).toBe(true);
  });

  it('rejects with the error text or record the command answered', async () => {
    const answers = [
      reply(400, '"Nothing loaded"'),
      reply(400, '{"code":"E_RATE","file":"a.wav","detail":"x","diagnostic":"y"}'),
      reply(401, '"missing or invalid token"'),
      reply(500, ''),
    ];
    const c = makeClient((async () => answers.shift()!) as unknown as typeof fetch);
    await expect(c.invoke('player_play')).rejects.toBe('Nothing loaded');
    await expect(c.invoke('player_prepare_multi_mono')).rejects.toMatchObject({ code: 'E_RATE', file: 'a.wav' });
    await expect(c.invoke('app_status')).rejects.toBe('missing or invalid token');
    await expect(c.invoke('app_status')).rejects.toMatch(/app_status failed \(500\)/);
  });

  it('rejects with a clear text when the player is unreachable', async () => {
    const c = makeClient((async () => {
      throw new TypeError('Failed to fetch');
    }) as unknown as typeof fetch);
    await expect(c.invoke('app_status')).rejects.toMatch(/connection to the player failed: Failed to fetch/);
  });
});

describe('listen', () => {
  it('delivers matching events, "*" gets all, and unlisten stops delivery', async () => {
    const c = makeClient();
    const positions: IpcEvent[] = [];
    const all: string[] = [];
    const stop = await c.listen('av:position', (e) => positions.push(e));
    await c.listen('*', (e) => all.push(e.event));
    expect(FakeSocket.all).toHaveLength(1); // one socket for every listener
    const ws = FakeSocket.all[0];
    expect(ws.url).toBe('ws://127.0.0.1:4567/events?token=abc123');

    ws.receive('{"event":"av:position","payload":{"position":1,"duration":2}}');
    ws.receive('{"event":"av:playing","payload":null}');
    ws.receive('not json');
    ws.receive('{"no":"event"}');
    expect(positions).toEqual([{ event: 'av:position', payload: { position: 1, duration: 2 } }]);
    expect(all).toEqual(['av:position', 'av:playing']);

    stop();
    ws.receive('{"event":"av:position","payload":{"position":2,"duration":2}}');
    expect(positions).toHaveLength(1);
  });

  it('a throwing handler does not stop the others', async () => {
    const c = makeClient();
    const seen: string[] = [];
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    await c.listen('av:ended', () => {
      throw new Error('broken component');
    });
    await c.listen('av:ended', (e) => seen.push(e.event));
    FakeSocket.all[0].receive('{"event":"av:ended","payload":null}');
    expect(seen).toEqual(['av:ended']);
    spy.mockRestore();
  });

  it('reconnects with growing delays after the socket drops and keeps its listeners', async () => {
    vi.useFakeTimers();
    const c = makeClient();
    const got: unknown[] = [];
    await c.listen('av:paused', (e) => got.push(e.payload));
    FakeSocket.all[0].drop();
    expect(FakeSocket.all).toHaveLength(1);
    vi.advanceTimersByTime(99);
    expect(FakeSocket.all).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.all).toHaveLength(2);
    FakeSocket.all[1].drop();
    vi.advanceTimersByTime(199);
    expect(FakeSocket.all).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.all).toHaveLength(3);
    FakeSocket.all[2].open(); // a success resets the delay
    FakeSocket.all[2].receive('{"event":"av:paused","payload":null}');
    expect(got).toEqual([null]);
    FakeSocket.all[2].drop();
    vi.advanceTimersByTime(100);
    expect(FakeSocket.all).toHaveLength(4);

    c.close();
    FakeSocket.all[3].drop();
    vi.advanceTimersByTime(10_000);
    expect(FakeSocket.all).toHaveLength(4);
  });
});

describe('takeToken', () => {
  beforeEach(() => {
    sessionStorage.clear();
  });

  it('reads the token from the hash, removes it and remembers it for reloads', () => {
    history.replaceState(null, '', '/#token=deadbeef');
    expect(takeToken(window.location, sessionStorage)).toBe('deadbeef');
    expect(window.location.hash).toBe('');
    expect(takeToken(window.location, sessionStorage)).toBe('deadbeef');
  });

  it('leaves a hash route in place', () => {
    history.replaceState(null, '', '/#/visualizer&token=00ff');
    expect(takeToken(window.location, sessionStorage)).toBe('00ff');
    expect(window.location.hash).toBe('#/visualizer');
  });

  it('answers an empty token when none was given', () => {
    history.replaceState(null, '', '/');
    expect(takeToken(window.location, sessionStorage)).toBe('');
  });
});

describe('ipcOrigin', () => {
  const page = { location: { origin: 'vemra://app' } };
  it.each([
    [{ ...page, __VEMRA_IPC_ORIGIN__: 'http://127.0.0.1:41234' }, 'http://127.0.0.1:41234'],
    [{ ...page }, 'vemra://app'],
    // Only a loopback address of the host is taken; anything else falls back to the page's own.
    [{ ...page, __VEMRA_IPC_ORIGIN__: 'http://evil.example:80' }, 'vemra://app'],
    [{ ...page, __VEMRA_IPC_ORIGIN__: 'http://127.0.0.1:1/x' }, 'vemra://app'],
    [{ ...page, __VEMRA_IPC_ORIGIN__: 42 }, 'vemra://app'],
  ])('%j → %s', (win, expected) => {
    expect(ipcOrigin(win)).toBe(expected);
  });
});
