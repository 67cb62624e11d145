// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { deviceLabel, keptSelection, parseDeviceList, sameDevices } from './outputDevices';

describe('device list', () => {
  it('parses the native text, drops entries without a uid and sorts by uid', () => {
    const text = JSON.stringify([
      { uid: 'pw:sink-b', name: 'Desk <b>Monitors</b>', transport: 'usb', outputChannels: 12 },
      { name: 'no uid' },
      42,
      { uid: 'pw:sink-a', name: '', transport: 'bluetooth', outputChannels: 1 },
    ]);
    const list = parseDeviceList(text);
    expect(list.map((d) => [d.uid, d.name, d.outputChannels])).toEqual([
      ['pw:sink-a', 'pw:sink-a', null],
      ['pw:sink-b', 'Desk <b>Monitors</b>', 12],
    ]);
    expect(deviceLabel(list[0])).toBe('🎧 pw:sink-a');
    expect(parseDeviceList('not json')).toEqual([]);
    expect(parseDeviceList({ uid: 'x' })).toEqual([]);
  });

  it('tells unchanged lists apart and falls back when the chosen device has gone', () => {
    const a = parseDeviceList([{ uid: 'x', name: 'X', outputChannels: 2 }]);
    const b = parseDeviceList([{ uid: 'x', name: 'X', outputChannels: 2 }]);
    const c = parseDeviceList([{ uid: 'x', name: 'X', outputChannels: 8 }]);
    expect(sameDevices(a, b)).toBe(true);
    expect(sameDevices(a, c)).toBe(false);
    expect(keptSelection('x', a)).toBe('x');
    expect(keptSelection('gone', a)).toBe('');
    expect(keptSelection('', a)).toBe('');
  });
});
