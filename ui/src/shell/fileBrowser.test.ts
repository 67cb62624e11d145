// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatSize, matchesFilter, parentOf, parseListing, resolveLocation, visibleEntries } from './fileBrowser';

describe('resolveLocation', () => {
  it.each([
    ['/music/a.wav', '/home', '/music/a.wav'],
    ['a.wav', '/home/me', '/home/me/a.wav'],
    ['  ../x/./y.wav ', '/home/me', '/home/x/y.wav'],
    ['//music///b.wav', '/', '/music/b.wav'],
    ['../../../..', '/a', '/'],
    ['', '/home/me/', '/home/me'],
  ])('%j in %j → %j', (typed, folder, expected) => {
    expect(resolveLocation(typed, folder)).toBe(expected);
  });

  it('finds parents up to the root', () => {
    expect(parentOf('/a/b/')).toBe('/a');
    expect(parentOf('/a')).toBe('/');
    expect(parentOf('/')).toBe('/');
  });
});

describe('listing', () => {
  const audio = { name: 'Audio', extensions: ['wav', 'aiff'] };
  it('keeps folders first, filters files by extension case-insensitively and hides dot files', () => {
    const entries = [
      { name: 'b.WAV', kind: 'file' as const, size: 10 },
      { name: 'notes.txt', kind: 'file' as const, size: 1 },
      { name: 'Zeta', kind: 'dir' as const, size: 0 },
      { name: '.cache', kind: 'dir' as const, size: 0 },
      { name: 'a10.wav', kind: 'file' as const, size: 1 },
      { name: 'a9.wav', kind: 'file' as const, size: 1 },
      { name: 'alpha', kind: 'dir' as const, size: 0 },
    ];
    expect(visibleEntries(entries, audio, false).map((e) => e.name)).toEqual(['alpha', 'Zeta', 'a9.wav', 'a10.wav', 'b.WAV']);
    expect(visibleEntries(entries, null, true)).toHaveLength(7);
    expect(matchesFilter('.wav', audio)).toBe(false);
    expect(matchesFilter('x.aiff', audio)).toBe(true);
  });

  it('reads the native answer defensively', () => {
    expect(parseListing({ path: '/m', parent: '/', entries: [{ name: 'x', kind: 'fifo', size: 'big' }, { kind: 'file' }, null] })).toEqual({
      path: '/m',
      parent: '/',
      entries: [{ name: 'x', kind: 'other', size: 0 }],
    });
    expect(parseListing('nope')).toBeNull();
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [48 * 1024 * 1024, '48 MB'],
  ])('formats %d bytes as %j', (bytes, text) => expect(formatSize(bytes)).toBe(text));
});
