// OWNER: shell helper. Output devices and the device choice, refreshed every 8000 ms.
import { invoke } from '../ipc';
import { keptSelection, parseDeviceList, sameDevices } from '../outputDevices';
import { setSetting, settings } from './settings.svelte';

export interface OutputDevice {
  uid: string;
  name: string;
  transport?: string; // "bluetooth" devices get the headphone symbol
  outputChannels: number | null;
  [key: string]: unknown;
}

export const outputs = $state({
  devices: [] as OutputDevice[],
  selectedUid: settings.outputDeviceUid, // "" = system default
  channelTestWidth: null as number | null,
  pickerFocused: false, // the list is not replaced under an open drop-down
});

export function selectedDevice(): OutputDevice | null {
  return outputs.devices.find((d) => d.uid === outputs.selectedUid) ?? null;
}

// Reads the list; true when the selected device disappeared and the selection fell back.
export async function refreshOutputs(): Promise<boolean> {
  if (outputs.pickerFocused) return false;
  let devices: OutputDevice[];
  try {
    devices = parseDeviceList(await invoke<unknown>('player_list_output_devices_with_channels'));
  } catch (e) {
    console.warn('[outputs] device list failed', e);
    return false;
  }
  if (outputs.pickerFocused) return false;
  if (!sameDevices(outputs.devices, devices)) outputs.devices = devices;
  const kept = keptSelection(outputs.selectedUid, devices);
  if (kept !== outputs.selectedUid) {
    console.info('[outputs] output device disappeared, falling back to system default');
    outputs.selectedUid = kept;
    setSetting('outputDeviceUid', kept);
    return true;
  }
  return false;
}

// Stores the choice and moves the output; the caller re-reads what depends on the device.
export async function chooseOutputDevice(uid: string): Promise<void> {
  outputs.selectedUid = uid;
  setSetting('outputDeviceUid', uid);
  try {
    await invoke('player_set_output_device', { uid: uid === '' ? null : uid });
  } catch (e) {
    console.warn('[outputs] set output device failed', e);
  }
}
