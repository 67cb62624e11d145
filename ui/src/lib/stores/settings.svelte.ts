// OWNER: shell helper. The persisted settings as one reactive record; setSetting validates,
// stores under the exact local-storage key and updates every reader at once.
import { startLocale } from '../i18n/index.svelte';
import {
  isStored,
  normalize,
  readRoutingCheck,
  readSettings,
  writeRoutingCheck,
  writeSetting,
  type Settings,
  type WritableStorage,
} from '../settings';

export type { Settings } from '../settings';

function pageStorage(): WritableStorage {
  try {
    if (typeof localStorage !== 'undefined') return localStorage;
  } catch {
    // storage disabled: fall through to a session-only map
  }
  const memory = new Map<string, string>();
  return {
    getItem: (k) => memory.get(k) ?? null,
    setItem: (k, v) => void memory.set(k, v),
    removeItem: (k) => void memory.delete(k),
  };
}

const storage = pageStorage();

export const settings = $state<Settings>(readSettings(storage, startLocale));

export function setSetting<K extends keyof Settings>(key: K, value: Settings[K]): void {
  const next = normalize(key, value, settings[key]);
  settings[key] = next;
  writeSetting(storage, key, next);
}

// Whether the user ever stored a valid value (start-up selects a stored engine only).
export function hasStoredSetting(key: keyof Settings): boolean {
  return isStored(storage, key);
}

export function routingCheckFor(uid: string): number[] {
  return readRoutingCheck(storage, uid);
}

export function setRoutingCheck(uid: string, channels: readonly number[]): void {
  writeRoutingCheck(storage, uid, channels);
}

// Reads and writes of values that are not settings but live in the same storage (file tempo, …).
export const pageStore = storage;
