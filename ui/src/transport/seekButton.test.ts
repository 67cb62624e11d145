import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SeekButton } from './seekButton';

describe('SeekButton', () => {
  let moves: [number, boolean][];
  let starts: number;
  const make = (dir: -1 | 1) =>
    new SeekButton(dir, { move: (d, click) => moves.push([d, click]), toStart: () => starts++ }, () => Date.now());

  beforeEach(() => {
    vi.useFakeTimers();
    moves = [];
    starts = 0;
  });
  afterEach(() => vi.useRealTimers());

  it('a click moves 10 s and clears the cursor', () => {
    const b = make(1);
    b.press();
    vi.advanceTimersByTime(100);
    b.release();
    expect(moves).toEqual([[10, true]]);
  });

  it('two quick clicks on back go to 0; slow clicks move twice', () => {
    const b = make(-1);
    b.press();
    b.release();
    vi.advanceTimersByTime(300);
    b.press();
    b.release();
    expect(moves).toEqual([[-10, true]]);
    expect(starts).toBe(1);
    vi.advanceTimersByTime(400);
    b.press();
    b.release();
    vi.advanceTimersByTime(330);
    b.press();
    b.release();
    expect(moves).toEqual([[-10, true], [-10, true], [-10, true]]);
    expect(starts).toBe(1);
  });

  it('forward never goes to 0 on a double click', () => {
    const b = make(1);
    b.press();
    b.release();
    b.press();
    b.release();
    expect(moves).toEqual([[10, true], [10, true]]);
    expect(starts).toBe(0);
  });

  it('a 950 ms hold moves 2 s at 400, 550, 700 and 850 ms and never 10 s', () => {
    const b = make(-1);
    b.press();
    const at: number[] = [];
    for (let ms = 1; ms <= 950; ms++) {
      vi.advanceTimersByTime(1);
      if (moves.length > at.length) at.push(ms);
    }
    b.release();
    expect(at).toEqual([400, 550, 700, 850]);
    expect(moves).toEqual(Array(4).fill([-2, false]));
  });

  it('leaving the button ends a hold and a press without a click', () => {
    const b = make(1);
    b.press();
    vi.advanceTimersByTime(560);
    b.cancel();
    vi.advanceTimersByTime(1000);
    b.release();
    expect(moves).toEqual([[2, false], [2, false]]);
    b.press();
    b.cancel();
    b.release();
    expect(moves.length).toBe(2);
  });
});
