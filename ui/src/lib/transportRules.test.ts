import { describe, expect, it, vi } from 'vitest';
import { onEnded, onPosition, playStartTarget } from './transportRules';
import { SeekCoalescer } from './seekCoalescer';

describe('play start', () => {
  it.each([
    ['near the end starts from 0', 59.95, 60, null, 0],
    ['exactly 0.1 s before the end too', 59.9, 60, null, 0],
    ['mid-file plays on', 30, 60, null, null],
    ['edit cursor away from the playhead wins', 30, 60, 12, 12],
    ['edit cursor within 0.05 s is ignored', 30, 60, 30.04, null],
    ['edit cursor beats the rewind at the end', 59.95, 60, 20, 20],
    ['edit cursor at 0 after the end rewind needs no second seek', 59.95, 60, 0.02, 0],
  ])('%s', (_n, playhead, duration, cursor, target) => {
    expect(playStartTarget(playhead, duration, cursor)).toBe(target);
  });
});

describe('loop', () => {
  const range = { start: 10, end: 20 };
  it.each([
    ['reaching the range end jumps to its start', 20.01, true, range, { kind: 'loop', to: 10 }],
    ['inside the range plays on', 15, true, range, { kind: 'set', position: 15 }],
    ['loop off ignores the range', 20.01, false, range, { kind: 'set', position: 20.01 }],
    ['an empty range never loops', 25, true, { start: 20, end: 20 }, { kind: 'set', position: 25 }],
    ['position is clamped to the file', 75, false, range, { kind: 'set', position: 60 }],
  ])('%s', (_n, pos, loop, r, action) => {
    expect(onPosition(pos, 60, loop, r)).toEqual(action);
  });

  it('at the end of the file loops only over a non-empty range', () => {
    expect(onEnded(true, range)).toEqual({ kind: 'loop', to: 10 });
    expect(onEnded(true, { start: 5, end: 5 })).toEqual({ kind: 'stop' });
    expect(onEnded(false, range)).toEqual({ kind: 'stop' });
  });
});

describe('SeekCoalescer', () => {
  it('keeps one seek in flight and sends only the newest of those that waited', async () => {
    const sent: number[] = [];
    const releases: (() => void)[] = [];
    const c = new SeekCoalescer(
      (p) => {
        sent.push(p);
        return new Promise<void>((r) => releases.push(r));
      },
      () => undefined,
    );
    void c.request(1);
    void c.request(2);
    void c.request(3);
    const done = c.request(4);
    expect(sent).toEqual([1]);
    releases.shift()!();
    await vi.waitFor(() => expect(sent).toEqual([1, 4]));
    releases.shift()!();
    await done;
    expect(sent).toEqual([1, 4]);
    expect(c.busy).toBe(false);
  });

  it('reports a failed seek and carries on with the next one', async () => {
    const errors: unknown[] = [];
    const sent: number[] = [];
    const c = new SeekCoalescer(async (p) => {
      sent.push(p);
      if (p === 1) throw 'no file loaded';
    }, (e) => errors.push(e));
    const first = c.request(1);
    void c.request(5);
    await first;
    await c.idle();
    expect(errors).toEqual(['no file loaded']);
    expect(sent).toEqual([1, 5]);
  });
});
