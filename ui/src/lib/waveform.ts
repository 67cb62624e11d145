// Display scale and outline of the timeline waveform (800 bins of peak and RMS in 0…1).

export interface WaveformData {
  peaks: number[];
  rms: number[];
}

export const WAVEFORM_BINS = 800;
const MIN_SCALE = 0.05;
const QUIET = 0.001;

// Quiet masters would draw as a flat line at full scale; the median of the audible bins
// sets the scale so typical material fills three quarters, without clipping the loudest.
export function waveformScale(peaks: readonly number[]): number {
  let largest = 0;
  const audible: number[] = [];
  for (const p of peaks) {
    if (!Number.isFinite(p)) continue;
    if (p > largest) largest = p;
    if (p > QUIET) audible.push(p);
  }
  if (audible.length === 0) return MIN_SCALE;
  audible.sort((a, b) => a - b);
  const mid = audible.length >> 1;
  const median = audible.length % 2 ? audible[mid] : (audible[mid - 1] + audible[mid]) / 2;
  const scale = Math.min(Math.max(median / 0.75, largest * 0.5), largest);
  return Math.max(scale, MIN_SCALE);
}

const fmt = (n: number): string => String(Math.round(n * 1000) / 1000);

// Closed outline in a 100-unit-high box, (bins − 1) units wide: tops left to right,
// bottoms right to left.
export function outlinePath(values: readonly number[], scale: number): string {
  if (values.length === 0 || !(scale > 0)) return '';
  const half = values.map((v) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v) / scale) * 25 : 0));
  const parts: string[] = [];
  half.forEach((h, i) => parts.push(`${i === 0 ? 'M' : 'L'}${i},${fmt(50 - h)}`));
  for (let i = half.length - 1; i >= 0; i--) parts.push(`L${i},${fmt(50 + half[i])}`);
  return parts.join(' ') + ' Z';
}
