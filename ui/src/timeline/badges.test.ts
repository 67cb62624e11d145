import { describe, expect, it } from 'vitest';
import { engineBadge, formatBadge, fpsBadge, offGrid, outputHint } from './badges';
import type { ProbeInfo } from '../lib/stores/player.svelte';
import type { FrameRateReply } from '../lib/timecode';

const probe = (p: Partial<ProbeInfo>): ProbeInfo => ({
  formatId: 'lpcm',
  channels: 12,
  sampleRate: 48000,
  bitsPerChannel: 32,
  isFloat: true,
  ...p,
});
const fr = (p: Partial<FrameRateReply>): FrameRateReply => ({
  kind: 'unreadable',
  fps: null,
  source: null,
  why: 'noMasterAlongside',
  admStartSeconds: null,
  ...p,
});

describe('format badge', () => {
  it.each([
    [probe({}), { deviceSr: 48000, matched: true }, '48 kHz · 32-bit float', 'verified'],
    [probe({ sampleRate: 44100, bitsPerChannel: 24, isFloat: false }), { deviceSr: 48000, matched: false }, '44.1 kHz · 24-bit', 'warn'],
    [probe({ bitsPerChannel: 0 }), { deviceSr: null, matched: true }, '48 kHz', 'neutral'],
    [probe({ bitsPerChannel: null }), null, '48 kHz', 'neutral'],
  ])('%#', (p, sr, text, tone) => {
    const b = formatBadge(p, sr)!;
    expect([b.text, b.tone]).toEqual([text, tone]);
  });

  it('names the device rate in the warning', () => {
    expect(formatBadge(probe({ sampleRate: 44100 }), { deviceSr: 48000, matched: false })!.tipParams).toEqual({ khz: '48' });
  });
});

describe('fps badge', () => {
  it.each([
    [fr({ kind: 'notApplicable', why: null }), null, null],
    [fr({ kind: 'measured', fps: 24, why: null }), '24 fps', 'timeline.fps.okTip'],
    [fr({ kind: 'measured', fps: 23.976023976023978, why: null }), '23.976 fps', 'timeline.fps.wrongTip'],
    [fr({ admStartSeconds: 3600 + 1 / 50 }), '≠ 24 fps', 'timeline.fps.notAlignedTip'],
    [fr({ admStartSeconds: 3600 + 5 / 24 }), '— fps', 'timeline.fps.noMasterTip'],
    [fr({ why: 'masterDoesNotMatch' }), '— fps', 'timeline.fps.mismatchTip'],
    [fr({ why: 'masterHasNoFps' }), '— fps', 'timeline.fps.noFpsTip'],
    [fr({ why: 'dolbyUnspecified' }), '— fps', 'timeline.fps.unspecifiedTip'],
  ])('%#', (reply, text, tip) => {
    const b = fpsBadge(reply);
    expect(b ? [b.text, b.tipKey] : null).toEqual(text ? [text, tip] : null);
  });

  it('treats 24 fps as verified and 23.976 as a warning', () => {
    expect(fpsBadge(fr({ kind: 'measured', fps: 24 }))!.tone).toBe('verified');
    expect(fpsBadge(fr({ kind: 'measured', fps: 23.976 }))!.tone).toBe('warn');
    expect(offGrid(1 / 24 + 1e-7)).toBe(false);
  });
});

describe('engine badge', () => {
  it.each([
    [probe({ admObjectCount: 9, admDynamic: true }), 'engine2', 0, 'ADM · 9 objects · dynamic'],
    [probe({ admObjectCount: 9, admDynamic: true, admRenderer: 'seed' }), 'engine2', 0, 'ADM · 9 objects · dynamic'],
    [probe({ admObjectCount: 2, admRenderer: 'bs2127' }), 'engine2', 1, 'ADM · 2 objects · BS.2127 · spatial'],
    [probe({ admObjectCount: 2, admRenderer: 'bs2127' }), 'avplayer', 0, 'ADM · 2 objects'],
    [probe({ hasChnaChunk: true }), 'engine2', 2, 'ADM · bed only · binaural'],
    [probe({ channels: 16 }), 'engine2', 0, 'ADM · bed only'],
    [probe({}), 'engine2', 3, 'Engine v2 · 12ch · downmix'],
    [probe({ channels: 2 }), 'avplayer', 1, 'FFmpeg · 2ch'],
    [probe({ formatId: '.mp3', channels: 2 }), 'avplayer', 0, 'MP3 · 2ch'],
    [probe({ formatId: ' . ', channels: 6 }), 'avplayer', 0, 'Unknown · 6ch'],
  ] as const)('%#', (p, engine, mode, text) => {
    expect(engineBadge(p, engine, mode).text).toBe(text);
  });
});

describe('output hint', () => {
  it.each([
    ['binaural into a 12-channel device', 'engine2', 12, 12, 2, { kind: 'renderTo2', deviceChannels: 12 }],
    ['multichannel into stereo', 'engine2', 12, 2, 0, { kind: 'firstTwoOnly', fileChannels: 12 }],
    ['multichannel into 12', 'engine2', 12, 12, 0, null],
    ['stereo file', 'engine2', 2, 2, 0, null],
    ['legacy engine', 'avplayer', 12, 2, 0, null],
    ['unknown device', 'engine2', 12, null, 0, null],
    ['mono device', 'engine2', 12, 1, 0, null],
  ] as const)('%s', (_n, engine, file, dev, mode, hint) => {
    expect(outputHint(engine, file, dev, mode)).toEqual(hint);
  });
});
