// Fetches the waveform without ever holding up input: the answer lands when it lands, and a
// newer request (or a closed file) discards an older answer.
import { invoke } from './ipc';
import { player } from './stores/player.svelte';
import { WAVEFORM_BINS, type WaveformData } from './waveform';

let generation = 0;

export function loadWaveform(path: string): void {
  const mine = ++generation;
  player.waveform = null;
  player.waveformLoading = true;
  invoke<WaveformData>('player_waveform', { path, numBins: WAVEFORM_BINS })
    .then((w) => {
      if (mine !== generation || player.path !== path) return;
      player.waveform = { peaks: w.peaks ?? [], rms: w.rms ?? [] };
    })
    .catch((e) => console.warn('[waveform] failed', e))
    .finally(() => {
      if (mine === generation) player.waveformLoading = false;
    });
}

export function clearWaveform(): void {
  generation++;
  player.waveform = null;
  player.waveformLoading = false;
}
