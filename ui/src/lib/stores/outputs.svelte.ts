// OWNER: shell helper. Output devices and the device choice, refreshed every 8000 ms.
export interface OutputDevice {
  uid: string;
  name: string;
  transport?: string; // "bluetooth" devices get the headphone symbol
  outputChannels: number | null;
  [key: string]: unknown;
}

export const outputs = $state({
  devices: [] as OutputDevice[],
  selectedUid: '', // "" = system default
  channelTestWidth: null as number | null,
});

export function selectedDevice(): OutputDevice | null {
  return outputs.devices.find((d) => d.uid === outputs.selectedUid) ?? null;
}
