// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { baseName, fileNameOr, safeFileName } from './filename';

describe('safeFileName', () => {
  it.each([
    ['Mix: v2 / final?', 'Mix-v2-final'],
    ['a\\b*c"d<e>f|g', 'abcdefg'],
    ['  spaced  out  name  ', 'spaced-out-name'],
    ['tab\tand\nnewline are control characters', 'tabandnewline-are-control-characters'],
    ['a - - b', 'a-b'],
    ['...--.hidden name.--', 'hidden-name'],
    ['rtl\u202Eevil\u2066x\u200B\uFEFFy', 'rtlevilxy'],
    ['bell\u0007nul\u0000c1\u0085', 'bellnulc1'],
    ['/:*?"<>|', ''],
    ['', ''],
    ['混音 最终版', '混音-最终版'],
  ])('%j → %j', (input, expected) => {
    expect(safeFileName(input)).toBe(expected);
  });

  it('cuts at 100 UTF-8 bytes without splitting a character, then trims the edge again', () => {
    const cjk = '音'.repeat(40); // 3 bytes each: 120 bytes
    const cut = safeFileName(cjk);
    expect(new TextEncoder().encode(cut).length).toBe(99);
    expect(cut).toBe('音'.repeat(33));

    const emoji = 'a'.repeat(98) + '😀b'; // the 4-byte emoji would end at byte 102
    expect(safeFileName(emoji)).toBe('a'.repeat(98));

    const edge = 'x'.repeat(99) + '-' + 'tail';
    expect(safeFileName(edge)).toBe('x'.repeat(99));
  });

  it('leaves the fallback word to the caller when nothing remains', () => {
    expect(fileNameOr('???', 'session')).toBe('session');
    expect(fileNameOr('Take 1', 'session')).toBe('Take-1');
  });
});

describe('baseName', () => {
  it.each([
    ['/music/a b.wav', 'a b.wav'],
    ['/music/folder/', 'folder'],
    ['plain.wav', 'plain.wav'],
  ])('%j → %j', (path, expected) => expect(baseName(path)).toBe(expected));
});
