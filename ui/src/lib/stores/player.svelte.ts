// OWNER: transport helper. What is loaded and where playback stands.
import type { FrameRateReply } from '../timecode';
import type { WaveformData } from '../waveform';

export type EngineKind = 'avplayer' | 'engine2';

export interface ProbeInfo {
  formatId: string;
  channels: number;
  sampleRate: number | null;
  bitsPerChannel: number | null;
  isFloat: boolean | null;
  hasChnaChunk?: boolean;
  admObjectCount?: number | null;
  admDynamic?: boolean | null;
  admRenderer?: 'seed' | 'bs2127' | null; // the calculator the file's object gains come from
  [key: string]: unknown;
}

// The prepared multi-mono set behind the current file, so an engine switch can reload it.
export interface PreparedSource {
  playbackPath: string;
  sourceKey: string;
  displayName: string;
  sourcePaths: string[];
  channels: number;
}

export interface SampleRateState {
  deviceSr: number | null;
  matched: boolean;
}

export const player = $state({
  path: null as string | null,
  sourceKey: null as string | null,
  title: '',
  probe: null as ProbeInfo | null,
  prepared: null as PreparedSource | null,
  loaded: false,
  loading: false,
  engineInUse: 'avplayer' as EngineKind,
  playing: false,
  playhead: 0,
  duration: 0,
  range: { start: 0, end: 0 },
  editCursor: null as number | null,
  linkEdit: false,
  loop: false,
  zoom: 100, // shown (animated) zoom in percent
  zoomTarget: 100, // the step the animation heads for
  waveform: null as WaveformData | null,
  waveformLoading: false,
  frameRate: null as FrameRateReply | null,
  sampleRate: { deviceSr: null, matched: true } as SampleRateState,
  channelMuteMask: 0,
  compareLoaded: false, // a B track is loaded (the compare card sets it)
  activeSource: 0 as 0 | 1,
});

// Drawing never divides by a zero-length file.
export const drawDuration = (): number => Math.max(player.duration, 0.1);
