// Small PCM WAV fixtures written by the tests themselves.
import { writeFileSync } from 'node:fs';

export interface ToneOptions {
  sampleRate?: number;
  channels?: number;
  seconds?: number;
  frequency?: number;
  amplitude?: number; // 0..1 of full scale
}

// 16-bit little-endian PCM, the same sine on every channel.
export function toneWav(options: ToneOptions = {}): Buffer {
  const { sampleRate = 48_000, channels = 2, seconds = 2, frequency = 1_000, amplitude = 0.25 } = options;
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
    const sample = Math.round(Math.sin((2 * Math.PI * frequency * i) / sampleRate) * amplitude * 32767);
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
