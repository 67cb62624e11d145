// Small PCM WAV fixtures written by the tests themselves.
import { writeFileSync } from 'node:fs';

export interface ToneOptions {
  sampleRate?: number;
  channels?: number;
  seconds?: number;
  frequency?: number;
  amplitude?: number; // 0..1 of full scale
  fadeInSeconds?: number; // an abrupt start overshoots true-peak readings
}

// 16-bit little-endian PCM, the same sine on every channel.
export function toneWav(options: ToneOptions = {}): Buffer {
  const { sampleRate = 48_000, channels = 2, seconds = 2, frequency = 1_000, amplitude = 0.25, fadeInSeconds = 0 } = options;
  const fadeFrames = Math.round(fadeInSeconds * sampleRate);
  const frames = Math.round(sampleRate * seconds);
  const dataBytes = frames * channels * 2;
  const buf = Buffer.alloc(44 + dataBytes);
  buf.write('RIFF', 0, 'ascii');
  buf.writeUInt32LE(36 + dataBytes, 4);
  buf.write('WAVE', 8, 'ascii');
  buf.write('fmt ', 12, 'ascii');
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(channels, 22);
  buf.writeUInt32LE(sampleRate, 24);
  buf.writeUInt32LE(sampleRate * channels * 2, 28);
  buf.writeUInt16LE(channels * 2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36, 'ascii');
  buf.writeUInt32LE(dataBytes, 40);
  let offset = 44;
  for (let i = 0; i < frames; i++) {
    const gain = fadeFrames > 0 ? Math.min(1, i / fadeFrames) : 1;
    const sample = Math.round(Math.sin((2 * Math.PI * frequency * i) / sampleRate) * amplitude * gain * 32767);
    for (let c = 0; c < channels; c++) {
      buf.writeInt16LE(sample, offset);
      offset += 2;
    }
  }
  return buf;
}

export function writeToneWav(path: string, options: ToneOptions = {}): string {
  writeFileSync(path, toneWav(options));
  return path;
}

export interface NoiseOptions {
  sampleRate?: number;
  channels?: number;
  seconds?: number; // programme length, after the leading silence
  leadingSilence?: number; // seconds of digital silence before it
  seed?: number;
}

// 16-bit PCM band-limited noise: unlike a tone it correlates with itself at one lag only,
// so an aligner has exactly one right answer. The same seed gives the same programme.
export function writeNoiseWav(path: string, options: NoiseOptions = {}): string {
  const { sampleRate = 48_000, channels = 2, seconds = 4, leadingSilence = 0, seed = 1 } = options;
  const lead = Math.round(sampleRate * leadingSilence);
  const frames = lead + Math.round(sampleRate * seconds);
  const buf = Buffer.alloc(44 + frames * channels * 2);
  buf.write('RIFF', 0, 'ascii');
  buf.writeUInt32LE(buf.length - 8, 4);
  buf.write('WAVEfmt ', 8, 'ascii');
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(channels, 22);
  buf.writeUInt32LE(sampleRate, 24);
  buf.writeUInt32LE(sampleRate * channels * 2, 28);
  buf.writeUInt16LE(channels * 2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36, 'ascii');
  buf.writeUInt32LE(frames * channels * 2, 40);
  let state = seed >>> 0 || 1;
  let smooth = 0;
  for (let i = lead; i < frames; i++) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    smooth = 0.7 * smooth + 0.3 * (state / 0xffffffff - 0.5);
    const sample = Math.round(Math.max(-1, Math.min(1, smooth * 1.6)) * 32767 * 0.5);
    for (let c = 0; c < channels; c++) buf.writeInt16LE(sample, 44 + (i * channels + c) * 2);
  }
  writeFileSync(path, buf);
  return path;
}
