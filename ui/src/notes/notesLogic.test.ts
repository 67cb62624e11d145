import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAX_REMAP_STEPS, resolveThrough } from './noteIds';
import { HISTORY_LIMIT, TYPING_PAUSE_MS, UndoHistory } from './history';
import { continueList } from './listContinuation';
import { visibleNotes, NO_FILTERS } from './noteOrder';

describe('id remapping', () => {
  it('follows a chain of replacements to its end', () => {
    const map = new Map([[-1, -2], [-2, 7]]);
    expect(resolveThrough(map, -1)).toBe(7);
    expect(resolveThrough(map, 7)).toBe(7);
    expect(resolveThrough(map, -9)).toBe(-9);
  });

  it('stops after 64 steps on a longer chain', () => {
    const map = new Map<number, number>();
    for (let i = 0; i < 100; i++) map.set(-i - 1, -i - 2);
    expect(resolveThrough(map, -1)).toBe(-1 - MAX_REMAP_STEPS);
  });

  it('stops at a cycle instead of looping', () => {
    expect(resolveThrough(new Map([[1, 1]]), 1)).toBe(1);
    const cycle = new Map([[-1, 5], [5, 6], [6, -1]]);
    expect(resolveThrough(cycle, -1)).toBe(-1);
    expect(resolveThrough(cycle, 5)).toBe(5);
  });
});

describe('undo history', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('keeps the last ten of eleven steps', () => {
    const h = new UndoHistory<number>();
    for (let i = 0; i < 11; i++) h.record(i);
    expect(h.undoDepth).toBe(HISTORY_LIMIT);
    const undone: number[] = [];
    let state = 11;
    for (let s = h.undo(state); s !== null; s = h.undo(state)) {
      undone.push(s);
      state = s;
    }
    expect(undone).toEqual([10, 9, 8, 7, 6, 5, 4, 3, 2, 1]);
    expect(h.redoDepth).toBe(10);
  });

  it('takes back one burst of typing with one undo, and the burst ends after a pause', () => {
    const h = new UndoHistory<string>();
    let text = '';
    const type = (c: string) => {
      h.typing('body:1', () => text);
      text += c;
    };
    for (const c of 'abc') type(c);
    vi.advanceTimersByTime(TYPING_PAUSE_MS + 1);
    for (const c of 'de') type(c);
    expect(h.undoDepth).toBe(2);
    expect((text = h.undo(text)!)).toBe('abc');
    expect((text = h.undo(text)!)).toBe('');
    expect(h.redo(text)).toBe('abc');
  });

  it('starts a new step when typing moves to another field or another change comes between', () => {
    const h = new UndoHistory<string>();
    h.typing('general', () => 's0');
    h.typing('body:1', () => 's1');
    h.record('s2');
    h.typing('body:1', () => 's3');
    expect(h.undoDepth).toBe(4);
  });

  it('a new change empties the redo stack', () => {
    const h = new UndoHistory<number>();
    h.record(1);
    h.undo(2);
    expect(h.redoDepth).toBe(1);
    h.record(3);
    expect(h.redoDepth).toBe(0);
  });
});

describe('list continuation', () => {
  it.each([
    ['1. first', '1. first\n2. '],
    ['  9. x', '  9. x\n  10. '],
    ['- item', '- item\n- '],
    ['* item', '* item\n* '],
    ['plain', 'plain\n'],
    ['-no space', '-no space\n'],
    ['a\n2. ', 'a\n\n'],
    ['- ', '\n'],
  ])('%j → %j', (value, expected) => {
    const r = continueList(value, value.length);
    expect(r.value).toBe(expected);
    expect(r.caret).toBe(expected.length);
  });

  it('continues at the caret and keeps the text after it', () => {
    const r = continueList('1. ab\n', 5);
    expect(r).toEqual({ value: '1. ab\n2. \n', caret: 9 });
  });
});

describe('list order and filters', () => {
  const n = (id: number, s: number, e: number, status = 'open', severity = 'minor', body = '') => ({
    id, rangeStart: s, rangeEnd: e, status, severity, body, kind: s === e ? 'point' : 'range',
  });
  const list = [n(1, 5, 5), n(2, 1, 2, 'done'), n(3, 1, 4, 'open', 'critical', 'Hiss at the END'), n(4, 0, 0, 'checking')];

  it('orders by start, the longer note first on equal starts', () => {
    expect(visibleNotes(list, NO_FILTERS).map((x) => x.id)).toEqual([4, 3, 2, 1]);
  });

  it('applies every filter, keeping the selected and edited notes', () => {
    expect(visibleNotes(list, { status: 'done', severity: 'all', search: '' }).map((x) => x.id)).toEqual([2]);
    expect(visibleNotes(list, { status: 'all', severity: 'critical', search: '' }).map((x) => x.id)).toEqual([3]);
    expect(visibleNotes(list, { status: 'all', severity: 'all', search: '  end ' }).map((x) => x.id)).toEqual([3]);
    expect(visibleNotes(list, { status: 'done', severity: 'all', search: '' }, [4, null]).map((x) => x.id)).toEqual([4, 2]);
  });
});
