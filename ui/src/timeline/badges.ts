// Texts, tones and tooltip keys of the timeline's format and fps badges, the engine badge
// and the output hint. Pure: the components pass in t() results where texts are translated.
import { formatFps, type FrameRateReply } from '../lib/timecode';
import type { EngineKind, ProbeInfo } from '../lib/stores/player.svelte';

export type Tone = 'neutral' | 'verified' | 'warn';
export interface SampleRateStatus {
  deviceSr: number | null;
  matched: boolean;
}
export interface Badge {
  text: string;
  tone: Tone;
  tipKey: string | null;
  tipParams?: Record<string, string | number>;
}

export const REQUIRED_FPS = 24;
export const RENDER_MODE_NAMES = ['Multichannel', 'Spatial Audio', 'Binaural', 'Stereo Downmix'] as const;
// The standard object renderer's name, the same in every language.
export const BS2127_LABEL = 'ITU-R BS.2127';
// What the legacy engine is on this platform; the stored value stays "avplayer".
export const ENGINE_LABELS: Record<EngineKind, string> = { avplayer: 'FFmpeg', engine2: 'Engine v2' };

// 48 → "48", 44.1 → "44.1", 88.2 → "88.2".
export function khz(rate: number): string {
  return String(Math.round(rate / 100) / 10);
}

export function formatBadge(probe: ProbeInfo, sr: SampleRateStatus | null): Badge | null {
  const rate = probe.sampleRate;
  if (rate == null || !(rate > 0)) return null;
  let text = `${khz(rate)} kHz`;
  if (probe.bitsPerChannel) text += ` · ${probe.bitsPerChannel}-bit${probe.isFloat ? ' float' : ''}`;
  const status = sr ?? { deviceSr: null, matched: true };
  if (!status.matched && status.deviceSr != null)
    return { text, tone: 'warn', tipKey: 'timeline.srMismatchTip', tipParams: { khz: khz(status.deviceSr) } };
  if (status.deviceSr != null)
    return { text, tone: 'verified', tipKey: 'timeline.srMatchedTip', tipParams: { khz: khz(status.deviceSr) } };
  return { text, tone: 'neutral', tipKey: null };
}

const WHY_TIPS: Record<string, string> = {
  masterDoesNotMatch: 'timeline.fps.mismatchTip',
  masterHasNoFps: 'timeline.fps.noFpsTip',
  dolbyUnspecified: 'timeline.fps.unspecifiedTip',
};

// A start time that is not a whole number of 1/24 s frames proves the file was not made at 24.
export function offGrid(startSeconds: number, fps = REQUIRED_FPS): boolean {
  const frames = startSeconds * fps;
  return Math.abs(frames - Math.round(frames)) > 0.0001;
}

export function fpsBadge(reply: FrameRateReply | null): Badge | null {
  if (!reply || reply.kind === 'notApplicable') return null;
  const required = `${REQUIRED_FPS} fps`;
  if (reply.kind === 'measured' && reply.fps != null && Number.isFinite(reply.fps)) {
    const fps = formatFps(reply.fps);
    return Math.abs(reply.fps - REQUIRED_FPS) < 1e-9
      ? { text: `${fps} fps`, tone: 'verified', tipKey: 'timeline.fps.okTip', tipParams: { fps } }
      : { text: `${fps} fps`, tone: 'warn', tipKey: 'timeline.fps.wrongTip', tipParams: { fps, required } };
  }
  if (reply.admStartSeconds != null && Number.isFinite(reply.admStartSeconds) && offGrid(reply.admStartSeconds))
    return { text: `≠ ${required}`, tone: 'warn', tipKey: 'timeline.fps.notAlignedTip', tipParams: { required } };
  return { text: '— fps', tone: 'neutral', tipKey: WHY_TIPS[reply.why ?? ''] ?? 'timeline.fps.noMasterTip' };
}

export const isLpcm = (probe: ProbeInfo | null): boolean => (probe?.formatId ?? '').trim().toLowerCase() === 'lpcm';

export function engineBadge(probe: ProbeInfo, engine: EngineKind, renderMode: number): Badge {
  let text: string;
  let tone: Tone = 'neutral';
  let tipKey: string | null = null;
  if (isLpcm(probe)) {
    if (probe.admObjectCount != null) text = `ADM · ${probe.admObjectCount} objects`;
    else if (probe.hasChnaChunk || probe.channels > 12) {
      text = 'ADM · bed only';
      tone = 'warn';
    } else text = `${ENGINE_LABELS[engine]} · ${probe.channels}ch`;
  } else {
    const id = probe.formatId.replace(/^[.\s]+|[.\s]+$/g, '').toUpperCase() || 'Unknown';
    text = `${id} · ${probe.channels}ch`;
    tipKey = 'loudness.systemAtmosTip';
  }
  if (probe.admDynamic) text += ' · dynamic';
  // Only the non-default calculator is named: Engine v2 pans the objects with it.
  if (engine === 'engine2' && probe.admObjectCount != null && probe.admRenderer === 'bs2127') text += ' · BS.2127';
  if (engine === 'engine2') text += ['', ' · spatial', ' · binaural', ' · downmix'][renderMode] ?? '';
  return { text, tone, tipKey };
}

export type OutputHint =
  | { kind: 'renderTo2'; deviceChannels: number }
  | { kind: 'firstTwoOnly'; fileChannels: number };

export function outputHint(
  engine: EngineKind,
  fileChannels: number,
  deviceChannels: number | null | undefined,
  renderMode: number,
): OutputHint | null {
  if (engine !== 'engine2' || !(fileChannels > 2) || deviceChannels == null || !(deviceChannels > 1)) return null;
  if (renderMode !== 0 && deviceChannels > 2) return { kind: 'renderTo2', deviceChannels };
  if (renderMode === 0 && deviceChannels <= 2) return { kind: 'firstTwoOnly', fileChannels };
  return null;
}
