// Persisted settings: their local-storage keys, defaults and validation. Every stored value is a
// string; one that fails validation is ignored and the default used. No DOM here.
import { isLocale, type Locale } from './i18n/lookup';

export const THEMES = [
  { value: 'vemralight', label: 'VEMRA Light' },
  { value: 'vemradark', label: 'VEMRA Dark' },
  { value: 'light', label: 'Daylight' },
  { value: 'dark', label: 'Midnight' },
  { value: 'spotify', label: 'Spotify Green' },
  { value: 'ableton', label: 'Ableton Grey' },
  { value: 'graphite', label: 'Graphite Teal' },
  { value: 'apple', label: 'Apple Classic' },
] as const;
export type Theme = (typeof THEMES)[number]['value'];

export const WINDOW_SIZES = ['default', 'large'] as const;
export type WindowSize = (typeof WINDOW_SIZES)[number];
export const SPEAKER_GLOWS = ['off', 'subtle', 'standard', 'strong'] as const;
export type SpeakerGlow = (typeof SPEAKER_GLOWS)[number];
export const ENGINE_SELECTS = ['auto', 'avplayer', 'engine2'] as const;
export type EngineSelect = (typeof ENGINE_SELECTS)[number];
export const ENGINE_KINDS = ['avplayer', 'engine2'] as const;
export type StoredEngineKind = (typeof ENGINE_KINDS)[number];
// The calculators of ADM object gains, by the engine's method keys.
export const OBJECT_RENDERERS = ['seed', 'bs2127'] as const;
export type ObjectRenderer = (typeof OBJECT_RENDERERS)[number];
export type RenderMode = 0 | 1 | 2 | 3;

export const TRIM_MIN_DB = -24;
export const TRIM_MAX_DB = 6;

export interface Settings {
  theme: Theme;
  locale: Locale;
  windowSize: WindowSize;
  speakerGlow: SpeakerGlow;
  renderMode: RenderMode;
  headTracking: boolean;
  loopDefault: boolean;
  engineSelect: EngineSelect;
  engineKind: StoredEngineKind;
  objectRenderer: ObjectRenderer;
  outputDeviceUid: string;
  trimDb: number;
  limiter: boolean;
  tooltips: boolean;
  visLabels: boolean | null;
  exportGeneral: boolean;
  senderEmail: string;
  recipientDefault: string;
  shareEndpoint: string; // "" = the built-in endpoint
}

export const STORAGE_KEYS: Readonly<Record<keyof Settings, string>> = {
  theme: 'appTheme',
  locale: 'vemra-locale',
  windowSize: 'vemra-pro-window-size',
  speakerGlow: 'speakerGlowLevel',
  renderMode: 'renderMode',
  headTracking: 'headTrackingEnabled',
  loopDefault: 'vemra-pro-loop-default',
  engineSelect: 'vemra-pro-engine-select',
  engineKind: 'engineKind',
  objectRenderer: 'vemra-pro-object-renderer',
  outputDeviceUid: 'outputDeviceUid',
  trimDb: 'outputTrimDb',
  limiter: 'outputLimiterEnabled',
  tooltips: 'vemra-pro-tooltips',
  visLabels: 'vemra-vis-labels',
  exportGeneral: 'vemra-pro-export-general',
  senderEmail: 'vemra-pro-sender-email',
  recipientDefault: 'vemra-pro-recipient-default',
  shareEndpoint: 'vemra-pro-share-endpoint',
};

export const ROUTING_CHECK_PREFIX = 'routingCheck.';

function oneOf<T extends string>(values: readonly T[]) {
  return (text: string | null): T | undefined =>
    text !== null && (values as readonly string[]).includes(text) ? (text as T) : undefined;
}
function flag(text: string | null): boolean | undefined {
  return text === '1' ? true : text === '0' ? false : undefined;
}
function anyText(text: string | null): string | undefined {
  return text ?? undefined;
}

export function clampTrim(db: number): number {
  if (!Number.isFinite(db)) return 0;
  return Math.min(TRIM_MAX_DB, Math.max(TRIM_MIN_DB, db));
}

export function parseTrim(text: string | null): number | undefined {
  if (text === null) return undefined;
  const trimmed = text.trim();
  const value = trimmed === '' ? NaN : Number(trimmed);
  return Number.isFinite(value) ? clampTrim(value) : 0;
}

export function parseRenderMode(text: string | null): RenderMode | undefined {
  if (text === null || !/^\s*[0-9]+\s*$/.test(text)) return undefined;
  const value = Number(text);
  return value >= 0 && value <= 3 ? (value as RenderMode) : undefined;
}

type Parsers = { [K in keyof Settings]: (text: string | null) => Settings[K] | undefined };

// Each parser answers undefined for "not stored or not valid": the default then applies.
const PARSERS: Omit<Parsers, 'locale'> = {
  theme: oneOf(THEMES.map((t) => t.value)),
  windowSize: oneOf(WINDOW_SIZES),
  speakerGlow: oneOf(SPEAKER_GLOWS),
  renderMode: parseRenderMode,
  headTracking: (text) => text !== '0', // on unless explicitly "0"
  loopDefault: flag,
  engineSelect: oneOf(ENGINE_SELECTS),
  engineKind: oneOf(ENGINE_KINDS),
  objectRenderer: oneOf(OBJECT_RENDERERS),
  outputDeviceUid: anyText,
  trimDb: parseTrim,
  limiter: flag,
  tooltips: flag,
  visLabels: flag,
  exportGeneral: flag,
  senderEmail: anyText,
  recipientDefault: anyText,
  shareEndpoint: anyText,
};

export function defaultSettings(locale: Locale): Settings {
  return {
    theme: 'vemralight',
    locale,
    windowSize: 'default',
    speakerGlow: 'standard',
    renderMode: 0,
    headTracking: true,
    loopDefault: false,
    engineSelect: 'auto',
    engineKind: 'avplayer',
    objectRenderer: 'seed',
    outputDeviceUid: '',
    trimDb: 0,
    limiter: false,
    tooltips: true,
    visLabels: null,
    exportGeneral: true,
    senderEmail: '',
    recipientDefault: '',
    shareEndpoint: '',
  };
}

export type ReadableStorage = Pick<Storage, 'getItem'>;
export type WritableStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function safeGet(storage: ReadableStorage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

// `detectLocale` is asked only when no valid language is stored.
export function readSettings(storage: ReadableStorage, detectLocale: (stored: string | null) => Locale): Settings {
  const storedLocale = safeGet(storage, STORAGE_KEYS.locale);
  const result = defaultSettings(isLocale(storedLocale) ? storedLocale : detectLocale(storedLocale));
  const target = result as unknown as Record<string, unknown>;
  for (const key of Object.keys(PARSERS) as (keyof typeof PARSERS)[]) {
    const parsed = PARSERS[key](safeGet(storage, STORAGE_KEYS[key]));
    if (parsed !== undefined) target[key] = parsed;
  }
  return result;
}

export function isStored(storage: ReadableStorage, key: keyof Settings): boolean {
  const text = safeGet(storage, STORAGE_KEYS[key]);
  if (key === 'locale') return isLocale(text);
  return PARSERS[key](text) !== undefined && text !== null;
}

// The value a caller asked for, made valid: out-of-range numbers clamp, unknown choices keep `current`.
export function normalize<K extends keyof Settings>(key: K, value: Settings[K], current: Settings[K]): Settings[K] {
  switch (key) {
    case 'trimDb':
      return clampTrim(value as number) as Settings[K];
    case 'renderMode':
      return (parseRenderMode(String(value)) ?? current) as Settings[K];
    case 'locale':
      return (isLocale(value) ? value : current) as Settings[K];
    case 'visLabels':
      return (value === null || typeof value === 'boolean' ? value : current) as Settings[K];
    default: {
      const parsed = PARSERS[key as keyof typeof PARSERS](serialize(key, value));
      return (parsed === undefined ? current : parsed) as Settings[K];
    }
  }
}

// The stored text of a value; null means "remove the key".
export function serialize<K extends keyof Settings>(_key: K, value: Settings[K]): string | null {
  if (value === null) return null;
  if (typeof value === 'boolean') return value ? '1' : '0';
  return String(value);
}

export function writeSetting<K extends keyof Settings>(storage: WritableStorage, key: K, value: Settings[K]): void {
  const text = serialize(key, value);
  try {
    if (text === null) storage.removeItem(STORAGE_KEYS[key]);
    else storage.setItem(STORAGE_KEYS[key], text);
  } catch (e) {
    console.warn('[settings] could not store', STORAGE_KEYS[key], e);
  }
}

// Output channels confirmed as heard, per device. Anything malformed reads as "none yet".
export function readRoutingCheck(storage: ReadableStorage, uid: string): number[] {
  const text = safeGet(storage, ROUTING_CHECK_PREFIX + uid);
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    const channels = parsed.filter((n): n is number => Number.isInteger(n) && n >= 0 && n < 32);
    return [...new Set(channels)].sort((a, b) => a - b);
  } catch {
    return [];
  }
}

export function writeRoutingCheck(storage: WritableStorage, uid: string, channels: readonly number[]): void {
  const sorted = [...new Set(channels)].sort((a, b) => a - b);
  try {
    storage.setItem(ROUTING_CHECK_PREFIX + uid, JSON.stringify(sorted));
  } catch (e) {
    console.warn('[settings] could not store the routing check', e);
  }
}
