// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { allAudio, firstNonAudio, parseDropPayload } from './dropRules';

describe('drop rules', () => {
  it.each([
    [['/a/Mix.WAV', '/a/b.aiff', '/c/d.m4a'], true, null],
    [['/a/one.wav', '/a/folder', '/a/readme.txt'], false, 'folder'],
    [['/a/one.wav', '/a/notes.txt', '/a/more'], false, 'notes.txt'],
    [['/a/.wav'], false, '.wav'],
    [[], false, null],
  ])('%j → all audio %s, first other %j', (paths, audio, other) => {
    expect(allAudio(paths)).toBe(audio);
    expect(firstNonAudio(paths)).toBe(other);
  });

  it('reads the desktop drop payload defensively', () => {
    expect(parseDropPayload({ paths: ['/x.wav', 3, ''], x: 10, y: 20 })).toEqual({ paths: ['/x.wav'], x: 10, y: 20 });
    expect(parseDropPayload({ paths: 'nope', x: 'a' })).toEqual({ paths: [], x: NaN, y: NaN });
    expect(parseDropPayload(null)).toBeNull();
  });
});
