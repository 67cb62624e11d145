// Audio fixtures the transport e2e test writes for itself.
import { copyFileSync, existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { writeToneWav } from '../support/wav';

const MASK_714 = 0x2d63f; // FL FR FC LFE BL BR SL SR TFL TFR TBL TBR
const FLOAT_GUID = Buffer.from('0300000000001000800000aa00389b71', 'hex');

// 32-bit float WAVE_FORMAT_EXTENSIBLE; each channel a different tone with a slow swell so the
// waveform has a shape.
export function writeFloatWav(path: string, channels: number, seconds: number, sampleRate = 48_000, mask = MASK_714): string {
  const frames = Math.round(seconds * sampleRate);
  const dataBytes = frames * channels * 4;
  const header = Buffer.alloc(68);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(60 + dataBytes, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(40, 16);
  header.writeUInt16LE(0xfffe, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * channels * 4, 28);
  header.writeUInt16LE(channels * 4, 32);
  header.writeUInt16LE(32, 34);
  header.writeUInt16LE(22, 36);
  header.writeUInt16LE(32, 38);
  header.writeUInt32LE(mask, 40);
  FLOAT_GUID.copy(header, 44);
  header.write('data', 60, 'ascii');
  header.writeUInt32LE(dataBytes, 64);
  const samples = new Float32Array(frames * channels);
  for (let i = 0; i < frames; i++) {
    const swell = 0.15 + 0.35 * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (sampleRate * 4)));
    for (let c = 0; c < channels; c++) {
      samples[i * channels + c] = swell * Math.sin((2 * Math.PI * (220 + 55 * c) * i) / sampleRate);
    }
  }
  writeFileSync(path, Buffer.concat([header, Buffer.from(samples.buffer)]));
  return path;
}

export const SET_51 = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'] as const;

export interface Fixtures {
  master12: string;
  adm: string | null;
  set51: string[];
  unsuffixed: string[];
  wav441: string;
  seven: string[];
  markup: string;
}

const ADM_BWF = '/work/shared/testdata/ebu-adm-renderer/bwf/test_bwf.wav';

export function writeFixtures(dir: string): Fixtures {
  const master12 = writeFloatWav(join(dir, 'master_714.wav'), 12, 30);
  let adm: string | null = null;
  if (existsSync(ADM_BWF)) {
    adm = join(dir, 'adm_master.wav');
    copyFileSync(ADM_BWF, adm);
  }
  const set51 = SET_51.map((ch, i) =>
    writeToneWav(join(dir, `mix_${ch}.wav`), { channels: 1, seconds: 6, frequency: 200 + 100 * i }),
  );
  const unsuffixed = [1, 2, 3, 4, 5, 6].map((n) =>
    writeToneWav(join(dir, `stem take ${n}.wav`), { channels: 1, seconds: 4, frequency: 150 * n }),
  );
  const wav441 = writeToneWav(join(dir, 'cd_master.wav'), { sampleRate: 44_100, channels: 2, seconds: 5 });
  const seven = [1, 2, 3, 4, 5, 6, 7].map((n) => writeToneWav(join(dir, `seven_${n}.wav`), { seconds: 1 }));
  const markup = writeToneWav(join(dir, '<img src=x onerror=alert(1)>.wav'), { seconds: 3 });
  return { master12, adm, set51, unsuffixed, wav441, seven, markup };
}
