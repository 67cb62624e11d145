import { afterEach, describe, expect, it, vi } from 'vitest';
import { fill, initialLocale, lookup, lookupIn, type Dictionary, type Locale } from './lookup';
import { setLocale, startLocale, t } from './index.svelte';

function dictionaries(partial: Partial<Record<Locale, Dictionary>>): Record<Locale, Dictionary> {
  return { en: {}, zh: {}, cn: {}, ja: {}, ko: {}, de: {}, fr: {}, es: {}, ...partial };
}

describe('lookup', () => {
  const fixture = dictionaries({
    en: { 'a.both': 'English both', 'a.englishOnly': 'English only' },
    ko: { 'a.both': '한국어' },
  });

  it.each([
    ['ko', 'a.both', '한국어'],
    ['ko', 'a.englishOnly', 'English only'],
    ['de', 'a.both', 'English both'],
    ['ko', 'a.nowhere', 'a.nowhere'],
    ['ko', 'constructor', 'constructor'],
    ['en', 'toString', 'toString'],
    ['en', '__proto__', '__proto__'],
  ] as const)('%s %s → %s', (locale, key, text) => {
    expect(lookupIn(fixture, locale, key)).toBe(text);
  });

  it('resolves through the real dictionaries', () => {
    expect(lookup('de', 'topbar.load')).not.toBe('topbar.load');
    expect(lookup('ko', 'no.such.key')).toBe('no.such.key');
    expect(lookup('ja', 'status.loadFailed', { error: 'E42' })).toContain('E42');
  });
});

describe('fill', () => {
  it('replaces every occurrence of a placeholder', () => {
    expect(lookup('en', 'timeline.fps.notAlignedTip', { required: '24 fps' })).toBe(
      'The ADM start timecode does not sit on a 24 fps grid, so this file was not created at 24 fps.',
    );
  });

  it.each([
    ['numbers are written as text', '{n}ch out · 2ch render', { n: 12 }, '12ch out · 2ch render'],
    ['an unknown placeholder stays visible', 'Load failed: {error}', { other: 'x' }, 'Load failed: {error}'],
    ['no parameters leave the text alone', 'Ch {n}', undefined, 'Ch {n}'],
    ['values are inserted literally', '{a} and {b}', { a: '$& {b}', b: '$1' }, '$& {b} and $1'],
    ['an inherited name is not a parameter', '{toString}', {}, '{toString}'],
  ] as const)('%s', (_, text, params, expected) => {
    expect(fill(text, params)).toBe(expected);
  });
});

describe('initial language', () => {
  it.each([
    ['zh-Hant-TW', 'zh'],
    ['zh-TW', 'zh'],
    ['zh-HK', 'zh'],
    ['zh', 'zh'],
    ['zh-SG', 'cn'],
    ['zh-CN', 'cn'],
    ['zh-Hans', 'cn'],
    ['zh_cn', 'cn'],
    ['pt-BR', 'en'],
    ['cn', 'en'],
    ['de-AT', 'de'],
    ['FR-ca', 'fr'],
    ['es-419', 'es'],
    ['ja-JP', 'ja'],
    ['ko_KR', 'ko'],
    ['en-GB', 'en'],
    ['', 'en'],
    [undefined, 'en'],
  ] as const)('%s → %s', (tag, locale) => {
    expect(initialLocale(tag)).toBe(locale);
  });
});

describe('page language', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    setLocale('en');
  });

  it('prefers a valid stored choice over the system language', () => {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['ja-JP']);
    expect(startLocale('fr')).toBe('fr');
    expect(startLocale('klingon')).toBe('ja');
    expect(startLocale(null)).toBe('ja');
  });

  it('switches every text and the document language at once', () => {
    setLocale('cn');
    expect(t('topbar.load')).toBe(lookup('cn', 'topbar.load'));
    expect(document.documentElement.lang).toBe('zh-Hans');
    setLocale('en');
    expect(t('topbar.load')).toBe('Load');
    expect(document.documentElement.lang).toBe('en');
  });
});
