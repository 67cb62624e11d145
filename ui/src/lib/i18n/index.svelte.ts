// The page's current language. t() reads it, so every text re-renders when it changes.
import { initialLocale, isLocale, lookup, type Locale, type Params } from './lookup';

export { LOCALES, isLocale, type Locale } from './lookup';

export const i18n = $state<{ locale: Locale }>({ locale: 'en' });

export function t(key: string, params?: Params): string {
  return lookup(i18n.locale, key, params);
}

export function setLocale(locale: Locale): void {
  i18n.locale = locale;
  if (typeof document !== 'undefined') document.documentElement.lang = htmlLang(locale);
}

// Stored choice first, else the browser's first preferred language.
export function startLocale(stored: string | null): Locale {
  if (isLocale(stored)) return stored;
  const preferred = typeof navigator !== 'undefined' ? (navigator.languages?.[0] ?? navigator.language) : undefined;
  return initialLocale(preferred);
}

export function htmlLang(locale: Locale): string {
  return { en: 'en', zh: 'zh-Hant', cn: 'zh-Hans', ja: 'ja', ko: 'ko', de: 'de', fr: 'fr', es: 'es' }[locale];
}
