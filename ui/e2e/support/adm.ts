// ADM masters for the tests: a PCM WAV with `chna` and `axml` chunks whose objects follow
// the given Cartesian blocks (x right, y front, z up).
import { writeFileSync } from 'node:fs';

export interface AdmBlock {
  rtime: number; // seconds
  duration: number;
  position: [number, number, number];
}

export interface AdmObject {
  name: string;
  blocks: AdmBlock[];
}

const hex4 = (n: number) => n.toString(16).padStart(4, '0');
const clock = (s: number) => {
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s - h * 3600 - m * 60;
  return `${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}:${sec.toFixed(5).padStart(8, '0')}`;
};
const escapeXml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');

export function admXml(objects: AdmObject[]): { axml: string; chna: Buffer } {
  let x = '<?xml version="1.0" encoding="UTF-8"?>\n<ebuCoreMain><coreMetadata><format><audioFormatExtended>\n';
  x += '<audioProgramme audioProgrammeID="APR_1001" audioProgrammeName="Main" start="00:00:00.00000"/>\n';
  const records: Buffer[] = [];
  objects.forEach((object, i) => {
    const n = hex4(0x1001 + i);
    const ac = `AC_0003${n}`;
    const as = `AS_0003${n}`;
    const at = `AT_0003${n}_01`;
    const ap = `AP_0003${n}`;
    const uid = `ATU_${(i + 1).toString(16).padStart(8, '0')}`;
    x += `<audioObject audioObjectID="AO_${n}" audioObjectName="${escapeXml(object.name)}"><audioPackFormatIDRef>${ap}</audioPackFormatIDRef><audioTrackUIDRef>${uid}</audioTrackUIDRef></audioObject>\n`;
    x += `<audioPackFormat audioPackFormatID="${ap}" audioPackFormatName="Object ${i + 1}" typeDefinition="Objects"><audioChannelFormatIDRef>${ac}</audioChannelFormatIDRef></audioPackFormat>\n`;
    x += `<audioChannelFormat audioChannelFormatID="${ac}" audioChannelFormatName="Object ${i + 1}" typeDefinition="Objects">`;
    object.blocks.forEach((b, k) => {
      const [px, py, pz] = b.position;
      x +=
        `<audioBlockFormat audioBlockFormatID="AB_0003${n}_${String(k + 1).padStart(8, '0')}" rtime="${clock(b.rtime)}" duration="${clock(b.duration)}">` +
        `<cartesian>1</cartesian><position coordinate="X">${px}</position><position coordinate="Y">${py}</position><position coordinate="Z">${pz}</position></audioBlockFormat>`;
    });
    x += '</audioChannelFormat>\n';
    x += `<audioStreamFormat audioStreamFormatID="${as}"><audioChannelFormatIDRef>${ac}</audioChannelFormatIDRef><audioTrackFormatIDRef>${at}</audioTrackFormatIDRef></audioStreamFormat>\n`;
    x += `<audioTrackFormat audioTrackFormatID="${at}"><audioStreamFormatIDRef>${as}</audioStreamFormatIDRef></audioTrackFormat>\n`;
    const record = Buffer.alloc(40);
    record.writeUInt16LE(i + 1, 0);
    record.write(uid, 2, 12, 'ascii');
    record.write(at, 14, 14, 'ascii');
    record.write(ap, 28, 11, 'ascii');
    records.push(record);
  });
  x += '</audioFormatExtended></format></coreMetadata></ebuCoreMain>\n';
  const head = Buffer.alloc(4);
  head.writeUInt16LE(objects.length, 0);
  head.writeUInt16LE(objects.length, 2);
  return { axml: x, chna: Buffer.concat([head, ...records]) };
}

function chunk(id: string, body: Buffer): Buffer {
  const header = Buffer.alloc(8);
  header.write(id, 0, 4, 'ascii');
  header.writeUInt32LE(body.length, 4);
  return Buffer.concat([header, body, Buffer.alloc(body.length % 2)]);
}

// 16-bit PCM, one channel per object, a quiet tone on each so the file is not silent.
export function writeAdmWav(path: string, objects: AdmObject[], seconds: number, sampleRate = 48_000): string {
  const channels = objects.length;
  const frames = Math.round(seconds * sampleRate);
  const data = Buffer.alloc(frames * channels * 2);
  for (let i = 0; i < frames; i++) {
    const sample = Math.round(Math.sin((2 * Math.PI * 330 * i) / sampleRate) * 0.05 * 32767);
    for (let c = 0; c < channels; c++) data.writeInt16LE(sample, (i * channels + c) * 2);
  }
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(1, 0);
  fmt.writeUInt16LE(channels, 2);
  fmt.writeUInt32LE(sampleRate, 4);
  fmt.writeUInt32LE(sampleRate * channels * 2, 8);
  fmt.writeUInt16LE(channels * 2, 12);
  fmt.writeUInt16LE(16, 14);
  const { axml, chna } = admXml(objects);
  const body = Buffer.concat([
    Buffer.from('WAVE', 'ascii'),
    chunk('fmt ', fmt),
    chunk('data', data),
    chunk('chna', chna),
    chunk('axml', Buffer.from(axml, 'utf8')),
  ]);
  const riff = Buffer.alloc(8);
  riff.write('RIFF', 0, 4, 'ascii');
  riff.writeUInt32LE(body.length, 4);
  writeFileSync(path, Buffer.concat([riff, body]));
  return path;
}

// One object moving from hard left to hard right along the front wall.
export function sweepObject(seconds: number): AdmObject {
  return {
    name: 'Sweep',
    blocks: [
      { rtime: 0, duration: 0.25, position: [-1, 1, 0] },
      { rtime: 0.25, duration: seconds - 0.5, position: [1, 1, 0] },
    ],
  };
}

// `count` objects circling the room at different heights, one block per second.
export function circlingObjects(count: number, seconds: number): AdmObject[] {
  return Array.from({ length: count }, (_, j) => ({
    name: `Obj ${j + 1}`,
    blocks: Array.from({ length: Math.ceil(seconds) + 1 }, (_, k) => {
      const angle = (2 * Math.PI * (j / count)) + k * 0.8;
      return {
        rtime: k,
        duration: 1,
        position: [Math.sin(angle) * 0.9, Math.cos(angle) * 0.9, (j % 5) / 5] as [number, number, number],
      };
    }),
  }));
}
