// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  normalize,
  readRoutingCheck,
  readSettings,
  STORAGE_KEYS,
  writeRoutingCheck,
  writeSetting,
  defaultSettings,
} from './settings';

function memoryStorage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  };
}

const detect = () => 'de' as const;

describe('reading stored settings', () => {
  it('uses the defaults when nothing is stored, asking for the language', () => {
    expect(readSettings(memoryStorage(), detect)).toEqual(defaultSettings('de'));
  });

  it.each([
    ['appTheme', 'solarized', 'theme', 'vemralight'],
    ['appTheme', 'graphite', 'theme', 'graphite'],
    ['outputTrimDb', '9', 'trimDb', 6],
    ['outputTrimDb', '-30', 'trimDb', -24],
    ['outputTrimDb', 'loud', 'trimDb', 0],
    ['outputTrimDb', '-3.5', 'trimDb', -3.5],
    ['renderMode', '4', 'renderMode', 0],
    ['renderMode', '-1', 'renderMode', 0],
    ['renderMode', '1.5', 'renderMode', 0],
    ['renderMode', '2', 'renderMode', 2],
    ['headTrackingEnabled', '0', 'headTracking', false],
    ['headTrackingEnabled', 'false', 'headTracking', true],
    ['headTrackingEnabled', '', 'headTracking', true],
    ['vemra-pro-loop-default', '1', 'loopDefault', true],
    ['vemra-pro-loop-default', 'yes', 'loopDefault', false],
    ['outputLimiterEnabled', '1', 'limiter', true],
    ['vemra-pro-tooltips', '0', 'tooltips', false],
    ['vemra-pro-tooltips', 'off', 'tooltips', true],
    ['vemra-vis-labels', '0', 'visLabels', false],
    ['vemra-vis-labels', 'x', 'visLabels', null],
    ['vemra-pro-export-general', '0', 'exportGeneral', false],
    ['vemra-pro-engine-select', 'engine2', 'engineSelect', 'engine2'],
    ['vemra-pro-engine-select', 'Engine2', 'engineSelect', 'auto'],
    ['engineKind', 'auto', 'engineKind', 'avplayer'],
    ['vemra-pro-object-renderer', 'bs2127', 'objectRenderer', 'bs2127'],
    ['vemra-pro-object-renderer', 'BS.2127', 'objectRenderer', 'seed'],
    ['vemra-pro-window-size', 'huge', 'windowSize', 'default'],
    ['speakerGlowLevel', 'strong', 'speakerGlow', 'strong'],
    ['speakerGlowLevel', 'max', 'speakerGlow', 'standard'],
    ['vemra-locale', 'ko', 'locale', 'ko'],
    ['vemra-locale', 'pt', 'locale', 'de'],
  ] as const)('%s = %j restores %s as %j', (storageKey, stored, field, expected) => {
    expect(readSettings(memoryStorage({ [storageKey]: stored }), detect)[field]).toEqual(expected);
  });

  it('survives a storage that throws', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
    };
    expect(readSettings(broken, detect).theme).toBe('vemralight');
  });
});

describe('storing settings', () => {
  it('writes the exact keys with "0"/"1" for switches and removes a cleared label default', () => {
    const s = memoryStorage({ 'vemra-vis-labels': '1' });
    writeSetting(s, 'limiter', true);
    writeSetting(s, 'tooltips', false);
    writeSetting(s, 'trimDb', -2.5);
    writeSetting(s, 'visLabels', null);
    expect(Object.fromEntries(s.map)).toEqual({
      outputLimiterEnabled: '1',
      'vemra-pro-tooltips': '0',
      outputTrimDb: '-2.5',
    });
    expect(readSettings(s, detect)).toMatchObject({ limiter: true, tooltips: false, trimDb: -2.5, visLabels: null });
  });

  it('normalises what callers ask for: trims clamp, unknown choices keep the current value', () => {
    expect(normalize('trimDb', 12, 0)).toBe(6);
    expect(normalize('trimDb', Number.NaN, -3)).toBe(0);
    expect(normalize('theme', 'neon' as never, 'graphite')).toBe('graphite');
    expect(normalize('renderMode', 7 as never, 2)).toBe(2);
    expect(normalize('renderMode', 3, 0)).toBe(3);
    expect(normalize('locale', 'xx' as never, 'fr')).toBe('fr');
    expect(normalize('senderEmail', 'a@b.example', '')).toBe('a@b.example');
  });

  it('has one storage key per setting, all distinct', () => {
    const keys = Object.values(STORAGE_KEYS);
    expect(new Set(keys).size).toBe(keys.length);
  });
});

describe('routing check per device', () => {
  it('round-trips and ignores malformed stored lists', () => {
    const s = memoryStorage({ 'routingCheck.bad': '{"a":1}', 'routingCheck.junk': 'not json' });
    writeRoutingCheck(s, 'alsa:hw0', [3, 0, 3, 1]);
    expect(s.map.get('routingCheck.alsa:hw0')).toBe('[0,1,3]');
    expect(readRoutingCheck(s, 'alsa:hw0')).toEqual([0, 1, 3]);
    expect(readRoutingCheck(s, 'bad')).toEqual([]);
    expect(readRoutingCheck(s, 'junk')).toEqual([]);
    s.setItem('routingCheck.mixed', '[1,"2",-1,40,1.5,2]');
    expect(readRoutingCheck(s, 'mixed')).toEqual([1, 2]);
  });
});
