// Pure dictionary lookup: current language, then English, then the key itself.
import { en } from './en';
import { zh } from './zh';
import { cn } from './cn';
import { ja } from './ja';
import { ko } from './ko';
import { de } from './de';
import { fr } from './fr';
import { es } from './es';

export const LOCALES = ['en', 'zh', 'cn', 'ja', 'ko', 'de', 'fr', 'es'] as const;
export type Locale = (typeof LOCALES)[number];
export type Dictionary = Readonly<Record<string, string>>;
export type Params = Readonly<Record<string, string | number>>;

export const DICTIONARIES: Readonly<Record<Locale, Dictionary>> = { en, zh, cn, ja, ko, de, fr, es };

export function isLocale(value: unknown): value is Locale {
  return typeof value === 'string' && (LOCALES as readonly string[]).includes(value);
}

export function fill(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

// Own entries only: a key such as "constructor" must not resolve to an Object.prototype member.
function entry(dictionary: Dictionary, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(dictionary, key) ? dictionary[key] : undefined;
}

export function lookupIn(
  dictionaries: Readonly<Record<Locale, Dictionary>>,
  locale: Locale,
  key: string,
  params?: Params,
): string {
  const text = entry(dictionaries[locale], key) ?? entry(dictionaries.en, key) ?? key;
  return fill(text, params);
}

export function lookup(locale: Locale, key: string, params?: Params): string {
  return lookupIn(DICTIONARIES, locale, key, params);
}

// The system's first preferred language mapped onto the eight interface languages.
export function initialLocale(preferred: string | undefined): Locale {
  const tag = (preferred ?? '').toLowerCase();
  if (tag.startsWith('zh')) return /cn|hans|sg/.test(tag) ? 'cn' : 'zh';
  const primary = tag.split(/[-_]/)[0];
  return isLocale(primary) && primary !== 'zh' && primary !== 'cn' ? primary : 'en';
}
