// Pure rules of the output device list: parse the native text, sort by uid, tell whether a new
// list differs, and whether the chosen device is still there.
import type { OutputDevice } from './stores/outputs.svelte';

export function parseDeviceList(reply: unknown): OutputDevice[] {
  let value: unknown = reply;
  if (typeof reply === 'string') {
    try {
      value = JSON.parse(reply);
    } catch {
      return [];
    }
  }
  if (!Array.isArray(value)) return [];
  const devices: OutputDevice[] = [];
  for (const item of value) {
    if (typeof item !== 'object' || item === null) continue;
    const entry = item as Record<string, unknown>;
    if (typeof entry.uid !== 'string' || entry.uid === '') continue;
    const channels = entry.outputChannels;
    devices.push({
      ...entry,
      uid: entry.uid,
      name: typeof entry.name === 'string' && entry.name !== '' ? entry.name : entry.uid,
      transport: typeof entry.transport === 'string' ? entry.transport : undefined,
      outputChannels: typeof channels === 'number' && Number.isInteger(channels) && channels >= 2 ? channels : null,
    });
  }
  return devices.sort((a, b) => (a.uid < b.uid ? -1 : a.uid > b.uid ? 1 : 0));
}

export function sameDevices(a: readonly OutputDevice[], b: readonly OutputDevice[]): boolean {
  return a.length === b.length && a.every((d, i) => JSON.stringify(d) === JSON.stringify(b[i]));
}

// The uid to keep selected after a refresh: "" (system default) when the chosen one has gone.
export function keptSelection(selectedUid: string, devices: readonly OutputDevice[]): string {
  if (selectedUid === '') return '';
  return devices.some((d) => d.uid === selectedUid) ? selectedUid : '';
}

export function deviceLabel(device: OutputDevice): string {
  return device.transport === 'bluetooth' ? `🎧 ${device.name}` : device.name;
}
