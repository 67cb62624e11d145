import { describe, expect, it } from 'vitest';
import { LoadQueue } from './loadQueue';

function deferred<T = void>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('LoadQueue', () => {
  it('a slow older load that resolves after a newer request changes nothing', async () => {
    const q = new LoadQueue();
    const loaded: string[] = [];
    const slow = deferred();
    const older = q.ticket('A');
    const first = q.enqueue(older, async (tk) => {
      await slow.promise;
      tk.check();
      loaded.push('old.wav');
    });
    const newer = q.ticket('A');
    const second = q.enqueue(newer, async (tk) => {
      tk.check();
      loaded.push('new.wav');
    });
    slow.resolve();
    expect(await first).toBeUndefined();
    await second;
    expect(loaded).toEqual(['new.wav']);
  });

  it('runs one task at a time in the order they were queued', async () => {
    const q = new LoadQueue();
    const log: string[] = [];
    const gate = deferred();
    const a = q.enqueue(q.ticket('A'), async () => {
      log.push('a start');
      await gate.promise;
      log.push('a end');
    });
    const b = q.enqueue(q.ticket('B'), async () => void log.push('b'));
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toEqual(['a start']);
    gate.resolve();
    await Promise.all([a, b]);
    expect(log).toEqual(['a start', 'a end', 'b']);
  });

  it('a new A invalidates B, a new B leaves A alone, and errors do not block the queue', async () => {
    const q = new LoadQueue();
    const a = q.ticket('A');
    const b = q.ticket('B');
    expect(a.current()).toBe(true);
    expect(b.current()).toBe(true);
    q.invalidate('A');
    expect(b.current()).toBe(false);
    const a2 = q.ticket('A');
    q.ticket('B');
    expect(a2.current()).toBe(true);
    await expect(q.enqueue(a2, async () => Promise.reject(new Error('boom')))).rejects.toThrow('boom');
    expect(await q.enqueue(a2, async () => 42)).toBe(42);
  });
});
